// The host program's command line: which TAP to attach to, the Ethernet address, the capture
// file. Parsing is kept free of side effects so that start-up decides what to do with it.
#include <string>

#include "port/host/hostport.h"
#include "util/variant.h"

#ifndef HOST_PROGRAM_VERSION
#error "HOST_PROGRAM_VERSION must be defined by the build"
#endif

namespace hostport {

// Arguments are read left to right, and the first request for help or version, or the first
// refusal, ends the reading: "--tap tap0 --help --bogus" gives Help, "--bogus --help" a refusal.
// An option given twice keeps its last value.
ParsedCommandLineT ParseCommandLine(const std::vector<std::string_view>& Arguments)
{
    ParsedCommandLineT Result;
    const auto Fail = ParsedCommandLineT::Refused;
    hostlib::ArgumentReader Reader(Arguments);
    while (Reader.Next()) {
        const std::string_view Option = Reader.Option();
        // Set afresh on each turn; only Run lets the loop go on, so What is Run when the final
        // return is reached.
        Result.What = hostlib::HelpOrVersion(Option);
        if (Result.What != CommandT::Run) {
            return Result;
        }
        std::string Error;
        switch (hostlib::TakeDeviceOption(Reader, "the device", Result.Options, Error)) {
        case hostlib::Taken::Yes: break;
        case hostlib::Taken::Refused: return Fail(Error);
        case hostlib::Taken::No: return Fail(Reader.UnknownOption());
        }
    }
    // Asked after the loop, so that --help works without --tap. TakeValue refuses empty values, so
    // an empty name here means the option was not given.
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
    // The default address is plain text here and does not follow a change of the address the
    // firmware holds.
    Text += "  --mac ADDRESS   Ethernet address of the device (default 08-14-16-22-28-2D)\n";
    Text += "  --pcap FILE     write every frame received and sent to FILE (pcap format)\n";
    Text += "  --help          show this text\n";
    Text += "  --version       show the image name and version\n";
    return Text;
}

// Also the name ProgramName falls back on when there is no argv[0].
std::string_view ImageName() { return TraceBuild ? "velmora" : "quistel"; }

std::string VersionText() { return std::string(ImageName()) + " " + HOST_PROGRAM_VERSION; }

}  // namespace hostport
