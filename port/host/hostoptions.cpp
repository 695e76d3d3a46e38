// The host program's command line: which TAP to attach to, the Ethernet address, the capture
// file. Parsing is kept free of side effects so that start-up decides what to do with it.
#include <cctype>
#include <string>

#include "port/host/hostport.h"
#include "util/variant.h"

#ifndef HOST_PROGRAM_VERSION
#error "HOST_PROGRAM_VERSION must be defined by the build"
#endif

namespace hostport {

namespace {

int HexValue(char Ch)
{
    if (Ch >= '0' && Ch <= '9') {
        return Ch - '0';
    }
    const int Lower = std::tolower(static_cast<unsigned char>(Ch));
    if (Lower >= 'a' && Lower <= 'f') {
        return Lower - 'a' + 10;
    }
    return -1;
}

}  // namespace

bool ParseMACAddress(std::string_view Text, MACAddressT& MAC, std::string& Error)
{
    constexpr std::size_t FormLength = 3 * EthMACAddressSize - 1;
    bool WellFormed = Text.size() == FormLength;
    const char Separator = WellFormed ? Text[2] : '-';
    WellFormed = WellFormed && (Separator == '-' || Separator == ':');
    MACAddressT Parsed{};
    for (std::size_t Octet = 0; WellFormed && Octet < EthMACAddressSize; ++Octet) {
        const std::size_t At = Octet * 3;
        const int High = HexValue(Text[At]);
        const int Low = HexValue(Text[At + 1]);
        const bool SeparatorOk = Octet + 1 == EthMACAddressSize || Text[At + 2] == Separator;
        WellFormed = High >= 0 && Low >= 0 && SeparatorOk;
        Parsed[Octet] = static_cast<UCHAR>(High * 16 + Low);
    }
    if (!WellFormed) {
        Error = "malformed Ethernet address '" + std::string(Text) + "' (expected XX-XX-XX-XX-XX-XX)";
        return false;
    }
    if ((Parsed[0] & 0x01) != 0) {
        Error = "Ethernet address '" + std::string(Text) + "' is a group address; the device needs a unicast one";
        return false;
    }
    bool AllZero = true;
    for (UCHAR Byte : Parsed) {
        AllZero = AllZero && Byte == 0;
    }
    if (AllZero) {
        Error = "Ethernet address '" + std::string(Text) + "' is all zeros";
        return false;
    }
    MAC = Parsed;
    return true;
}

ParsedCommandLineT ParseCommandLine(const std::vector<std::string_view>& Arguments)
{
    ParsedCommandLineT Result;
    auto Fail = [&Result](std::string Message) {
        Result.Command = CommandT::Fail;
        Result.Error = std::move(Message);
        return Result;
    };

    for (std::size_t i = 0; i < Arguments.size(); ++i) {
        std::string_view Option = Arguments[i];
        std::string_view Value;
        bool HasValue = false;
        if (const auto Equals = Option.find('='); Option.starts_with("--") && Equals != std::string_view::npos) {
            Value = Option.substr(Equals + 1);
            Option = Option.substr(0, Equals);
            HasValue = true;
        }
        const bool TakesValue = Option == "--tap" || Option == "--mac" || Option == "--pcap";
        if (Option == "--help" || Option == "-h") {
            Result.Command = CommandT::Help;
            return Result;
        }
        if (Option == "--version") {
            Result.Command = CommandT::Version;
            return Result;
        }
        if (!TakesValue) {
            return Fail("unknown option '" + std::string(Arguments[i]) + "' (see --help)");
        }
        if (!HasValue) {
            if (i + 1 >= Arguments.size()) {
                return Fail("option " + std::string(Option) + " needs a value (see --help)");
            }
            Value = Arguments[++i];
        }
        if (Value.empty()) {
            return Fail("option " + std::string(Option) + " needs a non-empty value");
        }
        if (Option == "--tap") {
            // The kernel's interface names are at most 15 characters.
            if (Value.size() > 15 || Value.find('/') != std::string_view::npos) {
                return Fail("'" + std::string(Value) + "' is not a valid interface name");
            }
            Result.Options.TapName = std::string(Value);
        } else if (Option == "--mac") {
            std::string Error;
            if (!ParseMACAddress(Value, Result.Options.MAC, Error)) {
                return Fail(Error);
            }
            Result.Options.MACGiven = true;
        } else {
            Result.Options.PcapFile = std::string(Value);
        }
    }
    if (Result.Options.TapName.empty()) {
        return Fail("no TAP device given: use --tap NAME (see --help)");
    }
    return Result;
}

std::string UsageText(std::string_view Program)
{
    std::string Text = "Usage: " + std::string(Program) + " --tap NAME [--mac XX-XX-XX-XX-XX-XX] [--pcap FILE]\n";
    Text += "The ";
    Text += ImageName();
    Text += TraceBuild ? " firmware (with console traces)" : " firmware (without console traces)";
    Text += " on a TAP device: a DHCP client, ARP, ping and\nUDP echo on port 20001. The console is standard output; Ctrl-C ends it.\n\n";
    Text += "  --tap NAME      attach to the existing TAP device NAME\n";
    Text += "                  (create it first: ip tuntap add dev NAME mode tap; ip link set NAME up)\n";
    Text += "  --mac ADDRESS   Ethernet address of the device (default 08-14-16-22-28-2D)\n";
    Text += "  --pcap FILE     write every frame received and sent to FILE (pcap format)\n";
    Text += "  --help          show this text\n";
    Text += "  --version       show the image name and version\n";
    return Text;
}

std::string_view ImageName() { return TraceBuild ? "velmora" : "quistel"; }

std::string VersionText() { return std::string(ImageName()) + " " + HOST_PROGRAM_VERSION; }

}  // namespace hostport
