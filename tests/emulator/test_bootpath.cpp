// From reset to the user code: the flash the board keeps and what an image programs into it, the
// ISP entry pin, and the boot loader's hand-over at Go.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/bootpath.h"
#include "emulator/flashfile.h"
#include "emulator/machine.h"
#include "emulator/models/isp.h"
#include "emulator/options.h"

namespace {

namespace isp = model::isp;

std::string ImageFile(const std::string& Name) { return std::string(LPC2378_IMAGE_DIR) + "/" + Name; }

std::string Temp(const std::string& Name)
{
    const std::string Path = ::testing::TempDir() + "/bootpath-" + Name;
    std::filesystem::remove(Path);
    return Path;
}

TEST(BootPath, AnImageIsProgrammedIntoTheFlashFileSectorBySector)
{
    if (!std::filesystem::exists(ImageFile("quistel.hex"))) {
        GTEST_SKIP() << "build the lpc2378 preset first";
    }
    // A board that held something else: its first sector and one far beyond the image.
    const std::string FlashPath = Temp("old.flash");
    std::vector<std::uint8_t> Old(emu::FlashSize, 0xFF);
    std::fill_n(Old.begin(), 4096, std::uint8_t{0x55});
    const emu::u32 Far = isp::SectorStart(20);
    std::fill_n(Old.begin() + Far, 100, std::uint8_t{0x66});
    std::string Error;
    ASSERT_TRUE(emu::SaveFlashFile(FlashPath, Old, Error)) << Error;

    emu::EmulatorOptions O;
    O.Image = ImageFile("quistel.hex");
    O.FlashFile = FlashPath;
    emu::ElfImage Elf;
    emu::BoardFlash Flash;
    ASSERT_TRUE(emu::PrepareFlash(O, Elf, Flash, Error)) << Error;

    std::ifstream In(ImageFile("quistel.bin"), std::ios::binary);
    const std::vector<std::uint8_t> Bin((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    ASSERT_GT(Bin.size(), 8192u);
    EXPECT_TRUE(std::equal(Bin.begin(), Bin.end(), Flash.Bytes.begin()));
    // The rest of the last sector the image touches is erased, an untouched sector kept.
    const emu::u32 LastEnd = isp::SectorStart(isp::SectorOf(static_cast<emu::u32>(Bin.size()) - 1) + 1);
    EXPECT_TRUE(std::all_of(Flash.Bytes.begin() + static_cast<long>(Bin.size()), Flash.Bytes.begin() + LastEnd,
                            [](std::uint8_t Byte) { return Byte == 0xFF; }));
    EXPECT_EQ(Flash.Bytes[Far], 0x66);
    EXPECT_TRUE(isp::StartsUserCode(std::span<const std::uint8_t, emu::FlashSize>(Flash.Bytes.data(), emu::FlashSize),
                                    false));

    // The file holds it; a board started later without an image boots the same.
    emu::EmulatorOptions Later;
    Later.FlashFile = FlashPath;
    emu::BoardFlash Kept;
    ASSERT_TRUE(emu::PrepareFlash(Later, Elf, Kept, Error)) << Error;
    EXPECT_EQ(Kept.Bytes, Flash.Bytes);
}

TEST(BootPath, ImagesTheBoardCannotTakeAreRefusedAndTheFlashFileKept)
{
    if (!std::filesystem::exists(ImageFile("quistel.hex"))) {
        GTEST_SKIP() << "build the lpc2378 preset first";
    }
    const std::string Whole = Temp("whole.bin");
    std::ofstream(Whole, std::ios::binary).write(std::string(emu::FlashSize, '\0').data(), emu::FlashSize);
    const std::string Text = Temp("notes.hex");
    std::ofstream(Text) << ":00000001FE\n:bad\n";
    struct Case {
        std::string Image;
        bool Mac;
        std::string Reason;
    };
    const Case Cases[] = {
        {Whole, false, "boot loader's own top 8 KiB"},
        {Text, false, "notes.hex"},
        {ImageFile("quistel.hex"), true, "--mac needs the image as its .elf"},
    };
    const std::string FlashPath = Temp("kept.flash");
    for (const Case& C : Cases) {
        emu::EmulatorOptions O;
        O.Image = C.Image;
        O.FlashFile = FlashPath;
        if (C.Mac) {
            O.MAC = hostlib::MACAddress{0x02, 0, 0, 0, 0, 1};
        }
        emu::ElfImage Elf;
        emu::BoardFlash Flash;
        std::string Error;
        EXPECT_FALSE(emu::PrepareFlash(O, Elf, Flash, Error)) << C.Image;
        EXPECT_NE(Error.find(C.Reason), std::string::npos) << Error;
        EXPECT_FALSE(std::filesystem::exists(FlashPath)) << "nothing written for " << C.Image;
    }
}

TEST(BootPath, TheIspEntryPinIsP2_10HeldLow)
{
    const std::pair<std::vector<std::string_view>, bool> Cases[] = {
        {{"--isp"}, true},
        {{"--pin", "P2.10=0"}, true},
        {{"--pin", "P2.10=1"}, false},
        {{"--pin", "P2.11=0", "--pin", "P1.10=0"}, false},
        {{}, false},
    };
    for (const auto& [Extra, Low] : Cases) {
        std::vector<std::string_view> Arguments = {"--flash", "b.flash", "--offline"};
        Arguments.insert(Arguments.end(), Extra.begin(), Extra.end());
        const auto Parsed = emu::ParseCommandLine(Arguments);
        ASSERT_EQ(Parsed.What, emu::Command::Run) << Parsed.Error;
        EXPECT_EQ(emu::IspPinLow(Parsed.Options), Low) << (Extra.empty() ? "no pin" : Extra.back());
    }
}

// Go into Thumb code the ISP wrote into the RAM: the core starts there, in Thumb state, with the
// RAM as the boot loader left it, and UART0 still at the speed the dialogue ended at.
TEST(BootPath, GoStartsTheCodeTheBootLoaderWroteIntoRam)
{
    emu::Machine M(emu::MachineOptions{});
    M.ProgramFlash(std::vector<std::uint8_t>(emu::FlashSize, 0xFF));
    M.Reset();
    emu::HandOver Go;
    Go.Ram.assign(emu::RamSize, 0);
    const emu::u32 At = 0x200;
    const std::uint8_t Code[] = {0x2A, 0x20, 0xFE, 0xE7};  // movs r0, #42; b .
    std::copy(std::begin(Code), std::end(Code), Go.Ram.begin() + At);
    Go.Address = (emu::RamBase + At) | 1;
    Go.Thumb = true;
    Go.Baud = 9600;
    emu::ApplyHandOver(M, Go);
    M.Run(M.Instructions() + 4);
    EXPECT_EQ(M.Register(0), 42u);
    EXPECT_NE(M.Cpsr() & 0x20, 0u);
    EXPECT_EQ(M.Pc() & ~1u, emu::RamBase + At + 2);
    const auto& Uart = M.Board().Uart0;
    const double Pclk = M.Board().Scb.PeripheralClockHz(model::SystemControlModel::PclkUart0);
    EXPECT_NEAR(Pclk * 10 / static_cast<double>(Uart.CyclesPerByte()), 9600.0, 9600.0 * 0.02);
}

}  // namespace
