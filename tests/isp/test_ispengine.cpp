// The boot loader's ISP protocol on UART0, driven byte by byte as a host tool drives it: the
// synchronisation, every command with its answers and refusals, the UU-encoded transfers with
// their checksums, code read protection, and a host that sends noise or goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "emulator/models/isp.h"

namespace {

namespace isp = model::isp;
using isp::u32;
using isp::u8;

// Commands take absolute addresses while Chip::Ram is indexed from 0, so tests use one offset for
// both: RamAt(0x200) in a W line, Ram.begin() + 0x200 in the check.
constexpr u32 RamAt(u32 Offset) { return isp::RamBase + Offset; }

// An engine with the memories it works on. The engine sees Flash and Ram through views, so tests
// can change or inspect the vectors directly; a copied Chip would have an engine still looking at
// the first one's memory.
struct Chip {
    // By default the whole handshake is done at once: the '?', the confirmation and the crystal
    // frequency, with the replies thrown away. With false the engine still waits for its '?', as
    // the tests of the handshake and of the protection word need.
    explicit Chip(bool Synchronise = true)
    {
        if (Synchronise) {
            Engine.Receive("?Synchronized\r\n12000\r\n");
            Engine.Output.clear();
        }
    }
    // Sends a line (CR LF added) and returns what came back, echo included.
    std::string Say(const std::string& Line)
    {
        // Output grows until somebody clears it, so it is emptied first and holds the reply to
        // this line alone.
        Engine.Output.clear();
        Engine.Receive(Line + "\r\n");
        return Engine.Output;
    }
    // The answer alone, the echo of the line cut off.
    std::string Answer(const std::string& Line)
    {
        const std::string Back = Say(Line);
        // Echo() is asked after the line has been handled. For a line that turns echo off it no
        // longer tells how that line was treated, so such a line needs Say instead.
        const std::string Echo = Engine.Echo() ? Line + "\r\n" : "";
        EXPECT_EQ(Back.substr(0, Echo.size()), Echo) << Line;
        // substr throws when it starts past the end. The min turns a reply shorter than the echo
        // into an empty answer, after the EXPECT has already reported it.
        return Back.substr(std::min(Echo.size(), Back.size()));
    }
    // 0xFF is what erased flash reads as. Flash and Ram have to stay declared before Engine:
    // members are initialised in that order, and the engine is built from their data pointers.
    std::vector<u8> Flash = std::vector<u8>(isp::FlashSize, 0xFF);
    std::vector<u8> Ram = std::vector<u8>(isp::RamSize, 0);
    // The four numbers are the serial number words, which the N command answers in this order.
    model::IspEngine Engine{isp::FlashBytes(Flash.data(), Flash.size()), isp::RamBytes(Ram.data(), Ram.size()),
                            {11, 22, 33, 44}};
};

// The checksum is the plain sum of the data bytes in [From, To), not of the UU characters, sent in
// decimal. 88 bytes of 0x5A give 88 * 90 = 7920.
std::string Checksum(const std::vector<u8>& Bytes, std::size_t From, std::size_t To)
{
    return std::to_string(std::accumulate(Bytes.begin() + From, Bytes.begin() + To, 0U));
}

// Sends Bytes to RAM at Address as a host does: W, then 45-byte UU lines with a checksum line
// after every 20 lines and after the last.
void WriteToRam(Chip& C, u32 Address, const std::vector<u8>& Bytes)
{
    // An ASSERT that fails in here ends this helper only; the test that called it carries on.
    ASSERT_EQ(C.Answer("W " + std::to_string(Address) + " " + std::to_string(Bytes.size())), "0\r\n");
    std::size_t BlockStart = 0;
    for (std::size_t At = 0; At < Bytes.size();) {
        const std::size_t Count = std::min<std::size_t>(45, Bytes.size() - At);
        // A data line is met with its echo and nothing more. The verdict comes with the checksum
        // line.
        ASSERT_EQ(C.Answer(model::UuEncodeLine(std::span<const u8>(&Bytes[At], Count))), "");
        At += Count;
        // For 1000 bytes the checksums follow at 900, after 20 full lines, and at 1000, after two
        // more full lines and one of 10 bytes. When the count is a multiple of 900 both conditions
        // hold at once and one checksum is sent.
        if ((At - BlockStart) == 20 * 45 || At == Bytes.size()) {
            ASSERT_EQ(C.Answer(Checksum(Bytes, BlockStart, At)), "OK\r\n");
            BlockStart = At;
        }
    }
}

TEST(IspEngine, SynchronisesOnAQuestionMarkAndTheHostsConfirmation)
{
    Chip C(false);
    // The length is given because the string begins with a zero byte and would otherwise end
    // there.
    C.Engine.Receive(std::string("\x00\xFFJ\r\n", 5));
    EXPECT_EQ(C.Engine.Output, "") << "nothing but '?' starts the auto-baud";
    // The '?' is answered by itself, without waiting for a line end.
    C.Engine.Receive('?');
    EXPECT_EQ(C.Engine.Output, "Synchronized\r\n");
    EXPECT_EQ(C.Say("Synchronized"), "Synchronized\r\nOK\r\n");
    // Only the echo comes back and the engine goes on waiting for a frequency, so the next line
    // can still supply one.
    EXPECT_EQ(C.Say("x"), "x\r\n") << "a frequency that is no number is not taken";
    EXPECT_EQ(C.Say("12000"), "12000\r\nOK\r\n");
    EXPECT_EQ(C.Answer("J"), "0\r\n385940773\r\n");

    // A confirmation that does not match sends the boot loader back to wait for a '?'.
    Chip Again(false);
    Again.Engine.Receive('?');
    EXPECT_EQ(Again.Say("Synchronised"), "Synchronised\r\n");
    // Not even an echo: outside a session, bytes other than '?' are swallowed.
    EXPECT_EQ(Again.Say("J"), "");
    // Three question marks arrive before the word. The first one starts the session, and the other
    // two must not spoil the confirmation.
    Again.Engine.Receive("??");
    EXPECT_EQ(Again.Say("?Synchronized"), "?Synchronized\r\nOK\r\n") << "a '?' sent twice is dropped";
}

TEST(IspEngine, EachCommandAnswersAsTheBootLoaderDoes)
{
    // Before holds the lines that bring the engine into the state wanted, Line the command under
    // test and Answer its reply without the echo.
    struct Case {
        std::vector<std::string> Before;
        std::string Line;
        std::string Answer;
    };
    // The unlock code. Commands that change flash or start code answer 15 without it, and that
    // comes before the question whether sectors are prepared (9). The row with 4294967296, which
    // is 2^32, makes sure a number too big for 32 bits is refused and not wrapped to 0.
    const std::string U = "U 23130";
    // The first RAM offset above the boot loader's own area, 0x120 up to 0x200; the top 288 bytes
    // are closed to W too. So 8 bytes at 0x11C are refused for reaching 0x124, while 4 bytes at
    // 0x8000 - 292 end exactly where the top area begins and pass. The count 4294966784 is 2^32 -
    // 512: added to this address in 32 bits it would wrap to the start of RAM, so the end must not
    // be computed that way.
    const std::string Ram = std::to_string(RamAt(0x200));
    // Rows that need arithmetic: a copy of 4096 bytes to 3840 ends at 7936 and so touches sectors
    // 0 and 1, which both have to be prepared. Reading 8 bytes at 524284 passes the end of the 512
    // KiB flash at 524288. Source 1 is answered with 2 for its alignment before anyone asks
    // whether it is RAM, source 4 with 4. ARM code must start on a multiple of 4, Thumb code on a
    // multiple of 2, hence the different answers for G 2.
    const Case Cases[] = {
        // Identification and settings.
        {{}, "J", "0\r\n385940773\r\n"},
        {{}, "K", "0\r\n2\r\n3\r\n"},
        {{}, "N", "0\r\n11\r\n22\r\n33\r\n44\r\n"},
        {{}, "J 1", "12\r\n"},
        {{}, "U 23130", "0\r\n"},
        {{}, "U 23131", "16\r\n"},
        {{}, "U", "12\r\n"},
        {{}, "U 2313O", "12\r\n"},
        {{}, "U 4294967296", "12\r\n"},
        {{}, "A 2", "12\r\n"},
        {{}, "B 115200 1", "0\r\n"},
        {{}, "B 12345 1", "17\r\n"},
        {{}, "B 9600 3", "18\r\n"},
        {{}, "B 9600", "12\r\n"},
        // Lines that are no command.
        {{}, "X", "1\r\n"},
        {{}, "j", "1\r\n"},
        {{}, "JJ", "1\r\n"},
        {{}, std::string("\x01\xFE\x7F", 3), "1\r\n"},
        {{}, std::string(300, 'J'), "1\r\n"},
        {{}, "P 1 2 3 4 5 6 7", "12\r\n"},
        {{}, "", ""},
        // Sectors: prepare, erase, blank check.
        {{}, "P 0 27", "0\r\n"},
        {{}, "P 3 2", "7\r\n"},
        {{}, "P 0 28", "7\r\n"},
        {{}, "P 0", "12\r\n"},
        {{}, "E 0 0", "15\r\n"},
        {{U}, "E 0 0", "9\r\n"},
        {{U, "P 0 1"}, "E 0 2", "9\r\n"},
        {{U, "P 0 0"}, "E 0 0", "0\r\n"},
        {{U, "P 0 27"}, "E 0 28", "7\r\n"},
        {{}, "I 0 27", "0\r\n"},
        {{}, "I 28 28", "7\r\n"},
        // Write to RAM: word aligned, a multiple of 4, in the RAM and not in the boot loader's.
        {{}, "W " + Ram + " 4", "0\r\n"},
        {{}, "W " + std::to_string(RamAt(0)) + " 4", "0\r\n"},
        {{}, "W " + std::to_string(RamAt(0x202)) + " 4", "13\r\n"},
        {{}, "W " + Ram + " 6", "6\r\n"},
        {{}, "W " + Ram + " 0", "6\r\n"},
        {{}, "W " + std::to_string(RamAt(0x11C)) + " 8", "14\r\n"},
        {{}, "W " + std::to_string(RamAt(0x1FC)) + " 4", "14\r\n"},
        {{}, "W " + std::to_string(RamAt(0x8000 - 292)) + " 4", "0\r\n"},
        {{}, "W " + std::to_string(RamAt(0x8000 - 288)) + " 4", "14\r\n"},
        {{}, "W " + std::to_string(RamAt(0x8000)) + " 4", "14\r\n"},
        {{}, "W 0 4", "14\r\n"},
        {{}, "W " + Ram + " 4294966784", "14\r\n"},
        // Copy RAM to flash.
        {{}, "C 0 " + Ram + " 256", "15\r\n"},
        {{U}, "C 0 " + Ram + " 256", "9\r\n"},
        {{U, "P 0 0"}, "C 0 " + Ram + " 256", "0\r\n"},
        {{U, "P 0 0"}, "C 128 " + Ram + " 256", "3\r\n"},
        {{U, "P 0 0"}, "C 0 " + std::to_string(RamAt(0x202)) + " 256", "2\r\n"},
        {{U, "P 0 0"}, "C 0 " + Ram + " 128", "6\r\n"},
        {{U, "P 0 0"}, "C 0 " + Ram + " 8192", "6\r\n"},
        {{U, "P 27 27"}, "C 516096 " + Ram + " 256", "5\r\n"},
        {{U, "P 0 0"}, "C 0 " + std::to_string(RamAt(0x7F00)) + " 4096", "4\r\n"},
        {{U, "P 0 0"}, "C 0 4 256", "4\r\n"},
        {{U, "P 0 0"}, "C 0 1 256", "2\r\n"},
        {{U, "P 0 0"}, "C 3840 " + Ram + " 4096", "9\r\n"},
        {{U, "P 0 1"}, "C 3840 " + Ram + " 4096", "0\r\n"},
        {{U, "P 0 0", "C 0 " + Ram + " 256"}, "C 256 " + Ram + " 256", "9\r\n"},
        {{U, "P 0", "P 0 0"}, "C", "12\r\n"},
        // Compare, read.
        {{}, "M 0 " + Ram + " 4", "10\r\n0\r\n"},
        {{}, "M 4096 8192 1024", "0\r\n"},
        {{}, "M 2 0 4", "13\r\n"},
        {{}, "M 0 0 6", "6\r\n"},
        {{}, "M 0 " + std::to_string(RamAt(0x7FFC)) + " 8", "14\r\n"},
        {{}, "R 2 4", "13\r\n"},
        {{}, "R 0 5", "6\r\n"},
        {{}, "R 524284 8", "14\r\n"},
        // Go.
        {{}, "G 0 A", "15\r\n"},
        {{U}, "G 0 A", "0\r\n"},
        {{U}, "G " + Ram + " T", "0\r\n"},
        {{U}, "G 2 A", "13\r\n"},
        {{U}, "G 2 T", "0\r\n"},
        {{U}, "G 3 T", "13\r\n"},
        {{U}, "G 0 X", "12\r\n"},
        {{U}, "G 0", "12\r\n"},
        {{U}, "G 516096 A", "14\r\n"},
    };
    for (const Case& K : Cases) {
        // A new chip for each row, so no row depends on the ones before it.
        Chip C;
        for (const std::string& Line : K.Before) {
            // The replies to the preparing lines are not checked here, and one row sends an
            // incomplete P on purpose.
            C.Say(Line);
        }
        EXPECT_EQ(C.Answer(K.Line), K.Answer) << "after " << K.Before.size() << " lines: " << K.Line;
    }
}

TEST(IspEngine, EchoesEveryByteUntilTurnedOffAndHandsOnWhatIsNotItsOwn)
{
    Chip C;
    EXPECT_EQ(C.Say("J"), "J\r\n0\r\n385940773\r\n") << "echo is on from reset";
    EXPECT_EQ(C.Say("A 0"), "A 0\r\n0\r\n") << "the line itself arrived while echo was on";
    EXPECT_EQ(C.Say("J"), "0\r\n385940773\r\n");
    EXPECT_EQ(C.Engine.Output.find('J'), std::string::npos);
    // Sent with Receive and not Say, so Output still holds the previous answer and both are
    // expected in the next check.
    C.Engine.Receive("J\n");
    EXPECT_EQ(C.Engine.Output, "0\r\n385940773\r\n0\r\n385940773\r\n") << "a line ends at LF alone too";

    EXPECT_EQ(C.Say("B 57600 2"), "0\r\n");
    // The engine records the requested setting for its owner to read, here the speed and the stop
    // bits taken from the two arguments.
    ASSERT_TRUE(C.Engine.LineChange.has_value());
    EXPECT_EQ(C.Engine.LineChange->Baud, 57600U);
    EXPECT_EQ(C.Engine.LineChange->StopBits, 2U);

    EXPECT_EQ(C.Say("U 23130"), "0\r\n");
    // G is answered first and then leaves address and mode in Started. The mode letter A means
    // ARM, so Thumb must be false.
    EXPECT_EQ(C.Say("G 8192 A"), "0\r\n");
    ASSERT_TRUE(C.Engine.Started.has_value());
    EXPECT_EQ(C.Engine.Started->Address, 8192U);
    EXPECT_FALSE(C.Engine.Started->Thumb);
    EXPECT_EQ(C.Say("J"), "") << "the firmware has the line now";
    // Reset brings back the state after power-on: nothing started, echo on, commands locked.
    C.Engine.Reset();
    EXPECT_FALSE(C.Engine.Started.has_value());
    EXPECT_TRUE(C.Engine.Echo());
    EXPECT_FALSE(C.Engine.Unlocked());
}

TEST(IspEngine, UuLinesEncodeAsUuencodeDoes)
{
    const auto Encode = [](const std::string& Text) {
        return model::UuEncodeLine(std::span<const u8>(reinterpret_cast<const u8*>(Text.data()), Text.size()));
    };
    // Length 3 is 32 + 3 = '#'. The 24 bits of 43 61 74 split into 16, 54, 5 and 52; with 32 added
    // these are '0', 'V', '%' and 'T'.
    EXPECT_EQ(Encode("Cat"), "#0V%T");
    EXPECT_EQ(Encode(std::string(3, '\0')), "#````") << "zero bits as '`', never a space";
    // The length character still says 2 ('"'), so the decoder can tell the padding from data: 61
    // 62 00 gives 24, 22, 8 and 0.
    EXPECT_EQ(Encode("ab"), "\"86(`") << "the last group padded with zeros";
    EXPECT_EQ(Encode(""), "`");

    std::vector<u8> Bytes(45);
    // The values 200 to 244 all have the top bit set, so a decoder that mixes up signed and
    // unsigned characters would be noticed.
    std::iota(Bytes.begin(), Bytes.end(), u8{200});
    const std::string Line = model::UuEncodeLine(Bytes);
    // One length character and 45 / 3 * 4 = 60 for the data. The 'M' checked next is 32 + 45.
    EXPECT_EQ(Line.size(), 61U) << "the longest line the boot loader takes";
    EXPECT_EQ(Line[0], 'M');
    std::array<u8, 45> Back{};
    std::size_t Count = 0;
    ASSERT_TRUE(model::UuDecodeLine(Line, Back, Count));
    EXPECT_EQ(Count, 45U);
    EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.end(), Back.begin()));
    std::string Spaces = Line;
    std::replace(Spaces.begin(), Spaces.end(), '`', ' ');
    ASSERT_TRUE(model::UuDecodeLine(Spaces, Back, Count)) << "' ' is read as 0 too";
    EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.end(), Back.begin()));
    // 'N' is 32 + 46. The decoder has to refuse the count itself, since the output array has room
    // for 45 bytes.
    EXPECT_FALSE(model::UuDecodeLine("N" + Line.substr(1), Back, Count)) << "46 bytes: more than a line holds";
}

TEST(IspEngine, WriteToRamChecksEveryTwentyLinesAndTakesABlockAgainAfterResend)
{
    Chip C;
    std::vector<u8> Bytes(1000);
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        // Cut to a byte, the pattern repeats only after 256 bytes, so lines swapped or put in the
        // wrong place would not compare equal: the first line starts with 3, the second with 318 -
        // 256 = 62.
        Bytes[i] = static_cast<u8>(i * 7 + 3);
    }
    WriteToRam(C, RamAt(0x200), Bytes);
    EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.end(), C.Ram.begin() + 0x200));
    EXPECT_EQ(C.Ram[0x200 + 1000], 0) << "nothing beyond the count";
    EXPECT_EQ(C.Answer("J"), "0\r\n385940773\r\n") << "back at the commands";

    // A block whose checksum fails is sent again whole; the second sending is what stays.
    Chip R;
    std::vector<u8> Wanted(88, 0x5A);
    ASSERT_EQ(R.Answer("W " + std::to_string(RamAt(0x400)) + " 88"), "0\r\n");
    std::vector<u8> Spoilt = Wanted;
    // Index 50 falls in the second line. The engine adds up 7830 and the host claims 7920, so both
    // lines have to come again and not just the spoilt one.
    Spoilt[50] = 0;
    R.Say(model::UuEncodeLine(std::span<const u8>(Spoilt.data(), 45)));
    R.Say(model::UuEncodeLine(std::span<const u8>(Spoilt.data() + 45, 43)));
    EXPECT_EQ(R.Answer(Checksum(Wanted, 0, 88)), "RESEND\r\n");
    R.Say(model::UuEncodeLine(std::span<const u8>(Wanted.data(), 45)));
    R.Say(model::UuEncodeLine(std::span<const u8>(Wanted.data() + 45, 43)));
    // The data are right this time, but a checksum line that is no number counts as a failed one,
    // and the block starts over at its first address.
    EXPECT_EQ(R.Answer("not a number"), "RESEND\r\n");
    R.Say(model::UuEncodeLine(std::span<const u8>(Wanted.data(), 45)));
    R.Say(model::UuEncodeLine(std::span<const u8>(Wanted.data() + 45, 43)));
    EXPECT_EQ(R.Answer(Checksum(Wanted, 0, 88)), "OK\r\n");
    EXPECT_TRUE(std::equal(Wanted.begin(), Wanted.end(), R.Ram.begin() + 0x400));
    EXPECT_EQ(R.Answer("J"), "0\r\n385940773\r\n");
}

TEST(IspEngine, CopyProgramsOnlyPreparedSectorsAndCompareAndReadSeeTheResult)
{
    Chip C;
    std::vector<u8> Bytes(4096);
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        // The low byte of the index mixed with its 256-byte page number: the first page holds 0,
        // 1, 2 and so on, the second 1, 0, 3. Pages that changed places would be seen.
        Bytes[i] = static_cast<u8>(i ^ (i >> 8));
    }
    WriteToRam(C, RamAt(0x200), Bytes);
    const std::string Ram = std::to_string(RamAt(0x200));
    ASSERT_EQ(C.Answer("U 23130"), "0\r\n");
    ASSERT_EQ(C.Answer("P 9 9"), "0\r\n");
    const std::string Sector9 = std::to_string(isp::SectorStart(9));
    EXPECT_EQ(isp::SectorStart(9), 0x10000U);
    ASSERT_EQ(C.Answer("C " + Sector9 + " " + Ram + " 4096"), "0\r\n");
    EXPECT_TRUE(std::equal(Bytes.begin(), Bytes.end(), C.Flash.begin() + 0x10000));
    EXPECT_FALSE(C.Engine.Prepared(9)) << "protected again after the copy";
    EXPECT_EQ(C.Answer("M " + Sector9 + " " + Ram + " 4096"), "0\r\n");
    // An occupied sector is answered with 8, the address of the first word that is not blank and
    // its contents, lowest byte first. The bytes 0, 1, 2, 3 make 0x03020100, printed as 50462976.
    EXPECT_EQ(C.Answer("I 9 9"), "8\r\n65536\r\n" + std::to_string(u32{Bytes[0]} | u32{Bytes[1]} << 8 |
                                                                   u32{Bytes[2]} << 16 | u32{Bytes[3]} << 24) +
                                       "\r\n");
    EXPECT_EQ(C.Answer("I 10 27"), "0\r\n");

    // Programming clears bits only: a second copy over unerased flash leaves the AND of both.
    std::vector<u8> Ones(256, 0xF0);
    // Offset 0x2000 lies clear of the first buffer, which ends at 0x1200. That one must stay as it
    // is for the comparison and the read further down.
    WriteToRam(C, RamAt(0x2000), Ones);
    ASSERT_EQ(C.Answer("P 9 9"), "0\r\n");
    ASSERT_EQ(C.Answer("C " + Sector9 + " " + std::to_string(RamAt(0x2000)) + " 256"), "0\r\n");
    // The flash held 0x1F and 0xF0 was programmed over it, so 0x1F & 0xF0 = 0x10 remains.
    EXPECT_EQ(C.Flash[0x10000 + 0x1F], static_cast<u8>(Bytes[0x1F] & 0xF0));
    // Byte 0 is 0 on both sides and the first difference is at byte 1. The answer is offset 0
    // nevertheless, because it names the word and not the byte.
    EXPECT_EQ(C.Answer("M " + Sector9 + " " + Ram + " 256"), "10\r\n0\r\n");
    // The copy has used up the preparation, so the erase needs a P of its own.
    ASSERT_EQ(C.Answer("P 9 9"), "0\r\n");
    ASSERT_EQ(C.Answer("E 9 9"), "0\r\n");
    EXPECT_TRUE(std::all_of(C.Flash.begin() + 0x10000, C.Flash.begin() + 0x18000, [](u8 B) { return B == 0xFF; }));
    EXPECT_EQ(C.Answer("I 9 9"), "0\r\n");

    // Read memory: 20 lines and their checksum, the host's OK for the next block, RESEND for
    // the same again.
    const u32 Count = 1000;
    // The expected text is built from Bytes with the same encoder: the code 0, 20 lines of 45
    // bytes and the sum of these 900. The engine then stops until the host replies.
    ASSERT_EQ(C.Answer("R " + Ram + " " + std::to_string(Count)), [&] {
        std::string Expected = "0\r\n";
        for (u32 At = 0; At < 900; At += 45) {
            Expected += model::UuEncodeLine(std::span<const u8>(&Bytes[At], 45)) + "\r\n";
        }
        return Expected + Checksum(Bytes, 0, 900) + "\r\n";
    }());
    // What is left of 1000 after the first 900 bytes: 45 + 45 + 10, with a checksum that starts
    // from zero again for the new block.
    const std::string Rest = model::UuEncodeLine(std::span<const u8>(&Bytes[900], 45)) + "\r\n" +
                             model::UuEncodeLine(std::span<const u8>(&Bytes[945], 45)) + "\r\n" +
                             model::UuEncodeLine(std::span<const u8>(&Bytes[990], 10)) + "\r\n" +
                             Checksum(Bytes, 900, 1000) + "\r\n";
    EXPECT_EQ(C.Answer("OK"), Rest);
    EXPECT_EQ(C.Answer("RESEND"), Rest);
    // The OK for the last block gets no reply; the engine is back at its commands, as the J shows.
    EXPECT_EQ(C.Answer("OK"), "");
    EXPECT_EQ(C.Answer("J"), "0\r\n385940773\r\n");
}

TEST(IspEngine, CodeReadProtectionFromTheWordAt0x1FCLocksWhatItsLevelLocks)
{
    struct Case {
        u32 Word;
        isp::Protection Level;
        std::string Line;
        std::string Answer;
    };
    const std::string Ram = std::to_string(RamAt(0x200));
    // The code tells which check spoke: 19 is the protection, 9 means that it let the command
    // through and only the P was not given. So level 1 closes sector 0 but not sector 1, and both
    // levels leave the erase of all sectors open. In the last row the word is no level: the four
    // bytes read are 0xFF, whose sum is 4 * 255 = 1020.
    const Case Cases[] = {
        {isp::Crp1Word, isp::Protection::Crp1, "R 0 4", "19\r\n"},
        {isp::Crp1Word, isp::Protection::Crp1, "M 0 " + Ram + " 4", "19\r\n"},
        {isp::Crp1Word, isp::Protection::Crp1, "W " + std::to_string(RamAt(0)) + " 4", "19\r\n"},
        {isp::Crp1Word, isp::Protection::Crp1, "W " + Ram + " 4", "0\r\n"},
        {isp::Crp1Word, isp::Protection::Crp1, "C 0 " + Ram + " 256", "19\r\n"},
        {isp::Crp1Word, isp::Protection::Crp1, "C 4096 " + Ram + " 256", "9\r\n"},
        {isp::Crp1Word, isp::Protection::Crp1, "E 0 0", "19\r\n"},
        {isp::Crp1Word, isp::Protection::Crp1, "E 1 1", "9\r\n"},
        {isp::Crp1Word, isp::Protection::Crp1, "E 0 27", "9\r\n"},
        {isp::Crp1Word, isp::Protection::Crp1, "G 0 A", "0\r\n"},
        {isp::Crp2Word, isp::Protection::Crp2, "W " + Ram + " 4", "19\r\n"},
        {isp::Crp2Word, isp::Protection::Crp2, "C 4096 " + Ram + " 256", "19\r\n"},
        {isp::Crp2Word, isp::Protection::Crp2, "E 1 1", "19\r\n"},
        {isp::Crp2Word, isp::Protection::Crp2, "E 0 27", "9\r\n"},
        {isp::Crp2Word, isp::Protection::Crp2, "G 0 A", "19\r\n"},
        {isp::Crp2Word, isp::Protection::Crp2, "J", "0\r\n385940773\r\n"},
        {isp::Crp3Word, isp::Protection::Crp3, "R 0 4", "19\r\n"},
        {0x12345679, isp::Protection::None, "R 0 4", "0\r\n$_____P``\r\n1020\r\n"},
    };
    for (const Case& K : Cases) {
        // Started without the handshake, because the word has to be in flash before the reset that
        // reads it.
        Chip C(false);
        for (u32 i = 0; i < 4; ++i) {
            // Stored lowest byte first, as the processor reads a word.
            C.Flash[isp::CrpWordAddress + i] = static_cast<u8>(K.Word >> (8 * i));
        }
        C.Engine.Reset();
        // Unlocked as well, so that a 15 for the locked state cannot hide the answer the
        // protection gives.
        C.Engine.Receive("?Synchronized\r\n12000\r\nU 23130\r\n");
        EXPECT_EQ(C.Engine.ReadProtectionLevel(), K.Level);
        EXPECT_EQ(C.Answer(K.Line), K.Answer) << K.Line << " under level " << static_cast<int>(K.Level);
    }

    // The level is the one read when the boot loader started: erasing the word changes nothing
    // before the next reset.
    Chip C(false);
    for (u32 i = 0; i < 4; ++i) {
        C.Flash[isp::CrpWordAddress + i] = static_cast<u8>(isp::Crp2Word >> (8 * i));
    }
    C.Engine.Reset();
    C.Engine.Receive("?Synchronized\r\n12000\r\nU 23130\r\n");
    ASSERT_EQ(C.Answer("P 0 27"), "0\r\n");
    // The full erase takes the protection word with it, so it reads as 0xFFFFFFFF from now on.
    ASSERT_EQ(C.Answer("E 0 27"), "0\r\n");
    EXPECT_EQ(C.Answer("R 0 4"), "19\r\n");
    C.Engine.Reset();
    EXPECT_EQ(C.Engine.ReadProtectionLevel(), isp::Protection::None);
}

TEST(IspEngine, BootDecisionAtReset)
{
    std::vector<u8> Flash(isp::FlashSize, 0xFF);
    // F is a view of the vector: the changes made to Flash below are seen through it without
    // building it again.
    const isp::FlashBytes F(Flash.data(), Flash.size());
    EXPECT_FALSE(isp::StartsUserCode(F, false)) << "an erased chip has no valid user code";
    // Vector words 1..7 zero and the first one zero too: they sum to 0.
    std::fill_n(Flash.begin(), 32, u8{0});
    EXPECT_TRUE(isp::StartsUserCode(F, false));
    EXPECT_FALSE(isp::StartsUserCode(F, true)) << "the ISP entry pin held low";
    for (u32 i = 0; i < 4; ++i) {
        // The protection word lies outside the 32 bytes that are summed, so the code stays valid
        // while the level changes.
        Flash[isp::CrpWordAddress + i] = static_cast<u8>(isp::Crp3Word >> (8 * i));
    }
    EXPECT_TRUE(isp::StartsUserCode(F, true)) << "CRP3 does not look at the pin";
    // Vector word 5 becomes 1, and so does the sum.
    Flash[0x14] = 1;
    EXPECT_FALSE(isp::StartsUserCode(F, false)) << "CRP3 or not, invalid code enters ISP";
}

// Whatever arrives, the boot loader never writes its own code or its own RAM, answers each byte
// with a bounded amount, and a host that went away mid-transfer is met again after a reset.
TEST(IspEngine, NoiseAndAHostThatGoesAwayAreSurvived)
{
    Chip C;
    // The areas that must stay untouched get values of their own, so that a stray write is likely
    // to change them. The offsets are the same ones the W rows above find closed.
    std::fill(C.Flash.begin() + isp::UserFlashSize, C.Flash.end(), u8{0xA5});
    std::fill(C.Ram.begin() + 0x120, C.Ram.begin() + 0x200, u8{0x3C});
    std::fill(C.Ram.end() - 288, C.Ram.end(), u8{0xC3});
    const std::vector<u8> Code(C.Flash.begin() + isp::UserFlashSize, C.Flash.end());
    // A fixed seed gives the same sequence on every run, so a failing round can be repeated.
    std::mt19937 Random(21);
    // Commands that get far mixed with noise: every state is entered and broken off.
    const std::string Pieces[] = {"U 23130\r\n", "P 0 27\r\n", "E 0 27\r\n", "W 1073742336 4096\r\n",
                                  "C 0 1073742336 4096\r\n", "R 0 4096\r\n", "C 516096 1073742336 4096\r\n",
                                  "W 1073742112 4\r\n", "M 0 1073742336 4096\r\n", "OK\r\n", "RESEND\r\n",
                                  "?Synchronized\r\n12000\r\n"};
    for (int Round = 0; Round < 20000; ++Round) {
        C.Engine.Output.clear();
        if (Random() % 3 == 0) {
            C.Engine.Receive(Pieces[Random() % std::size(Pieces)]);
        } else {
            for (int i = Random() % 80; i > 0; --i) {
                // About every fifth byte is a line feed, so the noise falls into short lines that
                // are handled as commands or data instead of piling up into one long line.
                C.Engine.Receive(static_cast<u8>(Random() % 5 == 0 ? '\n' : Random()));
            }
        }
        // The biggest regular reply is a block of R: 20 lines of 63 characters with their line
        // ends are 1260, plus status, checksum and echo. 2000 leaves room for that but not for a
        // transfer that runs on without waiting for the host.
        ASSERT_LE(C.Engine.Output.size(), 2000U) << "round " << Round;
        // No piece contains a G, but noise may happen to form one. A started engine ignores its
        // input, so without this reset the remaining rounds would test nothing.
        if (C.Engine.Started) {
            C.Engine.Reset();
            C.Engine.Receive("?Synchronized\r\n12000\r\n");
        }
    }
    EXPECT_TRUE(std::equal(Code.begin(), Code.end(), C.Flash.begin() + isp::UserFlashSize)) << "the boot block";
    EXPECT_TRUE(std::all_of(C.Ram.begin() + 0x120, C.Ram.begin() + 0x200, [](u8 B) { return B == 0x3C; }));
    EXPECT_TRUE(std::all_of(C.Ram.end() - 288, C.Ram.end(), [](u8 B) { return B == 0xC3; }));

    // A 64 KiB line: echoed, then one refusal; the line is not kept.
    Chip Long;
    const std::string Line(64 * 1024, 'W');
    EXPECT_EQ(Long.Say(Line), Line + "\r\n1\r\n");

    // The tool goes away in the middle of a write: the boot loader waits for the rest, as the
    // chip does, until the board is reset into ISP again.
    Chip Gone;
    // 900 bytes are 20 lines, one whole block. After the single line sent next, 19 are still due.
    ASSERT_EQ(Gone.Answer("W 1073742336 900"), "0\r\n");
    Gone.Say(model::UuEncodeLine(std::vector<u8>(45, 1)));
    EXPECT_EQ(Gone.Answer("J"), "") << "taken as a data line";
    Gone.Engine.Reset();
    Gone.Engine.Receive('?');
    // Nothing has cleared Output since the J, so only its last 14 characters are compared: the 12
    // letters of the word with CR and LF.
    EXPECT_EQ(Gone.Engine.Output.substr(Gone.Engine.Output.size() - 14), "Synchronized\r\n");
}

}  // namespace
