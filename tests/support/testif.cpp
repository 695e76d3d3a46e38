// The test build's stand-ins for the seams below the portable stack: an interface record fed
// and drained by the test, a console captured into a string, a tick stepped by hand, and the
// board hooks of the start-up sequence.
#include "tests/support/testif.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "net/ipmemservice.h"
#include "net/ipservice.h"
#include "sys/seams.h"
#include "sys/systime.h"
#include "tests/support/seams.h"

namespace {

std::deque<testsupport::Bytes> Injected;
std::vector<testsupport::Bytes> Sent;
bool SendsFail = false;
std::string Console;
bool Logging = false;
std::vector<testsupport::LoggedFrameT> Log;

void LogFrame(bool Received, const testsupport::Bytes& Frame)
{
    if (Logging) {
        Log.push_back({Received, GetRandom(), Frame});
    }
}

void TestPoll()
{
    if (Injected.empty()) {
        return;
    }
    testsupport::Bytes Frame = std::move(Injected.front());
    Injected.pop_front();
    LogFrame(true, Frame);
    // The copy wants a valid source even for no bytes, and an empty vector may have none.
    static constexpr std::uint8_t NoBytes[1] = {};
    testsupport::DeliverReceived(Frame.empty() ? NoBytes : Frame.data(), Frame.size());
}

// The send contract of sys/seams.h, as the EMAC driver keeps it: a short frame is padded in
// place, and what is recorded is what the driver would send.
ULONG TestSend(PtrOSFrameRecT Frame)
{
    if (SendsFail) {
        return SendFrame_DescrOvl;
    }
    PadToMinimumFrame(Frame);
    Sent.emplace_back(Frame->Data, Frame->Data + Frame->Length);
    LogFrame(false, Sent.back());
    return SendFrame_OK;
}

}  // namespace

// --- interface record ---------------------------------------------------------------------

PtrEMACInstanceRecT InitPHYLayerInstance(const UCHAR* MACAddress, EtherSpeedMode)
{
    return FillInterfaceRecord(MACAddress, TestPoll, TestSend);
}

// --- console --------------------------------------------------------------------------------

void UART0Send(UCHAR Data) { Console.push_back(static_cast<char>(Data)); }
void UART0SendString(const UCHAR* String) { Console.append(reinterpret_cast<const char*>(String)); }

// --- board hooks ----------------------------------------------------------------------------

// A halted device only runs its interrupts; a test process ends here instead, with the console
// on standard error so that a death test can match it.
[[noreturn]] void HaltLoop()
{
    std::fwrite(Console.data(), 1, Console.size(), stderr);
    std::fflush(stderr);
    std::_Exit(3);
}

namespace testsupport {

void ResetInterface()
{
    Injected.clear();
    Sent.clear();
    SendsFail = false;
}

void InjectFrame(const Bytes& Frame) { Injected.push_back(Frame); }
std::size_t PendingInjected() { return Injected.size(); }
std::vector<Bytes>& SentFrames() { return Sent; }

Bytes TakeSent()
{
    if (Sent.empty()) {
        return {};
    }
    Bytes Frame = std::move(Sent.front());
    Sent.erase(Sent.begin());
    return Frame;
}

void FailSends(bool Fail) { SendsFail = Fail; }

void LogFrames(bool On)
{
    Logging = On;
    Log.clear();
}

const std::vector<LoggedFrameT>& FrameLog() { return Log; }

std::string TakeConsole()
{
    std::string Text;
    Text.swap(Console);
    return Text;
}

const std::string& ConsoleText() { return Console; }

void ClearConsole() { Console.clear(); }

void StepTicks(ULONG Ticks)
{
    for (ULONG i = 0; i < Ticks; ++i) {
        IPTimerTick();
    }
}

void RunPass(PtrIPLayerInstanceRecT IPLayer)
{
    SysTimerPool();
    IPLayer->IPLayerPoolService(IPLayer);
}

void RunPasses(PtrIPLayerInstanceRecT IPLayer, unsigned Count)
{
    for (unsigned i = 0; i < Count; ++i) {
        RunPass(IPLayer);
    }
}

unsigned FreePoolBuffers()
{
    std::vector<PtrOSFrameRecT> Taken;
    while (PtrOSFrameRecT Frame = FrameMemoryAllocate(0)) {
        Taken.push_back(Frame);
    }
    for (PtrOSFrameRecT Frame : Taken) {
        FrameMemoryDeallocate(Frame);
    }
    return static_cast<unsigned>(Taken.size());
}

unsigned FreeTimerSlots()
{
    std::vector<PtrTimeQueueRecT> Taken;
    while (PtrTimeQueueRecT Timer = AttachTimer(MaxTimerDelay, [](void*) {}, nullptr)) {
        Taken.push_back(Timer);
    }
    for (PtrTimeQueueRecT Timer : Taken) {
        DetachTimer(Timer);
    }
    return static_cast<unsigned>(Taken.size());
}

}  // namespace testsupport
