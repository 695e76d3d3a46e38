// The stack's tick on the host: one IPTimerTick per 4.8 ms of the monotonic clock, delivered
// from the main loop's interface poll. No signal and no thread: a pass that ran long receives
// the ticks it missed when it ends, as a delayed timer interrupt would be taken.
//
// Tickless idle: most ticks change nothing but the counter, so an idle program does not wake for
// each of them. It sleeps until the next tick at which something falls due, a software timer or
// an IP time event, and then delivers the ticks of the sleep in order. Delivery stops after each
// tick at which something fell due while later ones are still owed, so that the stack serves
// every timer and every IP time event at the tick count at which it would have served it had
// it been woken for every tick; the poll hands over no frame until the ticks have caught up.
#include <time.h>

#include <cstdint>

#include "port/host/hostport.h"
#include "sys/seams.h"
#include "sys/systime.h"

namespace {

constexpr std::int64_t NanosPerSecond = 1000000000;
constexpr std::int64_t TickPeriodNanos = std::int64_t{TickPeriodMicroseconds} * 1000;

bool Running = false;
std::int64_t NextTickAt = 0;  // monotonic nanoseconds at which the next tick falls due

std::int64_t Now()
{
    timespec Time{};
    clock_gettime(CLOCK_MONOTONIC, &Time);
    return std::int64_t{Time.tv_sec} * NanosPerSecond + Time.tv_nsec;
}

// Ticks from the next one on until something falls due: 1 means the next tick itself, 0 that
// a timer is due already and waits only for the next pass. Both counts are the stack's own.
ULONG TicksToNextDue()
{
    const ULONG TimeEventTicks = TicksToNextTimeEvent();
    ULONG TimerTicks = 0;
    if (TicksToNextTimer(TimerTicks) && TimerTicks < TimeEventTicks) {
        return TimerTicks;
    }
    return TimeEventTicks;
}

}  // namespace

void StartIPTimerHardware()
{
    NextTickAt = Now() + TickPeriodNanos;
    Running = true;
}

namespace hostport {

bool DeliverDueTicks()
{
    if (!Running) {
        return true;
    }
    const std::int64_t Time = Now();
    while (NextTickAt <= Time) {
        const bool Due = TicksToNextDue() <= 1;
        IPTimerTick();
        NextTickAt += TickPeriodNanos;
        if (Due && NextTickAt <= Time) {
            return false;
        }
    }
    return true;
}

bool TimeToNextDue(timespec& Remaining)
{
    if (!Running) {
        return false;
    }
    const ULONG Ticks = TicksToNextDue();
    std::int64_t Left = 0;
    if (Ticks > 0) {
        Left = NextTickAt + std::int64_t{Ticks - 1} * TickPeriodNanos - Now();
    }
    if (Left < 0) {
        Left = 0;
    }
    Remaining.tv_sec = static_cast<time_t>(Left / NanosPerSecond);
    Remaining.tv_nsec = static_cast<long>(Left % NanosPerSecond);
    return true;
}

}  // namespace hostport
