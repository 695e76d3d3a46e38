// The tick counter and the one-shot timer table: due test across the wrap, firing order,
// exhaustion, re-arming from a callback, and detaching.
#include <gtest/gtest.h>

#include <vector>

#include "sys/systime.h"

namespace {

std::vector<int> Fired;

void Record(void* Param)
{
    Fired.push_back(*static_cast<int*>(Param));
}

class SysTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitSysTime();
        Fired.clear();
    }
    // Ticks one at a time, polling after each, until something fires or Limit ticks have passed.
    bool TickUntilFired(ULONG Limit)
    {
        for (ULONG i = 0; i < Limit && Fired.empty(); ++i) {
            SysTimeEnevtService();
            SysTimerPool();
        }
        return !Fired.empty();
    }
    int Tags[TimerQueueTableSize + 1] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

TEST_F(SysTime, FiresExactlyWhenTheDelayHasRunOutAcrossTheWrap)
{
    struct Case {
        ULONG Start;
        ULONG Delay;
        ULONG BellTime;
        ULONG FiresAt;
    };
    const Case Cases[] = {
        {0, 0, 1, 1},  // alarm 0 marks a free entry: it rings one tick late
        {100, 0, 100, 100},
        {100, 5, 105, 105},
        {0xFFFFFFF0, 0x20, 0x10, 0x10},
        {0xFFFFFFFF, 1, 1, 1},
        {0x7FFFFFF0, 0x20, 0x80000010, 0x80000010},
    };
    for (const Case& C : Cases) {
        InitSysTime();
        Fired.clear();
        PresetSysTime(C.Start);
        PtrTimeQueueRecT Timer = AttachTimer(C.Delay, Record, &Tags[1]);
        ASSERT_NE(Timer, nullptr);
        EXPECT_EQ(Timer->BellTime, C.BellTime) << std::hex << C.Start;
        SysTimerPool();
        if (!TickUntilFired(C.Delay + 2)) {
            ADD_FAILURE() << "never fired, start " << std::hex << C.Start;
            continue;
        }
        EXPECT_EQ(GetRandom(), C.FiresAt) << std::hex << C.Start;
        EXPECT_EQ(Fired.size(), 1u);
    }
}

TEST_F(SysTime, LongestDelayIsNotMistakenForOverdue)
{
    PresetSysTime(0xF0000000);
    AttachTimer(MaxTimerDelay, Record, &Tags[1]);
    SysTimerPool();
    PresetSysTime(0xF0000000 + MaxTimerDelay - 1);
    SysTimerPool();
    EXPECT_TRUE(Fired.empty());
    SysTimeEnevtService();
    SysTimerPool();
    EXPECT_EQ(Fired, std::vector<int>{1});
}

TEST_F(SysTime, OverdueTimerFiresLateOnceAtTheNextPass)
{
    PresetSysTime(0xFFFFFF00);
    AttachTimer(10, Record, &Tags[1]);
    PresetSysTime(0xFFFFFF00 + 10 + 1000);  // the loop was held up, across the wrap
    SysTimerPool();
    SysTimerPool();
    EXPECT_EQ(Fired, std::vector<int>{1});
}

// A pass that finds nothing due looks at no slot until the nearest bell; a timer armed, or the
// counter moved, after such a pass must still fire exactly on time.
TEST_F(SysTime, TimerArmedAfterAQuietPassFiresOnTime)
{
    PresetSysTime(0xFFFFFFF0);
    AttachTimer(1000, Record, &Tags[1]);
    SysTimerPool();
    SysTimerPool();
    AttachTimer(0x18, Record, &Tags[2]);  // due at 8, across the wrap
    EXPECT_TRUE(TickUntilFired(0x20));
    EXPECT_EQ(GetRandom(), 8u);
    EXPECT_EQ(Fired, std::vector<int>{2});

    Fired.clear();
    PresetSysTime(0xFFFFFFF0 + 1000);  // the loop held up past the first bell
    SysTimerPool();
    EXPECT_EQ(Fired, std::vector<int>{1});
}

TEST_F(SysTime, DueTimersFireInSlotOrderNotDueOrder)
{
    AttachTimer(10, Record, &Tags[0]);
    AttachTimer(5, Record, &Tags[1]);
    AttachTimer(1, Record, &Tags[2]);
    PresetSysTime(10);
    SysTimerPool();
    EXPECT_EQ(Fired, (std::vector<int>{0, 1, 2}));
}

TEST_F(SysTime, FullTableRefusesTheSeventeenthUntilASlotFrees)
{
    std::vector<PtrTimeQueueRecT> Handles;
    for (UCHAR i = 0; i < TimerQueueTableSize; ++i) {
        Handles.push_back(AttachTimer(i == 6 ? 1 : 1000, Record, &Tags[i]));
        ASSERT_NE(Handles.back(), nullptr);
    }
    EXPECT_EQ(AttachTimer(1, Record, &Tags[16]), nullptr);
    SysTimeEnevtService();
    SysTimerPool();
    EXPECT_EQ(Fired, std::vector<int>{6});  // the refused attach armed nothing
    EXPECT_EQ(AttachTimer(50, Record, &Tags[16]), Handles[6]);
}

// Re-arms itself with delay 0 while it is the lowest free slot.
PtrTimeQueueRecT Rearmed;
int RearmCount = 0;
void Rearm(void*)
{
    ++RearmCount;
    Rearmed = AttachTimer(0, Rearm, nullptr);
}

TEST_F(SysTime, TimerRearmedFromItsCallbackFiresAtTheNextPassInTheSameSlot)
{
    RearmCount = 0;
    PresetSysTime(50);
    const PtrTimeQueueRecT First = AttachTimer(0, Rearm, nullptr);
    SysTimerPool();
    EXPECT_EQ(RearmCount, 1);
    EXPECT_EQ(Rearmed, First);
    SysTimerPool();
    EXPECT_EQ(RearmCount, 2);
    EXPECT_EQ(Rearmed, First);
}

TEST_F(SysTime, DetachedAndReinitialisedTimersNeverFire)
{
    PtrTimeQueueRecT Gone = AttachTimer(1, Record, &Tags[1]);
    AttachTimer(1, Record, &Tags[2]);
    int NotASlot = 0;
    DetachTimer(Gone);
    DetachTimer(nullptr);
    DetachTimer(reinterpret_cast<PtrTimeQueueRecT>(&NotASlot));
    SysTimeEnevtService();
    SysTimerPool();
    EXPECT_EQ(Fired, std::vector<int>{2});

    Fired.clear();
    AttachTimer(1, Record, &Tags[3]);
    AttachTimer(2, Record, &Tags[4]);
    InitSysTime();
    EXPECT_EQ(GetRandom(), 0u);
    PresetSysTime(100);
    SysTimerPool();
    EXPECT_TRUE(Fired.empty());
}

// The idle sleep of the host port rests on this: a wrong answer sleeps through a timer.
TEST_F(SysTime, TicksToNextTimerNamesTheEarliestArmedOneAcrossTheWrap)
{
    ULONG Ticks = 99;
    EXPECT_FALSE(TicksToNextTimer(Ticks)) << "nothing armed";

    PresetSysTime(0xFFFFFFF0);
    PtrTimeQueueRecT Far = AttachTimer(0x40, Record, &Tags[1]);
    AttachTimer(0x18, Record, &Tags[2]);  // rings at 0x08, past the wrap
    PtrTimeQueueRecT Near = AttachTimer(0x05, Record, &Tags[3]);
    ASSERT_TRUE(TicksToNextTimer(Ticks));
    EXPECT_EQ(Ticks, 0x05u);

    DetachTimer(Near);
    ASSERT_TRUE(TicksToNextTimer(Ticks));
    EXPECT_EQ(Ticks, 0x18u) << "a detached timer no longer counts";

    PresetSysTime(0x20);  // the one at 0x08 is overdue, the one at 0x30 still ahead
    ASSERT_TRUE(TicksToNextTimer(Ticks));
    EXPECT_EQ(Ticks, 0u);
    SysTimerPool();
    ASSERT_TRUE(TicksToNextTimer(Ticks));
    EXPECT_EQ(Ticks, 0x10u);
    DetachTimer(Far);
    EXPECT_FALSE(TicksToNextTimer(Ticks));
}

TEST_F(SysTime, GetRandomIsTheTickCount)
{
    PresetSysTime(0x12345678);
    SysTimeEnevtService();
    SysTimeEnevtService();
    EXPECT_EQ(GetRandom(), 0x1234567Au);
}

}  // namespace
