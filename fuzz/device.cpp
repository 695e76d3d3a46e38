// One build of the firmware on the test stand-ins, watched through its interface record. This
// file is compiled once per build, inside that build's namespace (see fuzz/CMakeLists.txt).
//
// The watch: every allocation and release of a frame passes through an ownership map of the
// eight pool buffers, which catches a buffer freed twice, a pointer that is no pool buffer and a
// frame sent by nobody who holds it. A buffer nobody holds is poisoned whole for the address
// sanitizer and filled with the stale marker; a received frame is poisoned from its Length to
// the end of its buffer. So any read or write of a byte that is not the holder's stops the run.
#include "fuzz/device.h"

#include <algorithm>

#include "app/echoapp.h"
#include "net/ipmemservice.h"
#include "sys/systime.h"
#include "tests/support/appstack.h"
#include "tests/support/asan.h"
#include "tests/support/hostile.h"
#include "util/variant.h"

namespace {

using namespace testsupport;

StackT Stack;
PtrOSFrameRecT Buffers[PoolSize];
bool Held[PoolSize];
bool BuffersKnown = false;
SendFrameServiceProcT Send = nullptr;
std::string Fault;

void Caught(const char* What)
{
    if (Fault.empty()) {
        Fault = What;
    }
}

int BufferIndex(PtrOSFrameRecT Frame)
{
    for (int i = 0; i < PoolSize; ++i) {
        if (Buffers[i] == Frame) {
            return i;
        }
    }
    return -1;
}

void PoisonFreeBuffers()
{
    for (int i = 0; i < PoolSize; ++i) {
        if (!Held[i]) {
            PoisonRecord(*Buffers[i]);
        }
    }
}

PtrOSFrameRecT WatchedAlloc(ULONG Size)
{
    // The pool writes the cursors of the buffer it hands out, so the free ones are readable
    // for the duration of the call.
    for (int i = 0; i < PoolSize; ++i) {
        if (!Held[i]) {
            UnpoisonRecord(*Buffers[i]);
        }
    }
    PtrOSFrameRecT Frame = FrameMemoryAllocate(Size);
    if (Frame != NIL) {
        const int i = BufferIndex(Frame);
        if (i < 0) {
            Caught("the pool handed out a frame that is none of its buffers");
        } else if (Held[i]) {
            Caught("the pool handed out a buffer that is held");
        } else {
            Held[i] = true;
        }
    }
    PoisonFreeBuffers();
    return Frame;
}

void WatchedFree(PtrOSFrameRecT Frame)
{
    const int i = BufferIndex(Frame);
    if (i < 0) {
        Caught("a frame that is no pool buffer was freed");
    } else if (!Held[i]) {
        Caught("a pool buffer was freed that nobody held");
    } else {
        Held[i] = false;
        UnpoisonRecord(*Frame);
        std::fill(std::begin(Frame->Data), std::end(Frame->Data), Marker);
        PoisonRecord(*Frame);
    }
    FrameMemoryDeallocate(Frame);
}

// The test poll has copied the frame in and set Length; what lies beyond is not the frame's.
void WatchedReceive(PtrOSFrameRecT Frame)
{
    PoisonBeyondLength(*Frame);
    AddFrameToQueue(Frame);
}

ULONG WatchedSend(PtrOSFrameRecT Frame)
{
    const int i = BufferIndex(Frame);
    if (i < 0 || !Held[i]) {
        Caught("a frame was sent that nobody held");
    }
    return Send(Frame);
}

void Watch(PtrEMACInstanceRecT Interface)
{
    if (!BuffersKnown) {
        for (PtrOSFrameRecT& Buffer : Buffers) {
            Buffer = FrameMemoryAllocate(0);
        }
        for (PtrOSFrameRecT Buffer : Buffers) {
            FrameMemoryDeallocate(Buffer);
        }
        BuffersKnown = true;
    }
    for (int i = 0; i < PoolSize; ++i) {
        Held[i] = false;
        std::fill(std::begin(Buffers[i]->Data), std::end(Buffers[i]->Data), Marker);
    }
    PoisonFreeBuffers();
    Send = Interface->InterfaceSendFrame;
    Interface->InterfaceAllocFrameMemory = WatchedAlloc;
    Interface->InterfaceDeallocFrameMemory = WatchedFree;
    Interface->InterfaceProcessFrame = WatchedReceive;
    Interface->InterfaceSendFrame = WatchedSend;
}

// A long wait in one go: the tick counter is set forward and only the last ticks are stepped,
// which leaves the IP timer exactly where stepping every tick would (its count modulo 100, and
// an IP time event raised, since events merge).
void AdvanceTicks(std::uint64_t Ticks)
{
    constexpr std::uint64_t Stepped = 2 * IPTimeEventTicks;
    if (Ticks > Stepped) {
        const std::uint64_t Last = IPTimeEventTicks + Ticks % IPTimeEventTicks;
        PresetSysTime(static_cast<ULONG>(GetRandom() + (Ticks - Last)));
        Ticks = Last;
    }
    StepTicks(static_cast<ULONG>(Ticks));
}

void Observe(fuzzdevice::ObservationT& Seen)
{
    if (PtrOSFrameRecT Left = ExcludeFromQueue()) {
        Caught("a received frame was left in the receive queue");
        WatchedFree(Left);
    }
    // Swapped and copied, so that both sides keep their storage from pass to pass.
    Seen.Sent.clear();
    Seen.Sent.swap(SentFrames());
    Seen.Console.assign(ConsoleText());
    ClearConsole();

    const DHCPLayerInstanceRecT& Client = *Stack.Client;
    Seen.Command = Client.Command;
    Seen.XID = Client.XID;
    Seen.ClientIP = Client.Client_IP;
    Seen.ServerID = Client.Server_ID;
    Seen.HoldsTimer = Client.TimeOutService != NIL;

    const IPLayerInstanceRecT& IP = *Stack.IPLayer;
    Seen.Address = IP.MyLocalIPAddress;
    Seen.Mask = IP.MyLocalNetMask;
    Seen.Gateway = IP.MyDefaultGWIPAddress;
    Seen.NextIdentification = AutoIdentyficationCounter;
    Seen.Arp.clear();
    for (const ARPTableElementRecT& Entry : IP.ARPTable) {
        if (Entry.ValidElement != 0) {
            fuzzdevice::ArpEntryT Learned{Entry.IPAddress, {}, Entry.LifeTime};
            std::copy(std::begin(Entry.MACAddress), std::end(Entry.MACAddress), Learned.MACAddress.begin());
            Seen.Arp.push_back(Learned);
        }
    }
    std::sort(Seen.Arp.begin(), Seen.Arp.end(),
              [](const auto& A, const auto& B) { return A.IPAddress < B.IPAddress; });

    Seen.BuffersHeld = static_cast<unsigned>(std::count(std::begin(Held), std::end(Held), true));
    Seen.TimersHeld = TimerSlotsInUse();
    Seen.Fault = Fault;
    Fault.clear();
}

void Start(std::uint32_t StartTick, fuzzdevice::ObservationT& Seen)
{
    // The buffers of the last run are still poisoned; the bring-up clears the pool's cursors.
    if (BuffersKnown) {
        for (PtrOSFrameRecT Buffer : Buffers) {
            UnpoisonRecord(*Buffer);
        }
    }
    Fault.clear();
    StackConfigT Config = FirmwareStack;
    Config.StartTick = StartTick;
    Config.InterfaceReady = Watch;
    Stack = BringUp(Config);
    Observe(Seen);
}

void Step(const fuzzdevice::Bytes* Frame, std::uint64_t Ticks, fuzzdevice::ObservationT& Seen)
{
    AdvanceTicks(Ticks);
    if (Frame != nullptr) {
        InjectFrame(*Frame);
    }
    RunPass(Stack.IPLayer);
    if (PendingInjected() != 0) {
        Caught("the interface was not polled");
        ResetInterface();
    }
    Observe(Seen);
}

}  // namespace

const fuzzdevice::DeviceT Device{TraceBuild ? "velmora" : "quistel", Start, Step};
