// The test build's stand-ins for the seams below the portable stack: an interface record fed
// and drained by the test, a console captured into a string, a tick stepped by hand, and the
// board hooks of the start-up sequence.
#include "tests/support/testif.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "app/echoapp.h"
#include "drivers/emacdriver.h"
#include "drivers/uart0.h"
#include "net/ipmemservice.h"
#include "net/ipservice.h"
#include "startup/system.h"
#include "sys/systime.h"

EMACInstanceRecT EMACInstanceRec;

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
    if (Frame.size() > EthMaxFrameSzie) {
        return;  // the EMAC poll drops what does not fit a buffer
    }
    PtrOSFrameRecT Buffer = EMACInstanceRec.InterfaceAllocFrameMemory(static_cast<ULONG>(Frame.size()));
    if (Buffer == NIL) {
        return;
    }
    Buffer->Length = static_cast<ULONG>(Frame.size());
    Buffer->Index = 0;
    std::copy(Frame.begin(), Frame.end(), Buffer->Data);
    EMACInstanceRec.InterfaceProcessFrame(Buffer);
}

ULONG TestSend(PtrOSFrameRecT Frame)
{
    if (SendsFail) {
        return SendFrame_DescrOvl;
    }
    Sent.emplace_back(Frame->Data, Frame->Data + Frame->Length);
    LogFrame(false, Sent.back());
    return SendFrame_OK;
}

}  // namespace

// --- interface record ---------------------------------------------------------------------

void IgnoreFrame(PtrOSFrameRecT Frame) { EMACInstanceRec.InterfaceDeallocFrameMemory(Frame); }
PtrOSFrameRecT DefaultAllocation(ULONG) { return NIL; }
void DefaultDeallocation(PtrOSFrameRecT) {}

PtrEMACInstanceRecT InitPHYLayerInstance(const UCHAR* MACAddress, EtherSpeedMode)
{
    EMACInstanceRec.CheckEthInterface = TestPoll;
    EMACInstanceRec.InterfaceProcessFrame = IgnoreFrame;
    EMACInstanceRec.InterfaceAllocFrameMemory = DefaultAllocation;
    EMACInstanceRec.InterfaceDeallocFrameMemory = DefaultDeallocation;
    EMACInstanceRec.InterfaceSendFrame = TestSend;
    std::copy(MACAddress, MACAddress + EthMACAddressSize, EMACInstanceRec.InterfaceMACAddress);
    return &EMACInstanceRec;
}

// --- tick -----------------------------------------------------------------------------------

void StartIPTimerHardware() {}

// --- console --------------------------------------------------------------------------------

void UART0InitEnvir() {}
void UART0HardwInit(ULONG, UCHAR, ULONG) {}
void UART0Send(UCHAR Data) { Console.push_back(static_cast<char>(Data)); }
void UART0SendString(const UCHAR* String) { Console.append(reinterpret_cast<const char*>(String)); }
ULONG UART0DataPresent() { return 0; }
UCHAR UART0GetData() { return 0; }
UCHAR UART0Working() { return FALSE; }
void UART0InputReset() {}
void UART0OutputReset() {}
void UART0DisableInterrupt() {}
void UART0EnableInterrupt() {}
void UART0IrqHandler() {}

// --- board hooks ----------------------------------------------------------------------------

void SysInit() {}
void HardwareInit() { UART0InitEnvir(); }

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
