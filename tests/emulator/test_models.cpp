// What the emulator needs of the register models beyond the driver tests: timers that jump from
// match to match exactly as they would count cycle by cycle, UART frame times, the EMAC's filter,
// padding and check sequence, the VIC with nothing to deliver, and the clock tree.
#include <gtest/gtest.h>

#include <vector>

#include "emulator/models/peripherals.h"

namespace {

using model::u32;
using model::u64;

// The timer as the user manual describes it, one peripheral clock cycle at a time.
struct CycleTimer {
    u32 TC = 0, PC = 0, PR = 0, MCR = 0, IR = 0;
    u32 MR[4]{};
    bool Counting = true;
    bool Acted = false;  // the last cycle took a match action
    void Cycle()
    {
        Acted = false;
        if (!Counting) {
            return;
        }
        if (PC != PR) {
            ++PC;
            return;
        }
        PC = 0;
        bool Reset = false, Stop = false;
        for (int m = 0; m < 4; ++m) {
            const u32 Action = (MCR >> (3 * m)) & 7;
            if (Action != 0 && TC == MR[m]) {
                Acted = true;
                IR |= (Action & 1) << m;
                Reset = Reset || (Action & 2) != 0;
                Stop = Stop || (Action & 4) != 0;
            }
        }
        TC = Reset ? 0 : TC + 1;
        Counting = !Stop;
    }
};

struct TimerCase {
    u32 PR, MCR, MR0, MR1, StartTC;
    std::vector<u64> Spans;  // cycles advanced at once, one after the other
};

TEST(TimerModel, JumpsFromMatchToMatchAsItWouldCountCycleByCycle)
{
    const TimerCase Cases[] = {
        {0, 0x3, 57599, 0, 0, {57599, 1, 57600 * 3 + 17}},        // the board's tick
        {2, 0x3, 6, 0, 0, {1, 2, 3, 20, 100}},                      // prescaler, short period
        {0, 0x1 | 0x8 | 0x10, 10, 20, 0, {15, 15, 100}},            // MR0 interrupt, MR1 interrupt and reset
        {4, 0x1 | 0x4 << 3, 3, 9, 0, {7, 33, 1000}},                // MR1 stops the counter
        {0, 0x1, 5, 0, 0xFFFFFFF0U, {40}},                          // wraps through 2^32 to meet MR0
        {0, 0x0, 0, 0, 0, {1000}},                                  // no action: plain counting
    };
    for (const TimerCase& Case : Cases) {
        model::TimerModel Jumping;
        CycleTimer Reference;
        Jumping.Write32(0x0C, Case.PR);
        Jumping.Write32(0x14, Case.MCR);
        Jumping.Write32(0x18, Case.MR0);
        Jumping.Write32(0x1C, Case.MR1);
        Jumping.Write32(0x08, Case.StartTC);
        Jumping.Write32(0x04, 1);
        Reference.PR = Case.PR;
        Reference.MCR = Case.MCR;
        Reference.MR[0] = Case.MR0;
        Reference.MR[1] = Case.MR1;
        Reference.TC = Case.StartTC;
        for (u64 Span : Case.Spans) {
            // To each event the model announces and over it, one cycle short first: the interrupt
            // flag must rise exactly there.
            u64 Left = Span;
            while (Left > 0) {
                const u64 ToEvent = Jumping.CyclesToNextEvent();
                const u64 Step = std::min(Left, ToEvent == model::NoEvent ? Left : ToEvent);
                Jumping.Advance(Step - 1);
                for (u64 i = 0; i + 1 < Step; ++i) {
                    Reference.Cycle();
                }
                EXPECT_EQ(Jumping.Read32(0x00), Reference.IR) << "no event before the one announced";
                Jumping.Advance(1);
                Reference.Cycle();
                EXPECT_EQ(Reference.Acted, Step == ToEvent) << "the event comes when announced";
                Left -= Step;
            }
            EXPECT_EQ(Jumping.Read32(0x08), Reference.TC) << "TC, PR " << Case.PR << " MCR " << Case.MCR;
            EXPECT_EQ(Jumping.Read32(0x10), Reference.PC) << "PC";
            EXPECT_EQ(Jumping.Read32(0x00), Reference.IR) << "IR";
            EXPECT_EQ(Jumping.Read32(0x04) & 1, Reference.Counting ? 1U : 0U) << "TCR";
            Jumping.Write32(0x00, 0xF);
            Reference.IR = 0;
        }
    }
}

TEST(TimerModel, FullWrapReturnsToTheSameCount)
{
    model::TimerModel T;
    T.Write32(0x08, 12345);
    T.Write32(0x04, 1);
    T.Advance(0x100000000ULL);
    EXPECT_EQ(T.Read32(0x08), 12345U);
    EXPECT_EQ(T.CyclesToNextEvent(), model::NoEvent);
}

struct FrameTimeCase {
    u32 LCR, DLL, FDR;
    u64 Cycles;
};

TEST(UartModel, FrameTimeFollowsLineControlDivisorAndFraction)
{
    const FrameTimeCase Cases[] = {
        {0x03, 78, 0x10, 16 * 78 * 10},          // 8N1, the console: 9615 baud from 12 MHz
        {0x1B, 78, 0x10, 16 * 78 * 11},          // 8E1: a parity bit
        {0x07, 1, 0x10, 16 * 1 * 11},            // 8N2
        {0x00, 10, 0x10, 16 * 10 * 7},           // 5N1
        {0x03, 4, 0xC1, 16 * 4 * 10 * 13 / 12},  // fractional divider: MULVAL 12, DIVADDVAL 1
    };
    for (const FrameTimeCase& Case : Cases) {
        model::UartModel U;
        U.Write32(0x0C, 0x80);
        U.Write32(0x00, Case.DLL);
        U.Write32(0x04, 0);
        U.Write32(0x0C, Case.LCR);
        U.Write32(0x28, Case.FDR);
        EXPECT_EQ(U.CyclesPerByte(), Case.Cycles) << "LCR " << Case.LCR << " FDR " << Case.FDR;
        U.Write32(0x00, 'x');
        U.Advance(Case.Cycles - 1);
        EXPECT_EQ(U.Line, "");
        U.Advance(1);
        EXPECT_EQ(U.Line, "x");
        // A clocked host that steps from event to event lands on the end of the frame.
        U.Write32(0x00, 'y');
        u64 Passed = 0;
        while (U.Line == "x" && Passed <= Case.Cycles) {
            const u64 Step = U.CyclesToNextEvent();
            ASSERT_NE(Step, model::NoEvent);
            U.Advance(Step);
            Passed += Step;
        }
        EXPECT_EQ(Passed, Case.Cycles) << "LCR " << Case.LCR << " FDR " << Case.FDR;
    }
}

// Enabling the transmit-empty interrupt with the FIFO empty raises it at once, unless the delay
// after the FIFO ran empty still runs: then it comes at the delay's end.
TEST(UartModel, EnablingTheTransmitEmptyInterruptWaitsOnlyForARunningDelay)
{
    model::UartModel U;
    U.Write32(0x0C, 0x83);
    U.Write32(0x00, 1);  // DLL: a bit is 16 cycles
    U.Write32(0x0C, 0x03);
    U.Write32(0x00, 'a');
    ASSERT_EQ(U.ThreDelayCycles(), 9U * 16);
    U.Advance(100);
    U.Write32(0x04, 2);
    EXPECT_FALSE(U.InterruptLine()) << "the delay runs";
    U.Advance(9 * 16 - 101);
    EXPECT_FALSE(U.InterruptLine());
    U.Advance(1);
    EXPECT_TRUE(U.InterruptLine()) << "at the delay's end";
    EXPECT_EQ(U.Read32(0x08) & 0x0F, 0x02U) << "IIR: transmit holding register empty";
    EXPECT_FALSE(U.InterruptLine()) << "cleared by the IIR read";
    U.Write32(0x04, 0);
    U.Write32(0x04, 2);
    EXPECT_TRUE(U.InterruptLine()) << "no delay runs: at once";
}

TEST(UartModel, InstantLineSendsAtTheWrite)
{
    model::UartModel U;
    U.Instant = true;
    U.Write32(0x04, 2);
    U.Write32(0x00, 'a');
    U.Write32(0x00, 'b');
    EXPECT_EQ(U.Line, "ab");
    EXPECT_TRUE(U.InterruptLine()) << "transmit holding register empty";
    EXPECT_EQ(U.CyclesToNextEvent(), model::NoEvent);
}

class EmacModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two receive and two transmit descriptors at the bottom of the Ethernet RAM.
        Ram.SetWord(0x7FE00000, 0x7FE00100);
        Ram.SetWord(0x7FE00004, 0x800005FF);
        Ram.SetWord(0x7FE00008, 0x7FE00800);
        Ram.SetWord(0x7FE0000C, 0x800005FF);
        Emac.Write32(0x108, 0x7FE00000);
        Emac.Write32(0x10C, 0x7FE00010);
        Emac.Write32(0x110, 1);
        Ram.SetWord(0x7FE00020, 0x7FE01000);
        Emac.Write32(0x11C, 0x7FE00020);
        Emac.Write32(0x120, 0x7FE00030);
        Emac.Write32(0x124, 1);
        Emac.Write32(0x000, 1);      // MAC1: receive
        Emac.Write32(0x004, 0x30);   // MAC2: CRC and pad
        Emac.Write32(0x040, 0x1408);  // 08-14-16-22-28-2D
        Emac.Write32(0x044, 0x2216);
        Emac.Write32(0x048, 0x2D28);
        Emac.Write32(0x100, 0x243);  // receive, transmit, RMII, runt frames passed
    }
    model::FrameBytes To(std::vector<std::uint8_t> Destination, std::size_t Size = 60)
    {
        model::FrameBytes Frame(Size, 0x11);
        std::copy(Destination.begin(), Destination.end(), Frame.begin());
        return Frame;
    }
    model::EthernetRamModel Ram;
    model::EmacModel Emac{Ram};
};

struct FilterCase {
    u32 RxFilterCtrl;
    std::vector<std::uint8_t> Destination;
    bool Taken;
};

TEST_F(EmacModelTest, ReceiveFilterTakesWhatItsControlSays)
{
    const std::vector<std::uint8_t> Station = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
    const std::vector<std::uint8_t> Other = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
    const std::vector<std::uint8_t> Broadcast(6, 0xFF);
    const std::vector<std::uint8_t> Multicast = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    const FilterCase Cases[] = {
        {0x23, Station, true},    {0x23, Other, true},      {0x23, Broadcast, true}, {0x23, Multicast, false},
        {0x20, Station, true},    {0x20, Other, false},     {0x20, Broadcast, false}, {0x04, Multicast, true},
        {0x00, Station, false},
    };
    for (const FilterCase& Case : Cases) {
        Emac.Write32(0x200, Case.RxFilterCtrl);
        Emac.Write32(0x118, Emac.Read32(0x114));  // the ring empty again
        EXPECT_EQ(Emac.Receive(To(Case.Destination)), Case.Taken)
            << "filter " << Case.RxFilterCtrl << " destination " << int{Case.Destination[0]};
    }
}

TEST_F(EmacModelTest, ReceivedFrameCarriesItsCheckSequenceAndSize)
{
    Emac.Write32(0x200, 0x23);
    const std::uint8_t Check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(model::FrameCheckSequence(Check, sizeof Check), 0xCBF43926U) << "the IEEE 802.3 check value";

    const model::FrameBytes Frame = To({0x08, 0x14, 0x16, 0x22, 0x28, 0x2D}, 60);
    ASSERT_TRUE(Emac.Receive(Frame));
    const u32 Fcs = model::FrameCheckSequence(Frame.data(), Frame.size());
    EXPECT_EQ(Ram.Word(0x7FE00100 + 60), Fcs) << "the check sequence follows the data, low byte first";
    EXPECT_EQ(Ram.Word(0x7FE00010) & 0x7FF, 63U) << "size field: bytes with the check sequence, minus 1";
    EXPECT_NE(Ram.Word(0x7FE00010) & 0x40000000, 0U) << "last fragment";
    EXPECT_EQ(Emac.Read32(0x114), 1U);

    Emac.Write32(0x118, 1);
    Emac.Write32(0x100, 0x203);  // runt frames no longer passed
    EXPECT_FALSE(Emac.Receive(To({0x08, 0x14, 0x16, 0x22, 0x28, 0x2D}, 59)));
    EXPECT_FALSE(Emac.Receive(To({0x08, 0x14, 0x16, 0x22, 0x28, 0x2D}, 1533)))
        << "longer than MAXF with its check sequence";
    EXPECT_TRUE(Emac.Receive(To({0x08, 0x14, 0x16, 0x22, 0x28, 0x2D}, 1532)));
}

struct PadCase {
    u32 MAC2;
    u32 Control;  // besides the size
    std::size_t Size, Sent;
};

TEST_F(EmacModelTest, ShortFramesArePaddedAsMac2OrTheDescriptorSays)
{
    const PadCase Cases[] = {
        {0x30, 0x40000000, 42, 60},                // MAC2 pads
        {0x30, 0x40000000, 64, 64},                // nothing to pad
        {0x10, 0x40000000, 42, 42},                // MAC2 without padding
        {0x10, 0x40000000 | 0x34000000, 42, 60},   // the descriptor overrides: pad and CRC
    };
    for (const PadCase& Case : Cases) {
        Emac.Sent.clear();
        Emac.Write32(0x004, Case.MAC2);
        for (u32 i = 0; i < Case.Size; i += 4) {
            Ram.SetWord(0x7FE01000 + i, 0xA5A5A5A5);
        }
        Ram.SetWord(0x7FE00024, Case.Control | static_cast<u32>(Case.Size - 1));
        const u32 Produce = (Emac.Read32(0x128) + 1) % 2;
        Ram.SetWord(0x7FE00020 + 8 * Emac.Read32(0x128), 0x7FE01000);
        Ram.SetWord(0x7FE00024 + 8 * Emac.Read32(0x128), Case.Control | static_cast<u32>(Case.Size - 1));
        Emac.Write32(0x128, Produce);
        ASSERT_EQ(Emac.Sent.size(), 1U);
        EXPECT_EQ(Emac.Sent[0].size(), Case.Sent) << "MAC2 " << Case.MAC2 << " control " << Case.Control;
        EXPECT_EQ(Emac.Sent[0].back(), Case.Sent > Case.Size ? 0 : 0xA5) << "padding is zero";
    }
}

// A walk the DMA refuses ends at once and says why: a produce index beyond the ring stops the
// transmitter until a transmit reset; a frame longer than the Ethernet RAM is dropped, and the
// next one goes out.
TEST_F(EmacModelTest, RefusedTransmitWalksEndAndSayWhy)
{
    Ram.SetWord(0x7FE00024, 0x4000003B);  // descriptor 0: a 60-byte frame
    Emac.Write32(0x128, 5);
    ASSERT_EQ(Emac.DmaFaults.size(), 1U);
    EXPECT_FALSE(Emac.DmaFaults[0].StopsBoard);
    EXPECT_EQ(Emac.DmaFaults[0].Text, "transmit produce index 5 is beyond the ring of 2 descriptors: the transmitter stops");
    EXPECT_EQ(Emac.Read32(0x104) & 2, 0U) << "the transmitter shows inactive";
    Emac.Write32(0x128, 1);
    EXPECT_TRUE(Emac.Sent.empty()) << "stopped until a reset";
    Emac.Write32(0x100, 0x243 | 0x10);  // transmit reset
    EXPECT_EQ(Emac.Read32(0x104) & 2, 2U);
    Emac.Write32(0x128, 1);
    EXPECT_EQ(Emac.Sent.size(), 1U) << "descriptor 0 goes out";

    // Eleven descriptors: nine fragments of 2048 bytes on one buffer, then a 60-byte frame.
    Emac.Sent.clear();
    Emac.DmaFaults.clear();
    Emac.Write32(0x100, 0x243 | 0x08);  // register reset: the indices to 0
    Emac.Write32(0x11C, 0x7FE00100);
    Emac.Write32(0x124, 10);
    for (u32 i = 0; i < 10; ++i) {
        Ram.SetWord(0x7FE00100 + 8 * i, 0x7FE01000);
        Ram.SetWord(0x7FE00104 + 8 * i, i < 8 ? 0x7FF : i == 8 ? 0x400007FF : 0x4000003B);
    }
    Emac.Write32(0x128, 9);
    EXPECT_TRUE(Emac.Sent.empty());
    ASSERT_EQ(Emac.DmaFaults.size(), 1U);
    EXPECT_EQ(Emac.DmaFaults[0].Text, "transmit frame longer than 16384 bytes: dropped");
    Emac.Write32(0x128, 10);
    ASSERT_EQ(Emac.Sent.size(), 1U);
    EXPECT_EQ(Emac.Sent[0].size(), 60U);
}

// With nothing pending, VICVectAddr gives what it holds: 0 after the start-up code wrote 0, the
// handler's address while one is being served; a write with nothing in service is harmless.
TEST(VicModel, NothingPendingGivesWhatTheRegisterHolds)
{
    model::VicModel Vic;
    Vic.Write32(0xF00, 0);
    EXPECT_EQ(Vic.Acknowledge(), 0U);
    Vic.Write32(0x118, 0x1234);  // VICVectAddr6
    Vic.Write32(0x010, 1U << 6);
    Vic.SetSource(6, true);
    EXPECT_EQ(Vic.Acknowledge(), 0x1234U);
    EXPECT_FALSE(Vic.IrqPending()) << "its priority is in service";
    Vic.SetSource(6, false);
    Vic.Write32(0xF00, 0);
    EXPECT_EQ(Vic.EndOfInterrupts, 1U);
    EXPECT_EQ(Vic.Acknowledge(), 0U) << "nothing pending after the end of interrupt";
    Vic.Write32(0xF00, 0);
    EXPECT_EQ(Vic.EndOfInterrupts, 1U) << "no interrupt in service to end";
    Vic.SetSource(6, true);
    EXPECT_TRUE(Vic.IrqPending());
}

// Every model sets its request line at the change itself, with nobody polling it: the VIC's IRQ
// output rises with the source and falls with the access that clears it. A model whose entry
// forgot its line leaves the output where it was.
TEST(InterruptLines, EachModelMovesTheVicOutputAtTheChange)
{
    struct Case {
        const char* Name;
        u32 Channel;
        void (*Raise)(model::Peripherals& P);
        void (*Clear)(model::Peripherals& P);
    };
    constexpr u32 Uart = model::UartModel::Base, Timer = model::Peripherals::Timer0Base, Emac = model::EmacModel::Base;
    const Case Cases[] = {
        {"UART0 byte received, RBR read", model::Peripherals::Uart0Channel,
         [](model::Peripherals& P) {
             P.TheBus.Write32(Uart + 0x04, 1);  // IER: receive data available
             P.Uart0.Receive(0x41);
         },
         [](model::Peripherals& P) { P.TheBus.Read32(Uart + 0x00); }},
        {"Timer0 match, IR written", model::Peripherals::Timer0Channel,
         [](model::Peripherals& P) {
             P.TheBus.Write32(Timer + 0x18, 3);  // MR0
             P.TheBus.Write32(Timer + 0x14, 1);  // MCR: interrupt on MR0
             P.TheBus.Write32(Timer + 0x04, 1);  // TCR: count
             P.AdvanceTo(4 * 8);
         },
         [](model::Peripherals& P) { P.TheBus.Write32(Timer + 0x00, 1); }},
        {"EMAC IntSet, IntClear", model::EmacModel::VicChannel,
         [](model::Peripherals& P) {
             P.TheBus.Write32(Emac + 0xFE4, 0x08);
             P.TheBus.Write32(Emac + 0xFEC, 0x08);
         },
         [](model::Peripherals& P) { P.TheBus.Write32(Emac + 0xFE8, 0x08); }},
    };
    for (const Case& C : Cases) {
        model::Peripherals P;
        P.TheBus.Logging = false;
        std::vector<bool> Heard;
        P.Vic.IrqOutput.OnChange = [&Heard](bool Level) { Heard.push_back(Level); };
        P.TheBus.Write32(model::VicModel::Base + 0x010, 1U << C.Channel);
        C.Raise(P);
        EXPECT_EQ(Heard, std::vector<bool>{true}) << C.Name;
        C.Clear(P);
        EXPECT_EQ(Heard, (std::vector<bool>{true, false})) << C.Name;
    }
}

// A clock tree write is told before it takes effect and after: the models can be brought up to
// the write on the old clocks.
TEST(InterruptLines, ClockTreeWritesAreToldBeforeAndAfter)
{
    model::Peripherals P;
    std::vector<u32> SeenHz;
    P.Scb.ClocksChanging = [&] { SeenHz.push_back(P.Scb.PeripheralClockHz(model::SystemControlModel::PclkTimer0)); };
    P.Scb.ClocksChanged = [&] { SeenHz.push_back(P.Scb.PeripheralClockHz(model::SystemControlModel::PclkTimer0)); };
    P.TheBus.Write32(model::SystemControlModel::Base + 0x1A8, 1U << 2);  // PCLKSEL0: Timer0 at CCLK
    const u32 Cpu = P.Scb.CpuClockHz();
    EXPECT_EQ(SeenHz, (std::vector<u32>{Cpu / 4, Cpu}));
}

// Each clocked model counts its own peripheral clock: CPU clock / 4 by default, / 1 for Timer1
// with PCLKSEL0 bits 5:4 = 01; events come back as CPU cycles.
TEST(PeripheralClocks, EachModelCountsItsOwnDividedClock)
{
    model::Peripherals P;
    P.Scb.PCLKSEL0 = 1U << 4;
    for (model::TimerModel* T : {&P.Timer0, &P.Timer1}) {
        T->Write32(0x18, 9);
        T->Write32(0x14, 1);
        T->Write32(0x04, 1);
    }
    EXPECT_EQ(P.NextEventCycle(), 10U) << "Timer1 matches after 10 CPU cycles";
    P.AdvanceTo(10);
    EXPECT_EQ(P.Timer1.IR, 1U);
    EXPECT_EQ(P.Timer0.IR, 0U);
    EXPECT_EQ(P.Timer0.TC, 2U) << "10 CPU cycles are 2 whole cycles of CPU clock / 4";
    EXPECT_EQ(P.NextEventCycleAt(model::Peripherals::Timer0Base), 40U);
    P.AdvanceTo(39);
    EXPECT_EQ(P.Timer0.IR, 0U);
    P.AdvanceModelAt(model::Peripherals::Timer0Base + 8, 40);
    EXPECT_EQ(P.Timer0.IR, 1U);
}

}  // namespace
