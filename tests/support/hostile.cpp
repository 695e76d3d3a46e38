// The rules of a pass under hostile input.
#include "tests/support/hostile.h"

#include <algorithm>
#include <iterator>

#include "net/arpservice.h"
#include "net/ipmemservice.h"

namespace testsupport {

// Fills every free pool buffer with Marker, so that stale bytes can be recognized if they leak
// out. All buffers are taken before one is given back; otherwise the pool could hand out the same
// buffer again and leave others unmarked.
void PoisonPool()
{
    PtrOSFrameRecT Taken[PoolSize];
    unsigned Count = 0;
    while (Count < PoolSize) {
        PtrOSFrameRecT Frame = FrameMemoryAllocate(0);
        if (Frame == NIL) {
            break;
        }
        std::fill(std::begin(Frame->Data), std::end(Frame->Data), Marker);
        Taken[Count++] = Frame;
    }
    for (unsigned i = 0; i < Count; ++i) {
        FrameMemoryDeallocate(Taken[i]);
    }
}

std::string CheckPass(const StackT& S, const Bytes& Injected, std::vector<Bytes>* Sent)
{
    std::string Fault;
    // The frame may itself contain Marker bytes that a reply rightly repeats, so its longest run
    // is passed on as the measure for the sent frames.
    const std::size_t InjectedRun = LongestMarkerRun(Injected);
    auto CheckSent = [&] {
        for (const Bytes& Frame : SentFrames()) {
            // Only the first fault is kept, but later frames are still copied to Sent.
            if (Fault.empty()) {
                const std::string Problem = SentFrameFault(Frame, InjectedRun);
                if (!Problem.empty()) {
                    Fault = Problem + ":\n" + Hex(Frame);
                }
            }
            if (Sent != nullptr) {
                Sent->push_back(Frame);
            }
        }
        SentFrames().clear();
    };
    CheckSent();

    // The console may repeat bytes of the frame (a DHCP server name, a host name option), but
    // never a byte of a buffer beyond it.
    const std::string Console = TakeConsole();
    // With four Marker bytes in the injected frame, four on the console pass and a fifth is a
    // fault.
    const auto Printed = static_cast<std::size_t>(std::count(Console.begin(), Console.end(), static_cast<char>(Marker)));
    const auto Received = static_cast<std::size_t>(std::count(Injected.begin(), Injected.end(), Marker));
    if (Fault.empty() && Printed > Received) {
        Fault = "stale buffer bytes reached the console";
    }

    // A reply to an unresolved address holds a pool copy until its queue slot ages out.
    if (FreePoolBuffers() != PoolSize) {
        RunTimeEvents(S, SendQMaxLifeTime + 2u);
        // Ageing may send frames too; they get the same checks before the buffers are counted
        // again.
        CheckSent();
        TakeConsole();
        const unsigned Free = FreePoolBuffers();
        if (Fault.empty() && Free != PoolSize) {
            Fault = "only " + std::to_string(Free) + " pool buffers are free after the queue aged out";
        }
    }
    return Fault;
}

std::string ReceiveHostile(const StackT& S, const Bytes& Frame, std::vector<Bytes>* Sent)
{
    // Leftovers of an earlier pass are dropped first, so that CheckPass judges only what this
    // frame caused.
    SentFrames().clear();
    TakeConsole();
    PoisonPool();
    Deliver(S, Frame);
    return CheckPass(S, Frame, Sent);
}

void LearnPeerAndGateway(const StackT& S)
{
    const ULONG Own = S.Address();
    if (Own == 0) {
        return;
    }
    const ULONG Gateway = S.IPLayer->MyDefaultGWIPAddress;
    if (LocateMACForIP(S.IPLayer, PeerIP) == NIL) {
        Learn(S, PeerMAC, PeerIP);
    }
    // A gateway equal to the peer is skipped, as learning it would give the same address a second
    // MAC.
    if (Gateway != 0 && Gateway != PeerIP && LocateMACForIP(S.IPLayer, Gateway) == NIL) {
        Learn(S, GatewayMAC, Gateway);
    }
}

}  // namespace testsupport
