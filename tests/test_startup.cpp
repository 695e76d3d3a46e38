// Reset clock set-up, SysInit, HardwareInit and the two timer interrupts against the models of
// the system control block, the VIC and the timers.
#include <gtest/gtest.h>

#include <vector>

#include "app/echoapp.h"
#include "drivers/board.h"
#include "drivers/regaccess.h"
#include "net/ipservice.h"
#include "startup/lpc2300.h"
#include "startup/system.h"
#include "sys/systime.h"
#include "emulator/models/board.h"

namespace {

using model::Access;

// W and Wait build expected log entries, field for field, so a whole run can be compared with the
// bus log in one step. A busy-wait has no address, so its entry carries 0 there and the iteration
// count as its value.
Access W(ULONG Address, ULONG Value) { return {Access::Write, Address, Value}; }
Access Wait(ULONG Iterations) { return {Access::Delay, 0, Iterations}; }

// Writes and busy-waits of the log, in order (reads left out: the polls are checked on their own).
std::vector<Access> WritesAndWaits(const model::Board& B)
{
    std::vector<Access> Result;
    for (const Access& A : B.TheBus.Log) {
        if (A.Type != Access::Read) {
            Result.push_back(A);
        }
    }
    return Result;
}

// Returns the log index of the first matching write, or the log's length if there is none. Callers
// use it as the end of a counting loop, so a missing write makes them count over the full log
// instead of indexing outside it.
std::size_t FirstWrite(const model::Board& B, ULONG Address, ULONG Value)
{
    const auto& Log = B.TheBus.Log;
    for (std::size_t i = 0; i < Log.size(); ++i) {
        if (Log[i].Type == Access::Write && Log[i].Address == Address && Log[i].Value == Value) {
            return i;
        }
    }
    return Log.size();
}

TEST(ResetClockSetup, WritesEveryRegisterInOrderAndEndsAt48MHzWith12MHzPeripherals)
{
    model::Board B;
    ResetClockSetup();

    // The comparison is exact, so an extra, missing or swapped write fails. The order matters:
    // PLLCFG and PLLCON take effect only after the 0xAA, 0x55 feed, and the dividers are set
    // before PLLCON 3 connects the PLL, so the core isn't clocked at the undivided rate.
    const std::vector<Access> Expected = {
        W(0xE01FC1A0, 0x20),                                            // SCS
        W(0xE01FC10C, 1),                                               // CLKSRCSEL
        W(0xE01FC084, 0x0B), W(0xE01FC08C, 0xAA), W(0xE01FC08C, 0x55),  // PLLCFG, feed
        W(0xE01FC080, 1), W(0xE01FC08C, 0xAA), W(0xE01FC08C, 0x55),     // PLLCON enable, feed
        W(0xE01FC104, 5), W(0xE01FC108, 5),                             // CCLKCFG, USBCLKCFG
        W(0xE01FC1A8, 0), W(0xE01FC1AC, 0),                             // PCLKSEL0, PCLKSEL1
        W(0xE01FC080, 3), W(0xE01FC08C, 0xAA), W(0xE01FC08C, 0x55),     // PLLCON connect, feed
        W(0xE01FC0C4, 0x04280FDE),                                      // PCONP
        W(0xE01FC004, 4), W(0xE01FC000, 2),                             // MAMTIM, MAMCR
        W(0xE01FC0C4, 0x04280FDE),                                      // PCONP |= EMC (already on)
        W(0xFFE08000, 1), W(0xFFE08008, 0),                             // EMCControl, EMCConfig
        W(0xE002C018, 0x5555), W(0xE002C020, 0x55555555), W(0xE002C024, 0x50090000),
        Wait(1200000),
        W(0xFFE08200, 0), W(0xFFE08204, 2), W(0xFFE08208, 2), W(0xFFE0820C, 0x1F),
        W(0xFFE08210, 0x1F), W(0xFFE08214, 0x1F), W(0xFFE08218, 0xF),
        Wait(120000),
        W(0xFFE08080, 0),  // EMCStaticExtendedWait
    };
    EXPECT_EQ(WritesAndWaits(B), Expected);

    // The list above leaves out reads, so this flag is what covers the wait before the connect.
    EXPECT_FALSE(B.Scb.ConnectedTooEarly);
    // PLLCFG 0x0B means M = 12 and N = 1, so a 12 MHz input gives 2 * 12 * 12 = 288 MHz. CCLKCFG 5
    // divides by 6, which gives the 48 MHz checked next.
    EXPECT_EQ(B.Scb.FccoHz(), 288000000ULL);
    EXPECT_EQ(B.Scb.CpuClockHz(), 48000000U);
    // A PCLKSEL field of 0 selects the CPU clock divided by 4: 48 / 4 = 12 MHz.
    for (unsigned Peripheral = 0; Peripheral < 32; ++Peripheral) {
        EXPECT_EQ(B.Scb.PeripheralClockHz(Peripheral), 12000000U) << "peripheral " << Peripheral;
    }
    EXPECT_TRUE(B.TheBus.Faults.empty());
}

TEST(ResetClockSetup, WaitsForTheOscillatorBeforeSelectingIt)
{
    model::Board B;
    B.Scb.OscillatorStartReads = 6;
    ResetClockSetup();

    unsigned ScsReads = 0;
    for (std::size_t i = 0; i < FirstWrite(B, 0xE01FC10C, 1); ++i) {
        const Access& A = B.TheBus.Log[i];
        ScsReads += A.Type == Access::Read && A.Address == 0xE01FC1A0;
    }
    // Equality catches both a poll that gives up early and SCS reads beyond the sixth before the
    // clock source is switched.
    EXPECT_EQ(ScsReads, 6U);
}

// The PLL is connected only once it has locked and MSEL/NSEL read back, whichever comes last.
struct PllCase {
    unsigned LockReads;
    unsigned ReadbackReads;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of PllCase.
// A failing case then prints as "lock 2 readback 5" instead of raw bytes.
void PrintTo(const PllCase& C, std::ostream* Out)
{
    *Out << "lock " << C.LockReads << " readback " << C.ReadbackReads;
}
class PllWait : public ::testing::TestWithParam<PllCase> {};

TEST_P(PllWait, ConnectsOnlyAfterLockAndConfigurationReadBack)
{
    model::Board B;
    B.Scb.LockReads = GetParam().LockReads;
    B.Scb.ConfigReadbackReads = GetParam().ReadbackReads;
    ResetClockSetup();

    EXPECT_FALSE(B.Scb.ConnectedTooEarly);
    EXPECT_TRUE(B.Scb.PllConnected());
    EXPECT_EQ(B.Scb.CpuClockHz(), 48000000U);
    unsigned PllStatReads = 0;
    // The CCLKCFG write is the first one after the PLL is enabled and fed, so the PLLSTAT polling
    // has to fall before it.
    for (std::size_t i = 0; i < FirstWrite(B, 0xE01FC104, 5); ++i) {
        const Access& A = B.TheBus.Log[i];
        PllStatReads += A.Type == Access::Read && A.Address == 0xE01FC088;
    }
    // A lower bound, since extra polls do no harm: the case {2, 5} needs at least 7 reads.
    EXPECT_GE(PllStatReads, GetParam().LockReads + GetParam().ReadbackReads);
}

INSTANTIATE_TEST_SUITE_P(Timing, PllWait,
                         ::testing::Values(PllCase{1, 0}, PllCase{8, 0}, PllCase{2, 5}, PllCase{1, 20}));

TEST(SysInit, LeavesEveryVicChannelDisabledIrqWithoutHandlerAtPriority15)
{
    model::Board B;
    // Done before SysInit, so that the state checked at the end has to come from its own writes.
    B.Vic.Scramble();
    SysInit();

    // MEMMAP comes first, then all channels are disabled through the clear register. Only after
    // that are the vectors zeroed, so no enabled channel is left pointing at address 0.
    std::vector<Access> Expected = {W(0xE01FC040, 1), W(0xFFFFF014, 0xFFFFFFFF), W(0xFFFFFF00, 0),
                                    W(0xFFFFF00C, 0)};
    for (ULONG Channel = 0; Channel < 32; ++Channel) {
        // Address and priority are written in pairs, channel by channel: channel 5 uses
        // 0xFFFFF114, then 0xFFFFF214. Priority 15 is the lowest.
        Expected.push_back(W(0xFFFFF100 + 4 * Channel, 0));
        Expected.push_back(W(0xFFFFF200 + 4 * Channel, 15));
    }
    EXPECT_EQ(WritesAndWaits(B), Expected);

    EXPECT_EQ(B.Vic.IntEnable, 0U);
    EXPECT_EQ(B.Vic.IntSelect, 0U);
    for (ULONG Channel = 0; Channel < 32; ++Channel) {
        EXPECT_EQ(B.Vic.VectAddr[Channel], 0U);
        EXPECT_EQ(B.Vic.VectPriority[Channel], 15U);
    }
    EXPECT_EQ(B.Scb.MEMMAP, 1U);
}

// The handlers' acknowledgements matter as much as their work: a missing T1IR or VICVectAddr
// write leaves the next interrupt stuck or never taken, so these run many periods.
TEST(Timer1, HardwareInitStartsTimer1AtChannel5AndItsCounterWrapsAt500)
{
    model::Board B;
    SysInit();
    // Drops SysInit's writes, so the comparison starts at HardwareInit's first one.
    B.TheBus.Log.clear();
    HardwareInit();

    // The timer counts 0 to 57599, so a period is 57600 cycles, or 4.8 ms at 12 MHz. T1MCR 3
    // interrupts and resets on the match. Channel 5 gives the vector address 0xFFFFF100 + 4 * 5
    // and the enable bit 1 << 5 = 0x20.
    const std::vector<Access> Expected = {
        W(0xE002C028, 0),                                                 // PINSEL10
        W(0xE0008018, 57599), W(0xE0008014, 3), W(0xE0008004, 1),         // T1MR0, T1MCR, T1TCR
        W(0xFFFFF114, BusHandlerAddress(T1_IRQHandler)), W(0xFFFFF214, 15),
        W(0xFFFFF010, 0x20),                                              // VICIntEnable
    };
    const std::vector<Access> Written = WritesAndWaits(B);
    // Only the start of the log is compared, so HardwareInit may write more afterwards. The
    // assertion keeps the iterator range below within the vector.
    ASSERT_GE(Written.size(), Expected.size());
    EXPECT_EQ(std::vector<Access>(Written.begin(), Written.begin() + static_cast<long>(Expected.size())), Expected);

    SoftwareInit();
    B.TheBus.Logging = false;
    B.Run(57600 - 1);
    EXPECT_EQ(B.InterruptsTaken, 0U) << "one match every 57600 cycles";
    // The one cycle completes the first period and 498 more follow, which makes 499 interrupts.
    // The next period brings the 500th, where the counter returns to 0.
    B.Run(1 + 498 * 57600);
    EXPECT_EQ(GetIRQCallCounter(), 499U);
    B.Run(57600);
    EXPECT_EQ(GetIRQCallCounter(), 0U);
    EXPECT_EQ(B.InterruptsTaken, 500U);
    EXPECT_EQ(B.Vic.EndOfInterrupts, 500U);
    EXPECT_TRUE(B.CpuFaults.empty());
}

// Global because the callback is a plain function; each use must reset it first.
int Rung = 0;
void Ring(void*) { ++Rung; }

TEST(Timer0, InitTimerServiceStartsTheTickAtChannel4AndEachMatchIsOneTick)
{
    model::Board B;
    SysInit();
    // Clears the timer table and the tick count, so the timer attached below is due at tick 250.
    InitSysTime();
    B.TheBus.Log.clear();
    InitTimerService();

    const std::vector<Access> Expected = {
        W(0xE0004018, 57599), W(0xE0004014, 3), W(0xE0004004, 1),  // T0MR0, T0MCR, T0TCR
        W(0xFFFFF110, BusHandlerAddress(IPTimerIQRHandler)), W(0xFFFFF210, 15),
        W(0xFFFFF010, 0x10),  // VICIntEnable
    };
    EXPECT_EQ(WritesAndWaits(B), Expected);

    Rung = 0;
    ASSERT_NE(AttachTimer(250, Ring, nullptr), nullptr);
    B.TheBus.Logging = false;
    B.Run(249 * 57600);
    // The interrupt only counts ticks; callbacks run from this poll. After 249 ticks it must find
    // nothing due, and after one more it must ring once.
    SysTimerPool();
    EXPECT_EQ(Rung, 0);
    B.Run(57600);
    SysTimerPool();
    EXPECT_EQ(Rung, 1);
    EXPECT_EQ(B.InterruptsTaken, 250U);
    EXPECT_EQ(B.Vic.EndOfInterrupts, 250U);
    EXPECT_EQ(B.Timer0.IR, 0U);
    EXPECT_TRUE(B.CpuFaults.empty());
}

}  // namespace
