// The stack's tick on the host: one IPTimerTick per 4.8 ms of the monotonic clock, delivered
// from the main loop's interface poll. No signal and no thread: a pass that ran long receives
// the ticks it missed when it ends, as a delayed timer interrupt would be taken.
#include <time.h>

#include <cstdint>

#include "net/ipservice.h"
#include "port/host/hostport.h"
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

}  // namespace

void StartIPTimerHardware()
{
    NextTickAt = Now() + TickPeriodNanos;
    Running = true;
}

namespace hostport {

void DeliverDueTicks()
{
    if (!Running) {
        return;
    }
    const std::int64_t Time = Now();
    while (NextTickAt <= Time) {
        IPTimerTick();
        NextTickAt += TickPeriodNanos;
    }
}

bool TimeToNextTick(timespec& Remaining)
{
    if (!Running) {
        return false;
    }
    std::int64_t Left = NextTickAt - Now();
    if (Left < 0) {
        Left = 0;
    }
    Remaining.tv_sec = static_cast<time_t>(Left / NanosPerSecond);
    Remaining.tv_nsec = static_cast<long>(Left % NanosPerSecond);
    return true;
}

bool TickRunning() { return Running; }

}  // namespace hostport
