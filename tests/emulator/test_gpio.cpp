// The GPIO on the emulated board: the fast registers with their masks and their byte and
// halfword views, the legacy registers, GPIOM handing ports 0 and 1 from one set to the other,
// the inputs held by --pin, every pin change as it happens, the accesses of the core reaching the
// model with their size and lane, and --gpio-trace from the emulator itself. Also the PLL's
// configuration outside the manual's ranges.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emulator/elfimage.h"
#include "emulator/machine.h"
#include "emulator/models/peripherals.h"
#include "emulator/options.h"
#include "tests/emulator/imagewriter.h"

namespace {

using model::u32;

constexpr u32 Fast = model::GpioModel::FastBase, Legacy = model::GpioModel::LegacyBase;
constexpr u32 FIO0 = Fast, FIO1 = Fast + 0x20, FIO2 = Fast + 0x40, FIO3 = Fast + 0x60, FIO4 = Fast + 0x80;
constexpr u32 DIR = 0x00, MASK = 0x10, PIN = 0x14, SET = 0x18, CLR = 0x1C;
constexpr u32 IO0 = Legacy, IO1 = Legacy + 0x10;
constexpr u32 IOPIN = 0x0, IOSET = 0x4, IODIR = 0x8, IOCLR = 0xC;
constexpr u32 SCS = 0xE01FC1A0;

struct Step {
    enum Kind { Write, Read, Pins } Do;
    u32 Address;  // the port for Pins
    unsigned Size;
    u32 Value;  // written, or expected
};
Step W(u32 Address, u32 Value, unsigned Size = 4) { return {Step::Write, Address, Size, Value}; }
Step R(u32 Address, u32 Expected, unsigned Size = 4) { return {Step::Read, Address, Size, Expected}; }
Step Pins(unsigned Port, u32 Expected) { return {Step::Pins, Port, 4, Expected}; }

struct GpioCase {
    const char* What;
    std::vector<Step> Steps;
};

// Inputs: P0.3 and P2.10 held low, every other pin at its default 1.
TEST(GpioModel, RegistersReadBackMaskAndDriveThePinsOfTheSelectedSet)
{
    const GpioCase Cases[] = {
        {"fast outputs read back what was set, inputs what is held",
         {W(FIO2 + DIR, 0xFF), W(FIO2 + SET, 0x5A), R(FIO2 + PIN, 0xFFFFFB5A), R(FIO2 + SET, 0x5A),
          W(FIO2 + CLR, 0x0A), R(FIO2 + PIN, 0x50, 1), R(FIO2 + CLR, 0), Pins(2, 0xFFFFFB50)}},
        {"the mask keeps reads and writes off its bits",
         {W(FIO2 + DIR, 0xFF), W(FIO2 + MASK, 0x0F), W(FIO2 + SET, 0xFF), R(FIO2 + PIN, 0xF0, 1),
          R(FIO2 + SET, 0xF0), W(FIO2 + MASK, 0xF0), W(FIO2 + PIN, 0x0F), R(FIO2 + SET, 0xFF),
          W(FIO2 + CLR, 0xFF), R(FIO2 + SET, 0xF0), W(FIO2 + MASK, 0xFFFFFFFF), R(FIO2 + PIN, 0),
          R(FIO2 + MASK, 0xFFFFFFFF), Pins(2, 0xFFFFFBF0)}},
        {"byte and halfword views reach their own lanes only",
         {W(FIO3 + DIR + 2, 0xFFFF, 2), R(FIO3 + DIR, 0xFFFF0000), W(FIO3 + DIR + 1, 0xFF, 1),
          R(FIO3 + DIR, 0xFFFFFF00), W(FIO3 + SET + 2, 0x81, 1), R(FIO3 + PIN, 0x008100FF),
          R(FIO3 + PIN + 2, 0x0081, 2), R(FIO3 + PIN + 3, 0, 1), W(FIO3 + PIN, 0x1234, 2),
          R(FIO3 + SET, 0x00811234), W(FIO3 + CLR + 1, 0x02, 1), R(FIO3 + SET + 1, 0x10, 1),
          W(FIO3 + MASK + 3, 0xFF, 1), R(FIO3 + MASK, 0xFF000000), W(FIO3 + SET, 0xFFFFFFFF),
          R(FIO3 + SET, 0x00FFFFFF), R(FIO3 + PIN + 2, 0x00FF, 2)}},
        {"legacy registers drive ports 0 and 1 while GPIOM is 0; a byte store reaches every lane",
         {W(IO1 + IODIR, 0xFF00), W(IO1 + IOSET, 0x3C00), R(IO1 + IOPIN, 0xFFFF3CFF), W(IO1 + IOCLR, 0x04, 1),
          R(IO1 + IOSET, 0x3800), R(IO1 + IOPIN + 1, 0x38, 1), R(IO1 + IODIR, 0xFF00), Pins(1, 0xFFFF38FF),
          R(FIO1 + PIN, 0xFFFFFFFF)}},
        {"GPIOM 1 hands ports 0 and 1 to the fast registers, each set keeping its own",
         {W(IO0 + IODIR, 0x1), W(IO0 + IOSET, 0x1), W(FIO0 + DIR, 0x3), W(FIO0 + SET, 0x2), Pins(0, 0xFFFFFFF7),
          W(SCS, 0x01), Pins(0, 0xFFFFFFF6), R(IO0 + IOPIN, 0xFFFFFFF7), R(FIO0 + PIN, 0xFFFFFFF6),
          W(IO0 + IOCLR, 0x1), Pins(0, 0xFFFFFFF6), W(SCS, 0x00), Pins(0, 0xFFFFFFF6), W(IO0 + IOSET, 0x1),
          Pins(0, 0xFFFFFFF7)}},
        {"ports 2 to 4 are fast in either mode",
         {W(FIO4 + DIR, 0x1), W(FIO4 + CLR, 0x1), Pins(4, 0xFFFFFFFE), W(SCS, 0x01), Pins(4, 0xFFFFFFFE),
          W(FIO4 + SET, 0x1), Pins(4, 0xFFFFFFFF)}},
    };
    for (const GpioCase& Case : Cases) {
        model::Peripherals P;
        P.Gpio.SetInput(0, 3, false);
        P.Gpio.SetInput(2, 10, false);
        for (std::size_t i = 0; i < Case.Steps.size(); ++i) {
            const Step& S = Case.Steps[i];
            if (S.Do == Step::Write) {
                P.TheBus.Write(S.Address, S.Size, S.Value);
            } else if (S.Do == Step::Read) {
                EXPECT_EQ(P.TheBus.Read(S.Address, S.Size), S.Value)
                    << Case.What << ", step " << i << ": " << model::Hex(S.Address) << " size " << S.Size;
            } else {
                EXPECT_EQ(P.Gpio.Pins(S.Address), S.Value)
                    << Case.What << ", step " << i << ": pins of port " << S.Address;
            }
        }
        EXPECT_TRUE(P.TheBus.Faults.empty()) << Case.What << ": " << P.TheBus.Faults.front();
        EXPECT_FALSE(P.Gpio.InputLevel(2, 10));
        EXPECT_TRUE(P.Gpio.InputLevel(2, 11));
    }
}

TEST(GpioModel, AddressesWithoutARegisterAreReported)
{
    for (const u32 Address : {FIO0 + 0x04, FIO1 + 0x0C, Fast + 0xA0, IO1 + 0x10, Legacy + 0x80}) {
        model::Peripherals P;
        EXPECT_EQ(P.TheBus.Read32(Address), 0U);
        ASSERT_EQ(P.TheBus.Faults.size(), 1U) << model::Hex(Address);
        EXPECT_NE(P.TheBus.Faults[0].find("unmodelled"), std::string::npos) << P.TheBus.Faults[0];
    }
}

struct Change {
    unsigned Port, Bit;
    bool High;
    bool operator==(const Change&) const = default;
};
void PrintTo(const Change& C, std::ostream* Out) { *Out << "P" << C.Port << "." << C.Bit << "=" << C.High; }

// Every pin that moves is told once, as the write or the switch happens; nothing else is.
TEST(GpioModel, EveryPinChangeIsToldAsItHappens)
{
    model::Peripherals P;
    std::vector<Change> Seen;
    P.Gpio.OnPinChange = [&Seen](unsigned Port, unsigned Bit, bool High) { Seen.push_back({Port, Bit, High}); };
    P.TheBus.Write32(FIO2 + DIR, 0x3);  // outputs at 0: both pins leave their input level 1
    P.TheBus.Write32(FIO2 + SET, 0x1);
    P.TheBus.Write32(FIO2 + SET, 0x1);   // no change
    P.TheBus.Write32(FIO2 + MASK, 0x2);
    P.TheBus.Write32(FIO2 + SET, 0x2);   // masked
    P.TheBus.Write32(FIO0 + DIR, 0x10);  // not driving: GPIOM is 0
    P.TheBus.Write32(IO0 + IODIR, 0x20);
    P.TheBus.Write32(SCS, 0x01);         // P0.4 to the fast set's 0, P0.5 back to its input
    P.TheBus.Write32(FIO2 + DIR, 0x0);   // P2.0 was 1 already; P2.1 returns to its input's 1
    EXPECT_EQ(Seen, (std::vector<Change>{{2, 0, false},
                                         {2, 1, false},
                                         {2, 0, true},
                                         {0, 5, false},
                                         {0, 4, false},
                                         {0, 5, true},
                                         {2, 1, true}}));
}

// The core's byte, halfword and word accesses reach the fast GPIO (in the address space below the
// RAM) with their size and lane; a word-register model still sees a byte store on every lane.
TEST(GpioOnTheBoard, CoreAccessesReachTheModelWithTheirSizeAndLane)
{
    using namespace armcode;
    emu::Machine M(emu::MachineOptions{});
    M.Board().Gpio.SetInput(2, 17, false);
    Program P(0x100);
    P.Load(r0, FIO2);
    P.Emit(Mov(r1, 0xFF));
    P.Emit(Str(r1, r0, DIR));
    P.Emit(Mov(r1, 0x5A));
    P.Emit(Strb(r1, r0, SET));
    P.Emit(Mov(r1, 0x3C));
    P.Emit(Strb(r1, r0, SET + 1));       // bits 8 to 15: inputs, only the output register takes them
    P.Emit(Strh(r1, r0, CLR));           // FIO2CLRL: clears 0x3C of 0x5A
    P.Emit(Ldrb(r2, r0, PIN));           // 0x42
    P.Emit(Ldrh(r3, r0, PIN + 2));       // FIO2PINU: inputs, P2.17 low
    P.Emit(Ldr(r4, r0, SET));            // 0x3C42
    P.Load(r5, IO1);
    P.Emit(Mov(r1, 0x01));
    P.Emit(Strb(r1, r5, IODIR));         // a byte store on every lane: IO1DIR = 0x01010101
    P.Emit(Ldr(r6, r5, IODIR));
    const u32 Done = P.Here();
    P.Emit(BranchToSelf);
    std::vector<std::uint8_t> Flash(emu::FlashSize, 0xFF);
    Place(Flash, P);
    M.ProgramFlash(Flash);
    M.Reset();
    M.SetRegister(15, 0x100);
    M.AddBreakpoint(Done);
    std::vector<std::string> Reports;
    M.OnReport = [&Reports](const std::string& Text) { Reports.push_back(Text); };
    ASSERT_EQ(M.Run(1000), emu::StopReason::Breakpoint);
    EXPECT_EQ(M.Register(r2), 0x42U);
    EXPECT_EQ(M.Register(r3), 0xFFFDU);
    EXPECT_EQ(M.Register(r4), 0x3C42U);
    EXPECT_EQ(M.Register(r6), 0x01010101U);
    EXPECT_EQ(M.Board().Gpio.Pins(2), 0xFFFDFF42U);
    EXPECT_TRUE(Reports.empty()) << Reports.front();
}

// Options: --pin repeatable (each pin once), --gpio-trace a flag.
TEST(GpioOptions, PinsAreTakenOnceEachAndBadOnesRefused)
{
    const auto Parsed =
        emu::ParseCommandLine({"a.elf", "--offline", "--pin", "P2.10=0", "--pin=P0.31=1", "--gpio-trace"});
    ASSERT_EQ(Parsed.What, emu::Command::Run) << Parsed.Error;
    EXPECT_EQ(Parsed.Options.Pins, (std::vector<emu::PinLevel>{{2, 10, false}, {0, 31, true}}));
    EXPECT_TRUE(Parsed.Options.GpioTrace);
    const std::pair<std::vector<std::string_view>, std::string_view> Refused[] = {
        {{"a.elf", "--offline", "--pin", "P5.0=0"}, "not a pin level"},
        {{"a.elf", "--offline", "--pin", "P2.32=0"}, "not a pin level"},
        {{"a.elf", "--offline", "--pin", "P2.1=2"}, "not a pin level"},
        {{"a.elf", "--offline", "--pin", "P2.1"}, "not a pin level"},
        {{"a.elf", "--offline", "--pin", "2.1=0"}, "not a pin level"},
        {{"a.elf", "--offline", "--pin", "P2.+1=0"}, "not a pin level"},
        {{"a.elf", "--offline", "--pin"}, "needs a value"},
        {{"a.elf", "--offline", "--pin", "P2.1=0", "--pin", "P2.1=1"}, "pin P2.1 given twice"},
        {{"a.elf", "--offline", "--gpio-trace=1"}, "takes no value"},
    };
    for (const auto& [Arguments, Reason] : Refused) {
        const auto Result = emu::ParseCommandLine(Arguments);
        EXPECT_EQ(Result.What, emu::Command::Fail) << Arguments.back();
        EXPECT_NE(Result.Error.find(Reason), std::string::npos) << Result.Error;
    }
}

// The emulator with a small image: P2.0 and P2.1 made outputs, P2.1 set to what P2.11 reads, then
// P2.0 toggled for ever, 102 instructions high and 103 low. Each change is one trace line with its
// virtual time, exact to the cycle of the 4 MHz oscillator: every high phase as long as the others,
// every low one too.
TEST(GpioTrace, EveryOutputChangeIsALineWithItsVirtualTime)
{
    using namespace armcode;
    Program P(imagewriter::ResetAt);
    P.Load(r0, FIO2);
    P.Emit(Mov(r1, 3));
    P.Emit(Str(r1, r0, DIR));
    P.Emit(Ldr(r2, r0, PIN));
    P.Emit(Lsr(r2, r2, 10));
    P.Emit(And(r2, r2, 2));
    P.Emit(Str(r2, r0, SET));
    P.Emit(Mov(r1, 1));
    const u32 Loop = P.Here();
    for (const u32 Register : {SET, CLR}) {
        P.Emit(Str(r1, r0, Register));
        P.Emit(Mov(r3, 50));
        const u32 Wait = P.Here();
        P.Emit(Subs(r3, r3, 1));
        P.BranchIfNotZeroTo(Wait);
    }
    P.BranchTo(Loop);
    const std::string Image = ::testing::TempDir() + "gpio-trace-" + std::to_string(getpid()) + ".elf";
    imagewriter::Board(P).Write(Image);

    constexpr unsigned long long NsPerCycle = 250;  // the 4 MHz oscillator
    for (const bool Low : {false, true}) {
        const std::string Command = std::string(LPC2378_EMU) + " '" + Image +
                                    "' --offline --gpio-trace --stop-after 0.005" + (Low ? " --pin P2.11=0" : "") +
                                    " 2>&1 >/dev/null";
        FILE* Out = popen(Command.c_str(), "r");
        ASSERT_NE(Out, nullptr);
        struct Line {
            unsigned long long Ns;
            unsigned Port, Bit, Level;
        };
        std::vector<Line> Lines;
        char Text[256];
        while (std::fgets(Text, sizeof Text, Out) != nullptr) {
            unsigned long long Seconds = 0, Fraction = 0;
            Line L{};
            char End = 0;
            const int Fields =
                std::sscanf(Text, "gpio %llu.%9llu P%u.%u %u%c", &Seconds, &Fraction, &L.Port, &L.Bit, &L.Level, &End);
            ASSERT_EQ(Fields, 6) << Text;
            ASSERT_EQ(End, '\n') << Text;
            L.Ns = Seconds * 1000000000ULL + Fraction;
            Lines.push_back(L);
        }
        ASSERT_EQ(pclose(Out), 0);
        ASSERT_GT(Lines.size(), 20U);
        // The direction write: both pins leave their input level at once.
        EXPECT_EQ(Lines[0].Bit, 0U);
        EXPECT_EQ(Lines[1].Bit, 1U);
        EXPECT_EQ(Lines[0].Ns, Lines[1].Ns);
        EXPECT_EQ(Lines[0].Level + Lines[1].Level, 0U);
        std::size_t First = 2;
        if (!Low) {
            EXPECT_EQ(Lines[2].Bit, 1U) << "P2.11 reads its default 1";
            EXPECT_EQ(Lines[2].Level, 1U);
            First = 3;
        }
        // Every high and every low phase takes the same time, each at least its instructions at
        // one cycle each.
        unsigned long long Phase[2] = {};
        for (std::size_t i = First; i < Lines.size(); ++i) {
            ASSERT_EQ(Lines[i].Port * 100 + Lines[i].Bit, 200U) << "line " << i;
            EXPECT_EQ(Lines[i].Level, (i - First + 1) % 2) << "line " << i;
            if (i > First) {
                const unsigned long long Took = Lines[i].Ns - Lines[i - 1].Ns;
                unsigned long long& Same = Phase[Lines[i].Level];
                Same = Same == 0 ? Took : Same;
                EXPECT_EQ(Took, Same) << "line " << i;
                EXPECT_GE(Took, (Lines[i].Level == 0 ? 102 : 103) * NsPerCycle) << "line " << i;
            }
        }
    }
    std::remove(Image.c_str());
}

struct PllCase {
    const char* What;
    u32 Clksrcsel;  // 0 the internal 4 MHz oscillator, 1 the main 12 MHz one
    u32 Pllcfg;     // MSEL | NSEL << 16 (M - 1, N - 1)
    u32 Pllcon;
    const char* Said;  // part of the report, or nothing said
};

TEST(PllRange, AConfigurationOutsideTheManualsRangesIsSaidOnceAndRuns)
{
    const PllCase Cases[] = {
        {"the images' 288 MHz", 1, 11, 1, nullptr},
        {"550 MHz, the top", 1, 0x000B0000 | 274, 1, nullptr},  // M 275, N 12
        {"600 MHz", 1, 24, 1, "Fcco 600 MHz"},
        {"48 MHz", 0, 5, 1, "Fcco 48 MHz"},
        {"N 33", 1, 0x00200000 | 399, 1, "N 33 (1 to 32)"},
        {"M 600", 1, 0x001F0000 | 599, 1, "M 600 (6 to 512)"},
        {"disabled", 1, 24, 0, nullptr},
    };
    for (const PllCase& Case : Cases) {
        model::Peripherals P;
        std::vector<std::string> Said;
        P.Scb.OnPllOutOfRange = [&Said](const std::string& Text) { Said.push_back(Text); };
        const auto Feed = [&P] {
            P.TheBus.Write32(0xE01FC08C, 0xAA);
            P.TheBus.Write32(0xE01FC08C, 0x55);
        };
        P.TheBus.Write32(SCS, 0x20);
        for (int Reads = 0; Reads < 10 && (P.TheBus.Read32(SCS) & 0x40) == 0; ++Reads) {
        }
        P.TheBus.Write32(0xE01FC10C, Case.Clksrcsel);
        P.TheBus.Write32(0xE01FC084, Case.Pllcfg);
        Feed();
        P.TheBus.Write32(0xE01FC080, Case.Pllcon);
        Feed();
        Feed();  // once a run
        if (Case.Said == nullptr) {
            EXPECT_TRUE(Said.empty()) << Case.What << ": " << Said.front();
            continue;
        }
        ASSERT_EQ(Said.size(), 1U) << Case.What;
        EXPECT_NE(Said[0].find(Case.Said), std::string::npos) << Said[0];
        EXPECT_NE(Said[0].find("runs as configured"), std::string::npos) << Said[0];
        // And it does: connected, the CPU runs from Fcco / (CCLKCFG + 1) whatever it is.
        for (int Reads = 0; Reads < 10 && (P.TheBus.Read32(0xE01FC088) & (1U << 26)) == 0; ++Reads) {
        }
        P.TheBus.Write32(0xE01FC104, 9);
        P.TheBus.Write32(0xE01FC080, 3);
        Feed();
        EXPECT_EQ(P.Scb.CpuClockHz(), P.Scb.FccoHz() / 10) << Case.What;
    }
}

}  // namespace
