// The images as built for the board (the lpc2378 preset), run from reset on the emulated board
// without a network: the greeting byte for byte, the boot loader's checksum, the Ethernet address
// programmed with --mac, and the spurious interrupt of a core that acts on its IRQ line late.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emulator/bootpath.h"
#include "emulator/elfimage.h"
#include "emulator/machine.h"
#include "emulator/models/isp.h"
#include "emulator/runner.h"
#include "tests/support/checksumcases.h"

namespace {

using emu::u32;

std::string ImagePath(const std::string& Name) { return std::string(LPC2378_IMAGE_DIR) + "/" + Name + ".elf"; }

#define REQUIRE_IMAGE(Name)                                                                              \
    if (!std::filesystem::exists(ImagePath(Name))) {                                                     \
        GTEST_SKIP() << "no " << ImagePath(Name) << ": build the lpc2378 preset first";                  \
    }

const std::string Greeting =
    "\r\nHello: serwer UDP z konfiguracja poprzez DHCP\r\nTo co wiadomo, to jedynie moj adres MAC=08-14-16-22-28-2D"
    "\r\nOczekiwanie na przydzial adresow...\r\n";

// The board from reset, as fast as it runs (no wall time), with what it prints, reports and sends.
struct Booted {
    explicit Booted(const emu::ElfImage& Image, emu::MachineOptions Options = {}) : M(Options)
    {
        M.ProgramFlash(Image.Flash());
        M.Reset();
        M.OnConsole = [this](const std::string& Bytes) { Console += Bytes; };
        M.OnReport = [this](const std::string& Text) { Reports.push_back(Text); };
        M.OnTransmit = [this](const emu::FrameBytes& Frame) { Sent.push_back(Frame); };
    }
    // Runs until Done holds or Seconds of virtual time have passed.
    template <typename Condition>
    void RunUntil(Condition Done, double Seconds)
    {
        while (!Done() && static_cast<double>(M.VirtualNanoseconds()) < Seconds * 1e9) {
            ASSERT_NE(M.Run(M.Instructions() + 100000), emu::StopReason::Exception) << M.Exception()->Kind;
        }
    }
    emu::Machine M;
    std::string Console;
    std::vector<std::string> Reports;
    std::vector<emu::FrameBytes> Sent;
};

emu::ElfImage Prepared(const std::string& Name, std::optional<std::array<std::uint8_t, 6>> MAC = std::nullopt)
{
    emu::EmulatorOptions Options;
    Options.Image = ImagePath(Name);
    Options.MAC = MAC;
    emu::ElfImage Image;
    std::string Error;
    EXPECT_TRUE(emu::PrepareImage(Options, Image, Error)) << Error;
    return Image;
}

std::size_t Count(const std::string& Text, const std::string& Part)
{
    std::size_t Found = 0;
    for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) {
        ++Found;
    }
    return Found;
}

TEST(Images, BootToTheGreetingByteForByteAndAskForAnAddress)
{
    for (const std::string Name : {"velmora", "quistel"}) {
        REQUIRE_IMAGE(Name);
        Booted B(Prepared(Name));
        B.RunUntil([&B] { return !B.Sent.empty(); }, 5);
        EXPECT_EQ(B.Console.substr(0, Greeting.size()), Greeting) << Name;
        if (Name == "quistel") {
            EXPECT_EQ(B.Console, Greeting) << "quistel prints nothing more without a lease";
        } else {
            EXPECT_NE(B.Console.find("DHCP_DHCPDISCOVER"), std::string::npos) << "velmora traces its request";
        }
        ASSERT_EQ(B.Sent.size(), 1U) << Name << ": the first DHCPDISCOVER";
        EXPECT_EQ(B.Sent[0].size(), 342U) << "14 + 20 + 8 + 300 bytes, nothing to pad";
        EXPECT_TRUE(B.Reports.empty()) << Name << " touched what no model answers: " << B.Reports.front();
        EXPECT_EQ(B.M.SpuriousVectors(), 0U);
    }
}

// The checksum's ARM body, the image's own PairSum, called on the board over the table that
// holds the portable body on the host (tests/test_frameutil.cpp): its result is the pairwise sum
// in memory order, folded and not complemented.
TEST(Images, ArmChecksumMatchesThePairwiseSumAtEveryAlignment)
{
    constexpr u32 RandomAt = 0x40001000;
    constexpr u32 OnesAt = 0x40001800;
    constexpr u32 StackTop = 0x40007F00;
    constexpr u32 ReturnAt = 0x7FFC;  // in the flash, never reached by the routine
    const checksumcases::Buffers Buffers = checksumcases::MakeBuffers();
    for (const std::string Name : {"quistel", "velmora"}) {
        REQUIRE_IMAGE(Name);
        const emu::ElfImage Image = Prepared(Name);
        const std::optional<u32> PairSum = Image.Symbol("_ZN12_GLOBAL__N_17PairSumEPKhm");
        ASSERT_TRUE(PairSum.has_value()) << Name << " has no PairSum";
        emu::Machine M({});
        M.ProgramFlash(Image.Flash());
        M.Reset();
        ASSERT_TRUE(M.WriteMemory(RandomAt, Buffers.Random.data(), checksumcases::BufferSize));
        ASSERT_TRUE(M.WriteMemory(OnesAt, Buffers.Ones.data(), checksumcases::BufferSize));
        M.AddBreakpoint(ReturnAt);
        for (const auto& [Host, Board] : {std::pair{Buffers.Random.data(), RandomAt}, std::pair{Buffers.Ones.data(), OnesAt}}) {
            for (u32 Offset = 0; Offset < checksumcases::Offsets; ++Offset) {
                for (std::size_t Size : checksumcases::Sizes()) {
                    M.SetRegister(0, Board + Offset);
                    M.SetRegister(1, static_cast<u32>(Size));
                    M.SetRegister(13, StackTop);
                    M.SetRegister(14, ReturnAt);
                    M.SetRegister(15, *PairSum);
                    ASSERT_EQ(M.Run(M.Instructions() + 10 * checksumcases::BufferSize), emu::StopReason::Breakpoint)
                        << Name << " offset " << Offset << " size " << Size;
                    ASSERT_EQ(M.Register(0), checksumcases::PairwiseSum(Host + Offset, Size, 0, false))
                        << Name << " offset " << Offset << " size " << Size;
                    ASSERT_EQ(M.Register(13), StackTop) << "the stack as it was";
                }
            }
        }
    }
}

// The boot loader starts user code only if its eight vector words sum to 0: an image whose sum
// is off is taken as the programmer takes it, and the board stays in ISP.
TEST(Images, VectorWordsThatDoNotSumToZeroLeaveTheBoardInIsp)
{
    REQUIRE_IMAGE("quistel");
    std::ifstream In(ImagePath("quistel"), std::ios::binary);
    std::vector<char> File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // The first program header's segment holds address 0; its word at 0x14 balances the sum.
    const auto Word = [&File](std::size_t At) {
        return u32{static_cast<std::uint8_t>(File[At])} | u32{static_cast<std::uint8_t>(File[At + 1])} << 8 |
               u32{static_cast<std::uint8_t>(File[At + 2])} << 16 | u32{static_cast<std::uint8_t>(File[At + 3])} << 24;
    };
    const u32 ProgramHeaders = Word(28);
    std::size_t Segment = 0;
    for (std::size_t Header = ProgramHeaders;; Header += 32) {
        if (Word(Header) == 1 && Word(Header + 12) == 0) {
            Segment = Word(Header + 4);
            break;
        }
    }
    File[Segment + 0x14] = static_cast<char>(File[Segment + 0x14] + 1);
    const std::string Broken = ::testing::TempDir() + "/unbalanced.elf";
    std::ofstream(Broken, std::ios::binary).write(File.data(), static_cast<std::streamsize>(File.size()));

    emu::EmulatorOptions Options;
    Options.Image = Broken;
    emu::ElfImage Image;
    emu::BoardFlash Flash;
    std::string Error;
    ASSERT_TRUE(emu::PrepareFlash(Options, Image, Flash, Error)) << Error;
    EXPECT_EQ(Image.VectorSum(), 1u);
    const std::span<const std::uint8_t, emu::FlashSize> Whole(Flash.Bytes.data(), emu::FlashSize);
    EXPECT_FALSE(model::isp::ValidUserCode(Whole));
    EXPECT_FALSE(model::isp::StartsUserCode(Whole, false));
}

TEST(Images, MacAddressProgrammedIntoTheFlashIsTheBoardsAddress)
{
    REQUIRE_IMAGE("quistel");
    const std::array<std::uint8_t, 6> MAC = {0x02, 0x5E, 0x10, 0x00, 0x00, 0x07};
    const emu::ElfImage Image = Prepared("quistel", MAC);
    const auto Stored = Image.LoadAddress(*Image.Symbol("MachineMACAddr"), 6);
    ASSERT_TRUE(Stored.has_value());
    EXPECT_LT(*Stored, emu::FlashSize) << "the initial value the start-up code copies into RAM";
    EXPECT_TRUE(std::equal(MAC.begin(), MAC.end(), Image.Flash().begin() + *Stored));
    EXPECT_TRUE(Image.VectorChecksumValid()) << "the vectors stay as they were";

    Booted B(Image);
    B.RunUntil([&B] { return !B.Sent.empty(); }, 5);
    EXPECT_NE(B.Console.find("adres MAC=02-5E-10-00-00-07\r\n"), std::string::npos) << B.Console;
    ASSERT_EQ(B.Sent.size(), 1U);
    const emu::FrameBytes& Discover = B.Sent[0];
    EXPECT_TRUE(std::equal(MAC.begin(), MAC.end(), Discover.begin() + 6)) << "Ethernet source";
    EXPECT_TRUE(std::equal(MAC.begin(), MAC.end(), Discover.begin() + 42 + 28)) << "DHCP chaddr";
}

// UART0Send masks UART0 while its transmitter may be raising an interrupt: a core that acts on
// its IRQ line an instruction late then takes an IRQ with nothing pending, and VICVectAddr sends
// it to the reset vector. Both images meet it while they print: quistel with this address in its
// greeting (the digits set how its wait for room in the console ring falls against the UART),
// velmora in its traces. The reset code recognises the entry in IRQ mode and returns: the board
// greets once, whole, and goes on to ask for an address.
TEST(Images, SpuriousInterruptsOfALateCoreDoNotRestartTheBoard)
{
    const std::array<std::uint8_t, 6> MAC = {0x02, 0x5E, 0x10, 0x00, 0x00, 0x02};
    unsigned Spurious = 0;
    for (const std::string Name : {"quistel", "velmora"}) {
        REQUIRE_IMAGE(Name);
        Booted B(Prepared(Name, MAC), emu::MachineOptions{true, false, false});
        B.RunUntil([&B] { return !B.Sent.empty(); }, 5);
        const double SentAt = static_cast<double>(B.M.VirtualNanoseconds()) / 1e9;
        B.RunUntil([] { return false; }, SentAt + 0.5);
        Spurious += B.M.SpuriousVectors();
        EXPECT_EQ(Count(B.Console, "Hello: serwer UDP"), 1U) << Name << ": no restart";
        EXPECT_NE(B.Console.find("adres MAC=02-5E-10-00-00-02\r\nOczekiwanie na przydzial adresow...\r\n"),
                  std::string::npos)
            << Name << ": the whole greeting";
        EXPECT_EQ(B.Sent.size(), 1U) << Name << ": the DHCPDISCOVER";
        EXPECT_TRUE(B.Reports.empty());
        std::printf("%s: %u IRQs with nothing pending, survived\n", Name.c_str(), B.M.SpuriousVectors());
    }
    // velmora's traces meet the race many times a second; quistel's greeting with this address
    // meets it once, as long as its timing stays as it is.
    EXPECT_GE(Spurious, 1U) << "the race was met";
}

}  // namespace
