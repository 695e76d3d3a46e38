// The emulator's command line: what is accepted, what is refused with which reason.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "emulator/options.h"

namespace {

using emu::Command;
using emu::ParseCommandLine;

// Values are given both as the next argument (--tap lab-tap0) and after an equals sign
// (--mac=...), and the test reads back the resulting fields. Further down it checks the defaults
// and the command lines that need no image or no network choice.
TEST(EmulatorOptions, EveryOptionInBothFormsAndTheImageAnywhere)
{
    // The image stands between two options: once --tap has taken lab-tap0 as its value, the next
    // bare word must count as the image. The address mixes upper and lower case digits on purpose.
    const auto Parsed = ParseCommandLine({"--tap", "lab-tap0", "quistel.elf", "--mac=02-5e-10-0A-bC-ff", "--pcap",
                                          "out.pcap", "--gdb=3333", "--fast-console", "--stats", "--strict",
                                          "--irq-late", "--stop-on-exception", "--exact", "--stop-after", "2.5",
                                          "--profile=q.callgrind"});
    // ASSERT rather than EXPECT, because the option fields below are worth comparing only after a
    // parse that ended in Run; the parser's own reason is printed otherwise.
    ASSERT_EQ(Parsed.What, Command::Run) << Parsed.Error;
    const emu::EmulatorOptions& O = Parsed.Options;
    EXPECT_EQ(O.Image, "quistel.elf");
    EXPECT_EQ(O.TapName, "lab-tap0");
    ASSERT_TRUE(O.MAC.has_value());
    // The leftmost pair of digits lands in byte 0. Its lowest bit is clear in 0x02, which makes
    // this a unicast address; one starting with 01 is refused in the table of bad input.
    EXPECT_EQ(*O.MAC, (std::array<std::uint8_t, 6>{0x02, 0x5E, 0x10, 0x0A, 0xBC, 0xFF}));
    EXPECT_EQ(O.PcapFile, "out.pcap");
    EXPECT_EQ(O.GdbPort, 3333);
    // --tap was given, and it excludes --offline, so Offline has to stay false here.
    EXPECT_TRUE(O.FastConsole && O.Stats && O.Strict && O.IrqLate && O.StopOnException && O.Exact && !O.Offline);
    // 2.5 has an exact binary representation, so comparing for equality needs no tolerance.
    EXPECT_EQ(O.StopAfter, 2.5);
    EXPECT_EQ(O.ProfileFile, "q.callgrind");

    // --offline settles the network question in place of --tap; an image with neither is refused.
    const auto Offline = ParseCommandLine({"velmora.elf", "--offline"});
    ASSERT_EQ(Offline.What, Command::Run) << Offline.Error;
    EXPECT_TRUE(Offline.Options.Offline);
    // An empty optional is how a missing --mac shows; all zeros could not serve as the mark, since
    // that address is refused when given.
    EXPECT_FALSE(Offline.Options.MAC.has_value());
    EXPECT_FALSE(Offline.Options.Exact) << "the block core unless asked";
    // --help wins even over an unknown option after it, and neither it nor --version asks for a
    // network choice.
    EXPECT_EQ(ParseCommandLine({"--help", "--bogus"}).What, Command::Help);
    EXPECT_EQ(ParseCommandLine({"x.elf", "--version"}).What, Command::Version);
    EXPECT_NE(emu::UsageText("lpc2378-emu").find("--irq-late"), std::string::npos);

    // Recording is an ordinary run, so it still names its image and its network.
    const auto Recorded = ParseCommandLine({"q.elf", "--offline", "--record", "run.rec", "--realtime"});
    ASSERT_EQ(Recorded.What, Command::Run) << Recorded.Error;
    EXPECT_EQ(Recorded.Options.RecordFile, "run.rec");
    EXPECT_TRUE(Recorded.Options.Realtime);
    // A replay names neither image nor network, yet still takes options about output, such as
    // --pcap and --stats.
    const auto Replay = ParseCommandLine({"--replay=run.rec", "--pcap", "again.pcap", "--stats", "--fast-console"});
    ASSERT_EQ(Replay.What, Command::Run) << Replay.Error;
    EXPECT_EQ(Replay.Options.ReplayFile, "run.rec");
    // Realtime was set in the parse just above; it must be false here because each call starts
    // from the defaults.
    EXPECT_TRUE(Replay.Options.Image.empty() && Replay.Options.FastConsole && !Replay.Options.Realtime);
    EXPECT_NE(emu::UsageText("lpc2378-emu").find("--exact"), std::string::npos);
}

// The board's own flash: an image is optional with it, the console a terminal on request.
TEST(EmulatorOptions, FlashFileIspPinAndConsole)
{
    // --flash alone satisfies the need for something to run. With --offline and --isp but no
    // --flash, the same line fails with "no image given".
    const auto Parsed = ParseCommandLine({"--flash", "b.flash", "--offline", "--isp", "--console=pty"});
    ASSERT_EQ(Parsed.What, Command::Run) << Parsed.Error;
    EXPECT_TRUE(Parsed.Options.Image.empty());
    EXPECT_EQ(Parsed.Options.FlashFile, "b.flash");
    EXPECT_TRUE(Parsed.Options.Isp && Parsed.Options.ConsolePty);
    // Naming stdout must leave ConsolePty false, and without --flash the image is required again.
    const auto Default = ParseCommandLine({"q.hex", "--offline", "--console", "stdout"});
    ASSERT_EQ(Default.What, Command::Run) << Default.Error;
    EXPECT_EQ(Default.Options.Image, "q.hex");
    EXPECT_FALSE(Default.Options.ConsolePty || Default.Options.Isp);
}

TEST(EmulatorOptions, BadInputIsRefusedInOneLineWithItsReason)
{
    // Each row pairs arguments with a fragment of the expected message, so the words around it may
    // change freely. Many rows carry --offline so that a missing network is not the reason
    // reported. The empty row lacks both image and network and expects the image to be named.
    // Limits are probed from just outside: ports 0 and 65536 around 1 to 65535, and a 16-character
    // interface name where Linux allows 15.
    const std::pair<std::vector<std::string_view>, std::string_view> Cases[] = {
        {{}, "no image given"},
        {{"--offline", "--isp"}, "no image given"},
        {{"a.elf", "--offline", "--console", "tty"}, "not a console (stdout or pty)"},
        {{"a.elf", "--offline", "--console="}, "needs a non-empty value"},
        {{"a.elf", "--offline", "--flash", "a", "--flash", "b"}, "option --flash given twice"},
        {{"a.elf", "--offline", "--isp=1"}, "takes no value"},
        {{"--tap", "t0"}, "no image given"},
        {{"a.elf"}, "no TAP device given"},
        {{"a.elf", "b.elf", "--offline"}, "more than one image"},
        {{"a.elf", "--offline", "--tap", "t0"}, "exclude each other"},
        {{"a.elf", "--tap"}, "needs a value"},
        {{"a.elf", "--tap="}, "needs a non-empty value"},
        {{"a.elf", "--tap", "a-name-of-16-chr"}, "not a valid interface name"},
        {{"a.elf", "--offline", "--stats=yes"}, "takes no value"},
        {{"a.elf", "--offline", "--speed", "10"}, "unknown option '--speed'"},
        {{"a.elf", "--offline", "--gdb", "0"}, "not a TCP port"},
        {{"a.elf", "--offline", "--gdb", "65536"}, "not a TCP port"},
        {{"a.elf", "--offline", "--gdb", "12ab"}, "not a TCP port"},
        {{"a.elf", "--offline", "--stop-after", "-1"}, "not a number of seconds"},
        {{"a.elf", "--offline", "--stop-after", "1s"}, "not a number of seconds"},
        // Numbers are plain decimals, a port without a fraction.
        {{"a.elf", "--offline", "--stop-after", "1e3"}, "not a number of seconds"},
        {{"a.elf", "--offline", "--stop-after", "0x10"}, "not a number of seconds"},
        {{"a.elf", "--offline", "--stop-after", " 5"}, "not a number of seconds"},
        {{"a.elf", "--offline", "--stop-after", "inf"}, "not a number of seconds"},
        {{"a.elf", "--offline", "--stop-after", "5."}, "not a number of seconds"},
        {{"a.elf", "--offline", "--gdb", "3333.0"}, "not a TCP port"},
        {{"a.elf", "--offline", "--gdb", "+3333"}, "not a TCP port"},
        // An option with a value given twice: the first one does not silently lose.
        {{"a.elf", "--tap", "t0", "--tap=t1"}, "option --tap given twice"},
        {{"a.elf", "--offline", "--mac", "02-00-00-00-00-01", "--mac", "02-00-00-00-00-02"}, "option --mac given twice"},
        {{"a.elf", "--offline", "--pcap", "a.pcap", "--pcap", "b.pcap"}, "option --pcap given twice"},
        {{"a.elf", "--offline", "--gdb", "3333", "--gdb", "3334"}, "option --gdb given twice"},
        {{"a.elf", "--offline", "--stop-after", "1", "--stop-after=2"}, "option --stop-after given twice"},
        {{"a.elf", "--offline", "--profile", "a", "--profile", "b"}, "option --profile given twice"},
        {{"a.elf", "--offline", "--profile="}, "needs a non-empty value"},
        {{"a.elf", "--offline", "--mac", "02-00-00-00-00"}, "malformed Ethernet address"},
        {{"a.elf", "--offline", "--mac", "02:00-00-00-00-01"}, "malformed Ethernet address"},
        {{"a.elf", "--offline", "--mac", "01-00-5E-00-00-01"}, "is a group address; the board needs a unicast one"},
        {{"a.elf", "--offline", "--mac", "00-00-00-00-00-00"}, "all zeros"},
        {{"a.elf", "--offline", "--record", "a.rec", "--record=b.rec"}, "option --record given twice"},
        {{"a.elf", "--offline", "--record="}, "needs a non-empty value"},
        // A replay takes the image, the network and the debugger's part from its record.
        {{"--replay", "a.rec", "a.elf"}, "an image is not taken with it"},
        {{"--replay", "a.rec", "--tap", "t0"}, "--tap is not taken with it"},
        {{"--replay", "a.rec", "--offline"}, "--offline is not taken with it"},
        {{"--replay", "a.rec", "--gdb", "3333"}, "--gdb is not taken with it"},
        {{"--replay", "a.rec", "--stop-after", "1"}, "--stop-after is not taken with it"},
        {{"--replay", "a.rec", "--record", "b.rec"}, "--record is not taken with it"},
    };
    for (const auto& [Arguments, Reason] : Cases) {
        // Reasons are checked on the parser's result alone; no emulator is started.
        const auto Parsed = ParseCommandLine(Arguments);
        std::string Shown;
        // The arguments are joined again so that a failure shows which row it came from; for the
        // empty row this text is empty.
        for (std::string_view Argument : Arguments) {
            Shown += std::string(Argument) + " ";
        }
        // EXPECT lets the loop go on, so one run reports every row that fails.
        EXPECT_EQ(Parsed.What, Command::Fail) << Shown;
        EXPECT_NE(Parsed.Error.find(Reason), std::string::npos) << Shown << "-> " << Parsed.Error;
        EXPECT_EQ(Parsed.Error.find('\n'), std::string::npos) << "one line: " << Parsed.Error;
    }
}

}  // namespace
