/*
 * Turns command-line arguments into checked option values, with every refusal returned as text in
 * Error rather than printed. A caller steps an ArgumentReader with Next and offers each argument
 * to TakeDeviceOption, which pulls the value through TakeValue and passes it to the parser for
 * that option. Outputs are assigned only after their checks pass, so a refusal leaves the earlier
 * settings as they were.
 */
#include "port/hostlib/commandline.h"

#include "port/hostlib/hexdigit.h"

namespace hostlib {

namespace {

// An empty Text would pass here; TakeValue has already refused it.
bool ParseInterfaceName(std::string_view Text, std::string& Name, std::string& Error)
{
    // IFNAMSIZ less the terminating zero.
    if (Text.size() > 15 || Text.find('/') != std::string_view::npos) {
        Error = "'" + std::string(Text) + "' is not a valid interface name";
        return false;
    }
    Name = std::string(Text);
    return true;
}

}  // namespace

bool ParseMACAddress(std::string_view Text, std::string_view Holder, MACAddress& MAC, std::string& Error)
{
    constexpr std::size_t Octets = std::tuple_size_v<MACAddress>;
    MACAddress Parsed{};
    // Six octets of two digits and five separators make 17 characters. The size is tested first,
    // so Text[2] exists when it is read; that character then sets the separator for the whole
    // address, and mixing '-' and ':' is refused.
    bool WellFormed = Text.size() == 3 * Octets - 1 && (Text[2] == '-' || Text[2] == ':');
    for (std::size_t Octet = 0; WellFormed && Octet < Octets; ++Octet) {
        const std::size_t At = 3 * Octet;
        const int High = HexDigitValue(Text[At]);
        const int Low = HexDigitValue(Text[At + 1]);
        // The last octet has no separator after it: for Octet 5, At is 15 and Text[17] would lie
        // past the end, so the index test must come first.
        WellFormed = High >= 0 && Low >= 0 && (Octet + 1 == Octets || Text[At + 2] == Text[2]);
        Parsed[Octet] = static_cast<std::uint8_t>(16 * High + Low);
    }
    if (!WellFormed) {
        Error = "malformed Ethernet address '" + std::string(Text) + "' (expected XX-XX-XX-XX-XX-XX)";
        return false;
    }
    // The lowest bit of the first octet marks a group address. Broadcast has it set too and
    // differs only in the wording.
    if ((Parsed[0] & 0x01) != 0) {
        const bool Broadcast = Parsed == MACAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        Error = "Ethernet address '" + std::string(Text) + (Broadcast ? "' is the broadcast address, a" : "' is a") +
                " group address; " + std::string(Holder) + " needs a unicast one";
        return false;
    }
    if (Parsed == MACAddress{}) {
        Error = "Ethernet address '" + std::string(Text) + "' is all zeros";
        return false;
    }
    MAC = Parsed;
    return true;
}

Command HelpOrVersion(std::string_view Argument)
{
    if (Argument == "--help" || Argument == "-h") {
        return Command::Help;
    }
    return Argument == "--version" ? Command::Version : Command::Run;
}

bool ArgumentReader::Next()
{
    // The first call stays at argument 0; later calls step past the current one, including a value
    // TakeValue took.
    if (Started) {
        ++At;
    }
    Started = true;
    if (At >= List.size()) {
        return false;
    }
    Name = List[At];
    Inline = {};
    InlineGiven = false;
    // Only the first '=' splits, so "--pcap=a=b" gives the value "a=b".
    if (const auto Equals = Name.find('='); Name.starts_with("--") && Equals != std::string_view::npos) {
        Inline = Name.substr(Equals + 1);
        Name = Name.substr(0, Equals);
        InlineGiven = true;
    }
    return true;
}

bool ArgumentReader::TakeValue(std::string_view& Value, std::string& Error)
{
    if (InlineGiven) {
        Value = Inline;
    } else if (At + 1 < List.size()) {
        // Taken even when it looks like an option: "--tap --mac" makes "--mac" the value.
        Value = List[++At];
    } else {
        Error = "option " + std::string(Name) + " needs a value (see --help)";
        return false;
    }
    if (Value.empty()) {
        Error = "option " + std::string(Name) + " needs a non-empty value";
        return false;
    }
    return true;
}

std::string GivenTwice(std::string_view Option)
{
    return "option " + std::string(Option) + " given twice (see --help)";
}

std::string ArgumentReader::UnknownOption() const { return "unknown option '" + std::string(Given()) + "' (see --help)"; }

Taken TakeDeviceOption(ArgumentReader& Reader, std::string_view Holder, DeviceOptions& Device, std::string& Error)
{
    const std::string_view Option = Reader.Option();
    if (Option != "--tap" && Option != "--mac" && Option != "--pcap") {
        return Taken::No;
    }
    // A value is never empty, so an empty field has not been given yet.
    const bool Given = Option == "--tap" ? !Device.TapName.empty()
                       : Option == "--mac" ? Device.MAC.has_value()
                                           : !Device.PcapFile.empty();
    // Tested before the value is read, so a repeat is refused as such even without one.
    if (Given) {
        Error = GivenTwice(Option);
        return Taken::Refused;
    }
    std::string_view Value;
    if (!Reader.TakeValue(Value, Error)) {
        return Taken::Refused;
    }
    if (Option == "--tap") {
        return ParseInterfaceName(Value, Device.TapName, Error) ? Taken::Yes : Taken::Refused;
    }
    if (Option == "--mac") {
        MACAddress MAC{};
        if (!ParseMACAddress(Value, Holder, MAC, Error)) {
            return Taken::Refused;
        }
        Device.MAC = MAC;
        return Taken::Yes;
    }
    Device.PcapFile = std::string(Value);
    return Taken::Yes;
}

}  // namespace hostlib
