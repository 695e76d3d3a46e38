// The host programs' command line: what is accepted, what is refused with which reason.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "port/host/hostport.h"
#include "util/variant.h"

namespace {

using hostport::CommandT;
using hostport::ParseCommandLine;

// Covers both ways to give a value, as the next argument or after an equals sign, mixed in one
// command line. The ASSERT on What comes first because the options mean something only once
// parsing ended in Run; on failure it prints the parser's reason.
TEST(HostOptions, RunWithEveryOptionInBothForms)
{
    // The hex digits mix upper and lower case on purpose: 0A, bC and ff must come out as 0x0A,
    // 0xBC and 0xFF.
    const auto Parsed = ParseCommandLine({"--tap", "lab-tap0", "--mac=02-5e-10-0A-bC-ff", "--pcap", "out.pcap"});
    ASSERT_EQ(Parsed.What, CommandT::Run) << Parsed.Error;
    EXPECT_EQ(Parsed.Options.TapName, "lab-tap0");
    EXPECT_EQ(Parsed.Options.PcapFile, "out.pcap");
    EXPECT_EQ(Parsed.Options.MAC, (hostport::MACAddressT{0x02, 0x5E, 0x10, 0x0A, 0xBC, 0xFF}));

    // Only --tap is required. An omitted --mac stays an empty optional, and an omitted --pcap an
    // empty string.
    const auto Minimal = ParseCommandLine({"--tap=t0"});
    ASSERT_EQ(Minimal.What, CommandT::Run) << Minimal.Error;
    EXPECT_EQ(Minimal.Options.TapName, "t0");
    EXPECT_FALSE(Minimal.Options.MAC.has_value());
    EXPECT_TRUE(Minimal.Options.PcapFile.empty());
}

TEST(HostOptions, HelpAndVersionWinOverEverythingAfterThem)
{
    // No --tap here, which would otherwise be refused: help is answered before that requirement is
    // checked.
    EXPECT_EQ(ParseCommandLine({"--help"}).What, CommandT::Help);
    EXPECT_EQ(ParseCommandLine({"--tap", "t0", "-h"}).What, CommandT::Help);
    // --bogus alone would be an unknown option; --version ahead of it decides the result first.
    EXPECT_EQ(ParseCommandLine({"--version", "--bogus"}).What, CommandT::Version);
    EXPECT_EQ(hostport::VersionText(), std::string(TraceBuild ? "velmora " : "quistel ") + "1.0.0");
    EXPECT_NE(hostport::UsageText("prog").find("--tap NAME"), std::string::npos);
}

// ReasonPart is matched as a substring, so the wording around it may change without breaking a
// row.
struct RefusedCase {
    std::vector<std::string_view> Arguments;
    std::string_view ReasonPart;
};

TEST(HostOptions, BadInputIsRefusedWithItsReason)
{
    // The 16-character name is one too long, since Linux's IFNAMSIZ of 16 includes the terminating
    // null. 01 and FF are group addresses because the lowest bit of the first octet is set; 02 has
    // it clear. Repeating an option is refused even with the same value.
    const RefusedCase Cases[] = {
        {{}, "no TAP device given"},
        {{"--mac", "02-00-00-00-00-01"}, "no TAP device given"},
        {{"--tap"}, "needs a value"},
        {{"--tap="}, "needs a non-empty value"},
        {{"--tap", "a-name-of-16-chr"}, "not a valid interface name"},
        {{"--tap", "t0", "--speed", "10"}, "unknown option '--speed'"},
        {{"--tap", "t0", "extra"}, "unknown option 'extra'"},
        {{"--tap", "t0", "--mac", "02-00-00-00-00"}, "malformed Ethernet address"},
        {{"--tap", "t0", "--mac", "02-00-00-00-00-0g"}, "malformed Ethernet address"},
        {{"--tap", "t0", "--mac", "02:00-00-00-00-01"}, "malformed Ethernet address"},
        {{"--tap", "t0", "--mac", "02-00-00-00-00-011"}, "malformed Ethernet address"},
        {{"--tap", "t0", "--mac", "0200.0000.0001"}, "malformed Ethernet address"},
        {{"--tap", "t0", "--mac", "01-00-5E-00-00-01"}, "is a group address; the device needs a unicast one"},
        {{"--tap", "t0", "--mac", "FF-FF-FF-FF-FF-FF"}, "group address"},
        {{"--tap", "t0", "--mac", "00-00-00-00-00-00"}, "all zeros"},
        {{"--tap", "t0", "--tap", "t1"}, "option --tap given twice"},
        {{"--tap", "t0", "--mac", "02-00-00-00-00-01", "--mac=02-00-00-00-00-02"}, "option --mac given twice"},
        {{"--tap", "t0", "--pcap", "a.pcap", "--pcap", "a.pcap"}, "option --pcap given twice"},
    };
    for (const RefusedCase& Case : Cases) {
        const auto Parsed = ParseCommandLine(Case.Arguments);
        // Joins the arguments so that a failure names its row; the checks are EXPECTs, so the
        // remaining rows still run.
        std::string Shown;
        for (std::string_view Argument : Case.Arguments) {
            Shown += std::string(Argument) + " ";
        }
        EXPECT_EQ(Parsed.What, CommandT::Fail) << Shown;
        EXPECT_NE(Parsed.Error.find(Case.ReasonPart), std::string::npos) << Shown << "-> " << Parsed.Error;
        EXPECT_EQ(Parsed.Error.find('\n'), std::string::npos) << "one line: " << Parsed.Error;
    }
}

TEST(HostOptions, MACWithColonsAndTheDefaultBoardAddress)
{
    // Colons throughout are accepted, while the table above refuses a colon mixed with hyphens.
    const auto Parsed = ParseCommandLine({"--tap", "t0", "--mac", "08:14:16:22:28:2d"});
    ASSERT_EQ(Parsed.What, CommandT::Run) << Parsed.Error;
    EXPECT_EQ(Parsed.Options.MAC, (hostport::MACAddressT{0x08, 0x14, 0x16, 0x22, 0x28, 0x2D}));
}

}  // namespace
