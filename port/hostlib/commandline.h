// The command line as the host programs and the board emulator take it: options with a value as
// "--name value" or "--name=value", the options of the Ethernet device they play (--tap, --mac,
// --pcap) read and checked alike, every refusal one line without the program name. Each program
// adds its own options and decides what any other argument means.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hostlib {

using MACAddress = std::array<std::uint8_t, 6>;

enum class Command { Run, Help, Version, Fail };

// A command line read into a program's options, or what it asks for instead of a run.
template <class OptionsT>
struct ParsedCommandLine {
    Command What = Command::Run;
    OptionsT Options;
    std::string Error;  // one line, without the program name, when What is Fail

    static ParsedCommandLine Refused(std::string Reason) { return {Command::Fail, {}, std::move(Reason)}; }
};

// Help for "--help" and "-h", Version for "--version", Run for any other argument. A program
// answers either at once, whatever follows it on the command line.
Command HelpOrVersion(std::string_view Argument);

// Walks the arguments one at a time and splits an option given as "--name=value".
class ArgumentReader {
public:
    // Arguments must outlive the reader.
    explicit ArgumentReader(const std::vector<std::string_view>& Arguments) : List(Arguments) {}

    // Moves to the next argument; false after the last.
    bool Next();
    // The argument as given.
    std::string_view Given() const { return List[At]; }
    // The option it names: "--name" for "--name=value", otherwise the argument as given.
    std::string_view Option() const { return Name; }
    // Whether the value came with the option, behind its '='.
    bool HasInlineValue() const { return InlineGiven; }
    // The option's value, behind its '=' or else the next argument (which is then taken), and
    // never empty. False with the refusal in Error.
    bool TakeValue(std::string_view& Value, std::string& Error);
    // The refusal of an argument the program does not know.
    std::string UnknownOption() const;

private:
    const std::vector<std::string_view>& List;
    std::size_t At = 0;
    bool Started = false;
    std::string_view Name;
    std::string_view Inline;
    bool InlineGiven = false;
};

// What every program here that plays one Ethernet device on a TAP takes.
struct DeviceOptions {
    std::string TapName;            // --tap NAME: a name the kernel accepts (at most 15 characters, no '/')
    std::optional<MACAddress> MAC;  // --mac ADDRESS; none: the device's own
    std::string PcapFile;           // --pcap FILE; empty: no capture
};

// The refusal of an option with a value given more than once: no program here lets the last
// one win.
std::string GivenTwice(std::string_view Option);

// An Ethernet address as XX-XX-XX-XX-XX-XX or with colons, hexadecimal digits in either case,
// and only a unicast one other than all zeros; a group address is refused as one Holder cannot
// send with. False with the one-line refusal in Error.
bool ParseMACAddress(std::string_view Text, std::string_view Holder, MACAddress& MAC, std::string& Error);

enum class Taken { Yes, No, Refused };

// When the reader stands at --tap, --mac or --pcap: its value checked and put into Device (Yes),
// or refused with the reason in Error (Refused), a second one of them included; No for any
// other argument. The address is XX-XX-XX-XX-XX-XX or with colons, hexadecimal digits in either
// case, and only a unicast one other than all zeros: Holder ("the device", "the board") sends
// with it as its source address, and the refusal of a group address names it.
Taken TakeDeviceOption(ArgumentReader& Reader, std::string_view Holder, DeviceOptions& Device, std::string& Error);

}  // namespace hostlib
