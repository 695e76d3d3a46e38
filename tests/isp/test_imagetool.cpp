// lpc2378-image: the board's address written into a copy of an image in any of its forms, and
// every refusal one line with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emulator/imagefile.h"
#include "emulator/imagetool.h"
#include "emulator/models/bus.h"
#include "tests/emulator/imagewriter.h"

namespace {

using emu::u32;

// istreambuf_iterator hands over raw characters, so no byte is skipped as white space. A file that
// cannot be opened gives an empty vector and no error, which a comparison with known contents then
// shows.
std::vector<std::uint8_t> FileBytes(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the tool
// can read the file straight afterwards. An existing file is replaced; a failed write goes
// unreported here.
void Put(const std::string& Path, const std::vector<std::uint8_t>& Bytes)
{
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

void PutText(const std::string& Path, const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }

struct ToolRun {
    int Status;
    std::string Out;
    std::string Err;
};

// Runs the tool inside the test process. The views point into the strings of Arguments, which the
// caller keeps alive for the length of the call.
ToolRun Tool(const std::vector<std::string>& Arguments)
{
    const std::vector<std::string_view> Views(Arguments.begin(), Arguments.end());
    ToolRun R{};
    R.Status = emu::ImageTool(Views, R.Out, R.Err);
    return R;
}

// A small sound image (imagewriter's board) as board.elf, board.hex and board.bin in a folder
// of the test's own; the Ethernet address's initial value is stored right after the code.
struct ImageTool : ::testing::Test {
    // The process id keeps test processes that run side by side out of each other's folder. SetUp
    // still empties it first, since an id can come round again.
    std::string Dir = ::testing::TempDir() + "/imagetool-" + std::to_string(getpid());
    imagewriter::Image Sound = imagewriter::Board(imagewriter::Stores({}));
    u32 MACAt = 0;
    void SetUp() override
    {
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
        Write("board", Sound);
        // The load address is where the initial value lies in flash, so MACAt also serves as an
        // index into FlashImage::Bytes.
        MACAt = Sound.Segments[1].LoadAddress;
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    std::string In(const std::string& Name) const { return Dir + "/" + Name; }
    // Writes the .elf, loads it back and derives .hex and .bin from the loaded flash, so the three
    // forms hold the same image. The ASSERT needs a function returning void and leaves only this
    // one: the calling test runs on after a failure.
    void Write(const std::string& Name, const imagewriter::Image& Image) const
    {
        Image.Write(In(Name + ".elf"));
        emu::LoadedImage Loaded;
        std::string Error;
        ASSERT_TRUE(emu::LoadImage(In(Name + ".elf"), Loaded, Error)) << Error;
        PutText(In(Name + ".hex"), emu::HexText(Loaded.Flash));
        Put(In(Name + ".bin"), emu::BinBytes(Loaded.Flash));
    }
    // Returns a value, so it has to use EXPECT; after a failed load the caller goes on with
    // whatever Loaded holds.
    emu::FlashImage Flash(const std::string& Path) const
    {
        emu::LoadedImage Loaded;
        std::string Error;
        EXPECT_TRUE(emu::LoadImage(Path, Loaded, Error)) << Error;
        return Loaded.Flash;
    }
};

TEST_F(ImageTool, WritesTheAddressIntoACopyInEveryFormAndNothingElse)
{
    const std::vector<std::uint8_t> MAC = {0x02, 0x5E, 0x10, 0x00, 0x00, 0x08};
    const emu::FlashImage Original = Flash(In("board.elf"));
    // Each form is read twice and written twice. The .hex and .bin inputs have board.elf beside
    // them under the same name, which is where the tool can look up MachineMACAddr.
    const std::pair<std::string, std::string> Cases[] = {
        {"board.elf", "a.hex"}, {"board.hex", "b.bin"}, {"board.bin", "c.elf"},
        {"board.hex", "d.hex"}, {"board.elf", "e.elf"}, {"board.bin", "f.bin"},
    };
    for (const auto& [From, To] : Cases) {
        // The address goes in with small letters and is expected back in capitals.
        const ToolRun R = Tool({In(From), In(To), "--mac", "02-5e-10-00-00-08"});
        ASSERT_EQ(R.Status, 0) << From << " -> " << To << ": " << R.Err;
        EXPECT_EQ(R.Out, In(To) + ": MachineMACAddr = 02-5E-10-00-00-08 (flash " + model::Hex(MACAt) +
                             "), vector words sum to 0\n");
        const emu::FlashImage Copy = Flash(In(To));
        const u32 End = Original.End();
        for (u32 At = 0; At < End; ++At) {
            // Inside the six bytes the new address is expected, elsewhere the original: at MACAt +
            // 2 the byte must be MAC[2], 0x10.
            const bool Address = At >= MACAt && At < MACAt + 6;
            ASSERT_EQ(Copy.Bytes[At], Address ? MAC[At - MACAt] : Original.Bytes[At]) << To << " at " << At;
        }
        // The loop stops at the original's end, so a copy with bytes added behind it would show up
        // here.
        EXPECT_EQ(Copy.End(), Original.End()) << To;
    }
    // The .elf copy differs from its original only in the address's six bytes.
    const std::vector<std::uint8_t> Before = FileBytes(In("board.elf"));
    const std::vector<std::uint8_t> After = FileBytes(In("e.elf"));
    ASSERT_EQ(After.size(), Before.size());
    std::size_t Differ = 0;
    for (std::size_t i = 0; i < Before.size(); ++i) {
        // Each comparison adds 0 or 1, which makes Differ the number of changed bytes.
        Differ += Before[i] != After[i];
    }
    // At most six and not exactly six, because a byte of the old address may equal the new one.
    EXPECT_LE(Differ, 6U);

    // A copy given another address again, with the .elf named.
    const ToolRun Again = Tool({In("d.hex"), In("g.hex"), "--mac=02:00:00:00:00:01", "--elf", In("board.elf")});
    ASSERT_EQ(Again.Status, 0) << Again.Err;
    EXPECT_EQ(Flash(In("g.hex")).Bytes[MACAt + 5], 0x01);
}

TEST_F(ImageTool, RefusesInOneLineAndWritesNothing)
{
    // From here on each variant is a copy of Sound with one property spoilt, written in all three
    // forms, so that its refusal can be put down to that property.
    imagewriter::Image NoSymbol = Sound;
    NoSymbol.Named("MachineMACAddr").Name = "OtherAddr";
    Write("nosymbol", NoSymbol);
    imagewriter::Image Short = Sound;
    Short.Named("MachineMACAddr").Size = 2;
    Write("short", Short);
    imagewriter::Image Code = Sound;
    Code.Named("MachineMACAddr") = {"MachineMACAddr", 0x40, 6, imagewriter::Function, 1};
    Write("code", Code);
    imagewriter::Image Unbalanced = Sound;
    // Offset 0x14 is the low byte of vector word 5 (0x14 / 4). Flipping its lowest bit moves the
    // sum of the eight words by one, away from 0.
    Unbalanced.Segments[0].Bytes[0x14] ^= 1;
    Write("unbalanced", Unbalanced);
    imagewriter::Image Other = Sound;
    // Two differences from board, at 0x40 and at 0x14, so the refusal has to name the lower
    // address whatever the order they were made in. The second also upsets the vector sum, yet
    // mismatch.hex is expected to be refused for not matching its .elf: that comparison comes
    // first.
    Other.Segments[0].Bytes[0x40] ^= 0x10;
    Other.Segments[0].Bytes[0x14] ^= 0x10;
    Write("other", Other);
    std::filesystem::copy_file(In("board.hex"), In("alone.hex"));
    std::filesystem::copy_file(In("board.elf"), In("mismatch.elf"));
    std::filesystem::copy_file(In("other.hex"), In("mismatch.hex"));
    std::vector<std::uint8_t> Cut = FileBytes(In("board.bin"));
    // One byte shorter than the image in cut.elf: a difference in length alone has to count as a
    // mismatch.
    Cut.pop_back();
    Put(In("cut.bin"), Cut);
    std::filesystem::copy_file(In("board.elf"), In("cut.elf"));
    std::string Hex;
    {
        std::ifstream File(In("board.hex"), std::ios::binary);
        Hex.assign(std::istreambuf_iterator<char>(File), {});
    }
    // In a HEX record the colon, length, address and type take 1 + 2 + 4 + 2 = 9 characters, so
    // character 12 is the low digit of the second data byte. The new digit always differs and is
    // still a hex digit, which leaves a well-formed line whose checksum does not add up.
    Hex[12] = Hex[12] == '0' ? '1' : '0';
    PutText(In("badrecord.hex"), Hex);
    std::filesystem::copy_file(In("board.elf"), In("badrecord.elf"));

    const std::string Mac = "02-00-00-00-00-09";
    struct Case {
        std::vector<std::string> Arguments;
        int Status;
        std::string Reason;
    };
    // Status 2 stands for a command line that is refused as such, 1 for trouble with the files it
    // names. The same reason can carry either: a wrong name for OUT gives 2, for IN 1. In the rows
    // about images the address is valid, so it cannot be what is refused.
    const Case Cases[] = {
        {{In("board.elf"), In("o.hex"), "--mac", "01-00-5E-00-00-01"}, 2, "is a group address"},
        {{In("board.elf"), In("o.hex"), "--mac", "FF-FF-FF-FF-FF-FF"}, 2, "is the broadcast address"},
        {{In("board.elf"), In("o.hex"), "--mac", "00-00-00-00-00-00"}, 2, "all zeros"},
        {{In("board.elf"), In("o.hex"), "--mac", "02-00-00-00-00"}, 2, "malformed Ethernet address"},
        {{In("board.elf"), In("o.hex"), "--mac", "02-00-00-00-00-0G"}, 2, "malformed Ethernet address"},
        {{In("board.elf"), In("o.hex")}, 2, "no address given"},
        {{In("board.elf"), "--mac", Mac}, 2, "give an image IN and the copy OUT"},
        {{In("board.elf"), In("o.hex"), "--mac", Mac, "--mac", Mac}, 2, "given twice"},
        {{In("board.elf"), In("o.hex"), "--mac", Mac, "--force"}, 2, "unknown option '--force'"},
        {{In("board.elf"), In("o.txt"), "--mac", Mac}, 2, "not an image by its name"},
        {{In("board.elf"), In("o.hex"), "--mac", Mac, "--elf", In("board.elf")}, 2, "--elf is for a .hex or .bin"},
        {{In("board.txt"), In("o.hex"), "--mac", Mac}, 1, "not an image by its name"},
        {{In("none.hex"), In("o.hex"), "--mac", Mac}, 1, "cannot read image"},
        {{In("alone.hex"), In("o.hex"), "--mac", Mac}, 1, "(give the .elf of"},
        {{In("nosymbol.elf"), In("o.hex"), "--mac", Mac}, 1, "the image has no MachineMACAddr"},
        {{In("nosymbol.hex"), In("o.hex"), "--mac", Mac}, 1, "the image has no MachineMACAddr"},
        {{In("short.bin"), In("o.bin"), "--mac", Mac}, 1, "MachineMACAddr is 2 bytes, not 6"},
        {{In("code.elf"), In("o.elf"), "--mac", Mac}, 1, "MachineMACAddr is not a data object"},
        {{In("unbalanced.elf"), In("o.hex"), "--mac", Mac}, 1, "its eight vector words sum to 0x"},
        {{In("mismatch.hex"), In("o.hex"), "--mac", Mac}, 1, "is not the image of"},
        {{In("board.hex"), In("o.hex"), "--mac", Mac, "--elf", In("other.elf")}, 1, "they differ at 0x00000014"},
        {{In("cut.bin"), In("o.bin"), "--mac", Mac}, 1, "is not the image of"},
        {{In("badrecord.hex"), In("o.hex"), "--mac", Mac}, 1, "line 1: wrong checksum"},
        {{In("board.hex"), In("no/such/folder/o.hex"), "--mac", Mac}, 1, "cannot write"},
    };
    const std::vector<std::uint8_t> Kept = {'k', 'e', 'p', 't'};
    for (const Case& K : Cases) {
        // The outputs are put back before each case. Finding them unchanged afterwards shows that
        // the refused run neither emptied, replaced nor removed them.
        for (const char* Name : {"o.hex", "o.bin", "o.elf"}) {
            Put(In(Name), Kept);
        }
        const ToolRun R = Tool(K.Arguments);
        EXPECT_EQ(R.Status, K.Status) << K.Reason << ": " << R.Err;
        EXPECT_NE(R.Err.find(K.Reason), std::string::npos) << R.Err;
        // The message comes without any line end, not even a closing one.
        EXPECT_EQ(R.Err.find('\n'), std::string::npos) << R.Err;
        EXPECT_EQ(R.Out, "");
        for (const char* Name : {"o.hex", "o.bin", "o.elf"}) {
            EXPECT_EQ(FileBytes(In(Name)), Kept) << K.Reason << ": " << Name << " untouched";
        }
    }
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the usage line.
    EXPECT_EQ(Tool({"--help"}).Out.rfind("Usage: lpc2378-image IN OUT --mac", 0), 0U);
}

TEST(ImageToolOnTheBuild, QuistelAndVelmoraTakeTheirAddressInEveryForm)
{
    const std::string Dir = LPC2378_IMAGE_DIR;
    // Only quistel.hex decides on skipping; if it is there and another of the images is not, the
    // test fails.
    if (!std::filesystem::exists(Dir + "/quistel.hex")) {
        GTEST_SKIP() << "no " << Dir << "/quistel.hex: build the lpc2378 preset first";
    }
    const std::string Out = ::testing::TempDir() + "/imagetool-build-" + std::to_string(getpid());
    std::filesystem::create_directories(Out);
    for (const std::string Name : {"quistel", "velmora"}) {
        for (const std::string Form : {".hex", ".bin", ".elf"}) {
            const ToolRun R = Tool({Dir + "/" + Name + Form, Out + "/" + Name + Form, "--mac", "02-5E-10-00-00-21"});
            ASSERT_EQ(R.Status, 0) << Name << Form << ": " << R.Err;
            emu::LoadedImage Copy;
            std::string Error;
            ASSERT_TRUE(emu::LoadImage(Out + "/" + Name + Form, Copy, Error)) << Error;
            const std::string Text(Copy.Flash.Bytes.begin(), Copy.Flash.Bytes.begin() + Copy.Flash.End());
            // The length 6 is given because the pattern contains zero bytes: without it the search
            // would stop at the first one and look for three bytes only.
            EXPECT_NE(Text.find("\x02\x5E\x10\x00\x00\x21", 0, 6), std::string::npos) << Name << Form;
            EXPECT_EQ(Text.find("\x08\x14\x16\x22\x28\x2D", 0, 6), std::string::npos) << Name << Form;
        }
    }
    // Reached only when no ASSERT has failed, so the copies of a failed run stay for inspection.
    std::filesystem::remove_all(Out);
}

}  // namespace
