// Images as .hex and .bin beside the .elf: every record checked, the three forms of one build
// programming the same flash; and the flash file, never left half written.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emulator/flashfile.h"
#include "emulator/imagefile.h"

namespace {

using emu::FlashImage;
using emu::u32;

std::string ImageDir() { return LPC2378_IMAGE_DIR; }

// The stream iterators take the raw bytes, with no white space skipped. A file that cannot be
// opened gives an empty vector and no error, so a missing file shows up as a failed comparison in
// the caller.
std::vector<std::uint8_t> FileBytes(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(In), {});
}

// Replaces whatever Path held, and empty Bytes leave an empty file. The stream is a temporary that
// dies at the end of the statement, so the bytes are flushed and the file closed before the caller
// goes on to load it.
void Put(const std::string& Path, const std::vector<std::uint8_t>& Bytes)
{
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// In each record the bytes, checksum included, add up to zero modulo 256: for the address record
// 02 + 04 + 01 is 07, and F9 completes it to 0x100. An edited record needs its last byte worked
// out anew.
TEST(ImageFile, HexRecordsAreReadToTheByte)
{
    // Data at 0x0100, an extended linear address 0x0001 (data at 0x10000), a start record.
    const std::string Text = ":10010000214601360121470136007EFE09D2190140\r\n"
                             ":020000040001F9\r\n"
                             ":03000000AABBCCCC\r\n"
                             ":0400000500002CD4F7\r\n"
                             ":00000001FF\r\n";
    FlashImage Image;
    std::string Error;
    ASSERT_TRUE(emu::ParseHex(Text, Image, Error)) << Error;
    const std::vector<std::uint8_t> First = {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01,
                                             0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01};
    EXPECT_TRUE(std::equal(First.begin(), First.end(), Image.Bytes.begin() + 0x100));
    // The address record supplies the upper 16 bits, so offset 0x0000 lands at 0x0001 << 16, which
    // is 0x10000. Of the two CC that end that record, the first is the third data byte and the
    // second the checksum.
    EXPECT_EQ(Image.Bytes[0x10000], 0xAA);
    EXPECT_EQ(Image.Bytes[0x10002], 0xCC);
    // Bytes alone cannot tell a gap from a stored 0xFF; Stored can. The first record covers 16
    // bytes, 0x100 to 0x10F, so both its neighbours must stay unmarked.
    EXPECT_EQ(Image.Bytes[0xFF], 0xFF);
    EXPECT_FALSE(Image.Stored[0xFF]);
    EXPECT_TRUE(Image.Stored[0x10F]);
    EXPECT_FALSE(Image.Stored[0x110]);
    // One past the last stored byte: three bytes from 0x10000. The gap before them does not count
    // against it.
    EXPECT_EQ(Image.End(), 0x10003U);
    ASSERT_TRUE(Image.Start.has_value());
    EXPECT_EQ(Image.Start->Type, 5);
    EXPECT_EQ(Image.Start->Value, 0x2CD4U);

    // Written back, it reads as the same image, and a .bin from it is the flash from 0.
    FlashImage Again;
    // The images are compared, not the texts, so the writer may cut its records differently.
    // Stored is compared too, because a writer that filled the gaps with 0xFF would still give
    // equal Bytes.
    ASSERT_TRUE(emu::ParseHex(emu::HexText(Image), Again, Error)) << Error;
    EXPECT_EQ(Again.Bytes, Image.Bytes);
    EXPECT_EQ(Again.Stored, Image.Stored);
    ASSERT_TRUE(Again.Start.has_value());
    EXPECT_EQ(Again.Start->Value, 0x2CD4U);
    const std::vector<std::uint8_t> Bin = emu::BinBytes(Image);
    EXPECT_EQ(Bin.size(), 0x10003U);
    EXPECT_EQ(Bin[0], 0xFF) << "nothing stored there: erased";
    EXPECT_EQ(Bin[0x100], 0x21);
}

TEST(ImageFile, AHexThatIsNotExactlyAnImageIsRefusedWithTheLine)
{
    const std::string End = ":00000001FF\n";
    // From the fifth case on the checksums are right, so only the named rule can refuse the text.
    // The bounds are hit exactly: 0x0008 << 16 is 0x80000, the first address past 512 KiB, and two
    // bytes at 0xFFFF put the second one into the next segment. An empty line counts as a line.
    const std::pair<std::string, std::string> Cases[] = {
        {":10010000214601360121470136007EFE09D2190141\n" + End, "line 1: wrong checksum"},
        {":10010000214601360121470136007EFE09D21901\n" + End, "line 1: its length byte says 16"},
        {":1001000021460136012147013600GEFE09D2190140\n" + End, "line 1: not an Intel HEX record"},
        {"10010000214601360121470136007EFE09D2190140\n" + End, "not an Intel HEX record"},
        {":0100000000FF\n\n" + End, "line 2: not an Intel HEX record"},
        {":0100000000FF\n", "no end of file record"},
        {End + ":0100000000FF\n", "line 2: something after the end of file record"},
        {":020000040008F2\n:0100000000FF\n" + End, "line 2: data at 0x00080000, outside the 512 KiB flash"},
        {":02FFFF00000000\n" + End, "crosses the end of its 64 KiB segment"},
        {":0100000000FF\n:0100000001FE\n" + End, "line 2: a second value for the byte at 0x00000000"},
        {":0100000006F9\n:00000006FA\n" + End, "line 2: unknown record type 6"},
        {":03000004000100F8\n" + End, "holds 2 bytes, not 3"},
        {":0100000100FE\n", "holds 0 bytes, not 1"},
        {End, "no data for the flash"},
    };
    for (const auto& [Text, Reason] : Cases) {
        FlashImage Image;
        std::string Error;
        EXPECT_FALSE(emu::ParseHex(Text, Image, Error)) << Text;
        // Reason is only a part of the message, so the wording around it may change freely.
        EXPECT_NE(Error.find(Reason), std::string::npos) << Text << " -> " << Error;
    }
    FlashImage Image;
    std::string Error;
    EXPECT_FALSE(emu::ParseBin({}, Image, Error));
    // One byte over is the smallest size that must be refused; the empty image above is the other
    // end.
    EXPECT_FALSE(emu::ParseBin(std::vector<std::uint8_t>(emu::FlashSize + 1), Image, Error));
    EXPECT_NE(Error.find("more than the 512 KiB flash"), std::string::npos);
}

TEST(ImageFile, TheThreeFormsOfABuildProgramTheSameFlash)
{
    for (const std::string Name : {"quistel", "velmora"}) {
        const std::string Base = ImageDir() + "/" + Name;
        // The .hex stands for the whole build: without it the test ends here as skipped, later
        // names included, while a missing .elf or .bin beside it is a failure.
        if (!std::filesystem::exists(Base + ".hex")) {
            GTEST_SKIP() << "no " << Base << ".hex: build the lpc2378 preset first";
        }
        emu::LoadedImage Elf, Hex, Bin;
        std::string Error;
        ASSERT_TRUE(emu::LoadImage(Base + ".elf", Elf, Error)) << Error;
        ASSERT_TRUE(emu::LoadImage(Base + ".hex", Hex, Error)) << Error;
        ASSERT_TRUE(emu::LoadImage(Base + ".bin", Bin, Error)) << Error;
        EXPECT_EQ(Hex.Flash.Stored, Elf.Flash.Stored) << Name;
        EXPECT_EQ(Hex.Flash.Bytes, Elf.Flash.Bytes) << Name;
        EXPECT_EQ(Bin.Flash.End(), Elf.Flash.End()) << Name;
        const u32 End = Elf.Flash.End();
        // A .bin carries no addresses, so its gaps are bytes like the others and only those the
        // .elf stores can be compared. ASSERT stops at the first difference instead of reporting
        // up to 512 Ki of them.
        for (u32 At = 0; At < End; ++At) {
            if (Elf.Flash.Stored[At]) {
                ASSERT_EQ(Bin.Flash.Bytes[At], Elf.Flash.Bytes[At]) << Name << " at " << At;
            }
        }
        // The .bin written from the .elf is the one the build made, erased bytes in the gaps
        // aside (the linker fills them with zeros).
        const std::vector<std::uint8_t> Written = emu::BinBytes(Elf.Flash);
        EXPECT_EQ(Written.size(), Bin.File.size());
    }
}

struct FlashFile : ::testing::Test {
    // The process id keeps test programs running side by side apart. Path is built from Dir, so
    // Dir has to be declared first.
    std::string Dir = ::testing::TempDir() + "/flashfile-" + std::to_string(getpid());
    std::string Path = Dir + "/board.flash";
    void SetUp() override
    {
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    // Counts the entries directly in Dir, of whatever kind, so a temporary left next to the flash
    // file raises the result above 1.
    std::size_t FilesInDir() const
    {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(Dir), {}));
    }
};

TEST_F(FlashFile, ANewFileIsAnErasedChipAndAWrongSizeIsRefused)
{
    std::vector<std::uint8_t> Flash;
    std::string Error;
    ASSERT_TRUE(emu::LoadFlashFile(Path, Flash, Error)) << Error;
    EXPECT_EQ(Flash, std::vector<std::uint8_t>(emu::FlashSize, 0xFF));
    // An empty file is accepted like a missing one; from one byte on, the size has to match
    // exactly.
    Put(Path, {});
    ASSERT_TRUE(emu::LoadFlashFile(Path, Flash, Error)) << Error;
    EXPECT_EQ(Flash.size(), emu::FlashSize);

    for (const std::size_t Size : {std::size_t{1}, std::size_t{emu::FlashSize - 1}, std::size_t{emu::FlashSize + 1}}) {
        Put(Path, std::vector<std::uint8_t>(Size, 0));
        EXPECT_FALSE(emu::LoadFlashFile(Path, Flash, Error)) << Size;
        EXPECT_NE(Error.find("not the 524288 of the board's flash"), std::string::npos) << Error;
    }
    EXPECT_FALSE(emu::LoadFlashFile(Dir, Flash, Error));
    EXPECT_NE(Error.find("not a regular file"), std::string::npos) << Error;
}

TEST_F(FlashFile, ASaveLeavesTheOldContentsOrTheNewNeverAMixture)
{
    std::vector<std::uint8_t> Old(emu::FlashSize, 0x11);
    std::string Error;
    ASSERT_TRUE(emu::SaveFlashFile(Path, Old, Error)) << Error;
    std::vector<std::uint8_t> Loaded;
    ASSERT_TRUE(emu::LoadFlashFile(Path, Loaded, Error)) << Error;
    EXPECT_EQ(Loaded, Old);
    EXPECT_EQ(FilesInDir(), 1U) << "no temporary left behind";

    // A save cut off half way (the file size limit stands in for a full disk or a kill): the
    // file still holds the old flash, whole.
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // By default SIGXFSZ would kill the child at the limit. Ignored, it turns the write into
        // an ordinary error that SaveFlashFile can report and clean up after.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit Limit{emu::FlashSize / 2, emu::FlashSize / 2};
        setrlimit(RLIMIT_FSIZE, &Limit);
        std::string Why;
        // _exit skips the exit handlers and stdio buffers copied from the parent, whose output
        // would otherwise appear twice. 7 stands for the expected failure, and 0 would mean that
        // 512 KiB fitted into 256.
        _exit(emu::SaveFlashFile(Path, std::vector<std::uint8_t>(emu::FlashSize, 0x22), Why) ? 0 : 7);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 7) << "the save reports its failure";
    // Read without LoadFlashFile, so the check does not lean on the code under test.
    EXPECT_EQ(FileBytes(Path), Old);
    EXPECT_EQ(FilesInDir(), 1U) << "the half-written temporary is removed";

    const std::vector<std::uint8_t> New(emu::FlashSize, 0x33);
    ASSERT_TRUE(emu::SaveFlashFile(Path, New, Error)) << Error;
    EXPECT_EQ(FileBytes(Path), New);
    EXPECT_FALSE(emu::SaveFlashFile(Path, std::vector<std::uint8_t>(10), Error));
    EXPECT_FALSE(emu::SaveFlashFile(Dir + "/no/such/folder/f", New, Error));
    EXPECT_NE(Error.find("cannot write"), std::string::npos) << Error;
}

}  // namespace
