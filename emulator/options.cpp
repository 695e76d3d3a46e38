/*
 * Turns the command line into a set of options, a request for help or the version, or an error
 * message, and supplies the usage and version texts. ParseCommandLine goes through the arguments
 * once and sorts each into image name, flag or option with a value, checking values as it meets
 * them. Conditions on the line as a whole, such as the choice between a TAP device and no network,
 * wait until the loop is done. The first error ends parsing, and its message travels back in the
 * result; nothing is printed here.
 */
#include "emulator/options.h"

#include <charconv>
#include <cstdlib>

#include "emulator/hexdigit.h"

#ifndef EMULATOR_VERSION
#error "EMULATOR_VERSION must be defined by the build"
#endif

namespace emu {

namespace {

// XX-XX-XX-XX-XX-XX (or with colons), a unicast address other than all zeros: the board sends
// with it as its source address.
std::optional<std::array<std::uint8_t, 6>> ParseMAC(std::string_view Text, std::string& Error)
{
    std::array<std::uint8_t, 6> MAC{};
    // Six pairs of digits and five separators make 17 characters. The length is tested first, so
    // the indexing here and in the loop stays inside the text. The first separator sets the one
    // expected throughout: mixing '-' and ':' is refused.
    bool Good = Text.size() == 17 && (Text[2] == '-' || Text[2] == ':');
    for (std::size_t Octet = 0; Good && Octet < 6; ++Octet) {
        const int High = HexDigitValue(Text[3 * Octet]);
        const int Low = HexDigitValue(Text[3 * Octet + 1]);
        // Octet 1 has its digits at 3 and 4 and its separator at 5. The last octet has none, and
        // testing for it first keeps the index from reaching 17, past the end.
        Good = High >= 0 && Low >= 0 && (Octet == 5 || Text[3 * Octet + 2] == Text[2]);
        // After a bad digit this value is meaningless, but Good is already false and the array is
        // not returned.
        MAC[Octet] = static_cast<std::uint8_t>(16 * High + Low);
    }
    if (!Good) {
        Error = "malformed Ethernet address '" + std::string(Text) + "' (expected XX-XX-XX-XX-XX-XX)";
        return std::nullopt;
    }
    // Ethernet marks group addresses by the lowest bit of the first octet, so 01-... is refused
    // here, as is the broadcast address.
    if ((MAC[0] & 1) != 0) {
        Error = "Ethernet address '" + std::string(Text) + "' is a group address; the board needs a unicast one";
        return std::nullopt;
    }
    if (MAC == std::array<std::uint8_t, 6>{}) {
        Error = "Ethernet address '" + std::string(Text) + "' is all zeros";
        return std::nullopt;
    }
    return MAC;
}

}  // namespace

// Help and version requests return as soon as they are met, so whatever follows them is not
// checked, but an error earlier on the line comes first.
ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& Arguments)
{
    ParsedCommandLine Result;
    // This refers into Result, so options stored through it are part of whatever is returned,
    // including a failure.
    EmulatorOptions& O = Result.Options;
    auto Fail = [&Result](std::string Message) {
        Result.What = Command::Fail;
        Result.Error = std::move(Message);
        return Result;
    };

    for (std::size_t i = 0; i < Arguments.size(); ++i) {
        std::string_view Option = Arguments[i];
        if (Option == "--help" || Option == "-h") {
            Result.What = Command::Help;
            return Result;
        }
        if (Option == "--version") {
            Result.What = Command::Version;
            return Result;
        }
        if (!Option.starts_with("-")) {
            // An empty name stands for no image so far. An empty argument therefore counts as none
            // and leads to the missing image error after the loop.
            if (!O.Image.empty()) {
                return Fail("more than one image given ('" + O.Image + "', '" + std::string(Option) + "')");
            }
            O.Image = std::string(Option);
            continue;
        }
        std::string_view Value;
        bool HasValue = false;
        // Only options with two dashes are split, and at the first equals sign, so --pcap=a=b
        // names the file a=b.
        if (const auto Equals = Option.find('='); Option.starts_with("--") && Equals != std::string_view::npos) {
            // The value has to be taken before the next line shortens Option, which cuts it off.
            Value = Option.substr(Equals + 1);
            Option = Option.substr(0, Equals);
            HasValue = true;
        }
        // A new option needs its name in this test or the next one, and in UsageText. One that
        // takes a value also needs its own branch below, as the final else reads whatever is left
        // as a number of seconds.
        const bool Flag = Option == "--offline" || Option == "--fast-console" || Option == "--stats" ||
                          Option == "--strict" || Option == "--irq-late";
        const bool TakesValue = Option == "--tap" || Option == "--mac" || Option == "--pcap" || Option == "--gdb" ||
                                Option == "--stop-after";
        if (Flag) {
            if (HasValue) {
                return Fail("option " + std::string(Option) + " takes no value");
            }
            // Each flag is combined with its earlier state, so later arguments do not switch it
            // off and repeating it does no harm.
            O.Offline = O.Offline || Option == "--offline";
            O.FastConsole = O.FastConsole || Option == "--fast-console";
            O.Stats = O.Stats || Option == "--stats";
            O.Strict = O.Strict || Option == "--strict";
            O.IrqLate = O.IrqLate || Option == "--irq-late";
            continue;
        }
        if (!TakesValue) {
            // The argument is quoted as typed, because Option may have lost its value part by now.
            return Fail("unknown option '" + std::string(Arguments[i]) + "' (see --help)");
        }
        if (!HasValue) {
            if (i + 1 >= Arguments.size()) {
                return Fail("option " + std::string(Option) + " needs a value (see --help)");
            }
            // This uses up the next argument, which the loop then skips. It is taken as it stands,
            // even with a leading dash: --pcap --stats writes to a file named --stats.
            Value = Arguments[++i];
        }
        // Covers both forms, --mac= and --mac followed by an empty argument.
        if (Value.empty()) {
            return Fail("option " + std::string(Option) + " needs a non-empty value");
        }
        if (Option == "--tap") {
            // The kernel's interface names are at most 15 characters.
            if (Value.size() > 15 || Value.find('/') != std::string_view::npos) {
                return Fail("'" + std::string(Value) + "' is not a valid interface name");
            }
            // A repeated option replaces the earlier value, here and in the branches below; only a
            // second image is an error.
            O.TapName = std::string(Value);
        } else if (Option == "--mac") {
            std::string Error;
            // ParseMAC fills Error whenever it returns no address, so the message passed on is
            // specific to the cause.
            O.MAC = ParseMAC(Value, Error);
            if (!O.MAC) {
                return Fail(Error);
            }
        } else if (Option == "--pcap") {
            O.PcapFile = std::string(Value);
        } else if (Option == "--gdb") {
            unsigned Port = 0;
            const auto [End, Code] = std::from_chars(Value.data(), Value.data() + Value.size(), Port);
            // from_chars accepts neither blanks nor a plus sign, and the End test refuses trailing
            // text such as 1234x. Port is wider than 16 bits so that 70000 is refused here; the
            // cast below would turn it into 4464.
            if (Code != std::errc() || End != Value.data() + Value.size() || Port == 0 || Port > 65535) {
                return Fail("'" + std::string(Value) + "' is not a TCP port (1 to 65535)");
            }
            O.GdbPort = static_cast<std::uint16_t>(Port);
        } else {
            char* End = nullptr;
            // strtod needs a terminated string, which a string_view does not promise.
            const std::string Text(Value);
            const double Seconds = std::strtod(Text.c_str(), &End);
            // Writing the test as !(Seconds > 0) refuses NaN as well as zero and negative numbers.
            // Infinity fails the upper limit, and 1.5s fails because End stops at the s.
            if (End != Text.c_str() + Text.size() || !(Seconds > 0) || Seconds > 1e7) {
                return Fail("'" + Text + "' is not a number of seconds");
            }
            O.StopAfter = Seconds;
        }
    }
    // These checks come after the loop so that the image and the options may stand in any order.
    if (O.Image.empty()) {
        return Fail("no image given: lpc2378-emu IMAGE.elf --tap NAME (see --help)");
    }
    // Together with the next check this demands exactly one of --tap and --offline, so running
    // without a network is always asked for explicitly.
    if (O.TapName.empty() && !O.Offline) {
        return Fail("no TAP device given: use --tap NAME, or --offline to run without a network (see --help)");
    }
    if (!O.TapName.empty() && O.Offline) {
        return Fail("--tap and --offline exclude each other");
    }
    return Result;
}

std::string UsageText(std::string_view Program)
{
    std::string Text = "Usage: " + std::string(Program) +
                       " IMAGE.elf (--tap NAME | --offline) [--mac XX-XX-XX-XX-XX-XX] [--pcap FILE]\n"
                       "       [--gdb PORT] [--fast-console] [--stats] [--strict] [--irq-late]\n"
                       "       [--stop-after SECONDS]\n";
    Text +=
        "An emulated LPC2378 board running IMAGE.elf (velmora.elf or quistel.elf as built) from reset:\n"
        "an ARMv4T core at 48 MHz in virtual time held to wall time, the chip's peripherals, the EMAC\n"
        "on a TAP device and UART0 on standard output. Reports go to standard error; Ctrl-C ends it.\n\n"
        "  --tap NAME          the board's Ethernet on the existing TAP device NAME\n"
        "                      (create it first: ip tuntap add dev NAME mode tap; ip link set NAME up)\n"
        "  --offline           no network: the link is up, nothing arrives, frames sent go nowhere\n"
        "  --mac ADDRESS       program ADDRESS into the image's MachineMACAddr before reset\n"
        "  --pcap FILE         write every frame received and sent to FILE (pcap format)\n"
        "  --gdb PORT          serve the GDB remote protocol on 127.0.0.1:PORT; the board waits\n"
        "                      at reset until GDB continues it\n"
        "  --fast-console      UART0 sends every byte at once instead of at its baud rate\n"
        "  --stats             figures at exit: instructions, time, speed, stack depths, instructions\n"
        "                      from each received frame to its reply\n"
        "  --strict            stop (as a data abort) at an access no model answers, instead of\n"
        "                      reporting it once and going on, and at an unaligned access (which\n"
        "                      the chip rotates or aligns and this core does not)\n"
        "  --irq-late          the core acts on the IRQ line one instruction after sampling it, so\n"
        "                      that an interrupt masked in between is still taken (the ARM7 race)\n"
        "  --stop-after SECONDS  end after SECONDS of virtual time\n"
        "  --help              show this text\n"
        "  --version           show the version\n\n"
        "Exit status: 0 when stopped, 1 on a start-up or device error, 2 on bad usage, 3 when the\n"
        "image takes an exception the board cannot survive (data or prefetch abort, undefined\n"
        "instruction, software interrupt).\n";
    return Text;
}

// The macro has to expand to a quoted string: a bare number such as 1.2 would not compile in this
// expression.
std::string VersionText() { return std::string("lpc2378-emu ") + EMULATOR_VERSION; }

}  // namespace emu
