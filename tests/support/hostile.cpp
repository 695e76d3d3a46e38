// The rules of a pass under hostile input, and the fix-ups that carry a lie past the checksums.
#include "tests/support/hostile.h"

#include <algorithm>
#include <iterator>

#include "net/arpservice.h"
#include "net/ipmemservice.h"

namespace testsupport {

namespace {

void FixIPChecksum(Bytes& Frame)
{
    if (Frame.size() < L4Start) {
        return;
    }
    const std::size_t HeaderLen = std::min<std::size_t>((Frame[IPStart] & 0x0F) * 4u, Frame.size() - IPStart);
    Store16(Frame, IPStart + 10, 0);
    Store16(Frame, IPStart + 10, static_cast<std::uint16_t>(~InternetSum(Frame, IPStart, HeaderLen)));
}

void FixUDPChecksum(Bytes& Frame, bool Stale)
{
    if (Frame.size() < L4Start + 8 || Frame[IPStart + 9] != Prot_UDP) {
        return;
    }
    const std::size_t Claimed = Get16(Frame, L4Start + 4);
    std::uint32_t Pseudo = Prot_UDP + static_cast<std::uint32_t>(Claimed);
    for (std::size_t i = IPStart + 12; i < IPStart + 20; i += 2) {
        Pseudo += Get16(Frame, i);
    }
    Store16(Frame, L4Start + 6, 0);
    Bytes Covered = Frame;
    Covered.resize(std::min(Stale ? EthMaxFrameSzie : Frame.size(), L4Start + Claimed), Marker);
    const auto Sum = static_cast<std::uint16_t>(~InternetSum(Covered, L4Start, Covered.size() - L4Start, Pseudo));
    Store16(Frame, L4Start + 6, Sum == 0 ? 0xFFFF : Sum);
}

void FixICMPChecksum(Bytes& Frame)
{
    if (Frame.size() < L4Start + 4 || Frame[IPStart + 9] != Prot_ICMP) {
        return;
    }
    Store16(Frame, L4Start + 2, 0);
    Store16(Frame, L4Start + 2, static_cast<std::uint16_t>(~InternetSum(Frame, L4Start, Frame.size() - L4Start)));
}

std::size_t LongestMarkerRun(const Bytes& Data)
{
    std::size_t Longest = 0;
    std::size_t Run = 0;
    for (std::uint8_t Byte : Data) {
        Run = Byte == Marker ? Run + 1 : 0;
        Longest = std::max(Longest, Run);
    }
    return Longest;
}

}  // namespace

void FixChecksums(Bytes& Frame, bool Stale)
{
    FixUDPChecksum(Frame, Stale);
    FixICMPChecksum(Frame);
    FixIPChecksum(Frame);
}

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

std::string SentFrameFault(const Bytes& Frame, std::size_t InjectedRun)
{
    if (Frame.size() < EtherPackedHeaderRecTSize || Frame.size() > EthMaxFrameSzie) {
        return "a frame of " + std::to_string(Frame.size()) + " bytes was sent";
    }
    if (LongestMarkerRun(Frame) >= std::max(StaleRun, InjectedRun + 1)) {
        return "stale buffer bytes reached the wire";
    }
    const std::uint16_t Type = Get16(Frame, 12);
    if (Type == FRAME_ARP) {
        return Frame.size() >= EtherPackedHeaderRecTSize + 28 ? "" : "a short ARP frame was sent";
    }
    if (Type != FRAME_IP) {
        return "a frame of EtherType " + std::to_string(Type) + " was sent";
    }
    if (!Ipv4HeaderChecksumOk(Frame)) {
        return "an IPv4 frame with a bad header or header checksum was sent";
    }
    const std::uint8_t Protocol = Frame[23];
    if (Protocol == Prot_ICMP && !IcmpChecksumOk(Frame)) {
        return "an ICMP message with a bad checksum was sent";
    }
    if (Protocol == Prot_UDP && !UdpChecksumOk(Frame)) {
        return "a UDP datagram with a bad length or checksum was sent";
    }
    if (Protocol != Prot_ICMP && Protocol != Prot_UDP) {
        return "an IPv4 datagram of protocol " + std::to_string(Protocol) + " was sent";
    }
    return "";
}

std::string CheckPass(const StackT& S, const Bytes& Injected, std::vector<Bytes>* Sent)
{
    std::string Fault;
    const std::size_t InjectedRun = LongestMarkerRun(Injected);
    auto CheckSent = [&] {
        for (const Bytes& Frame : SentFrames()) {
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
    const auto Printed = static_cast<std::size_t>(std::count(Console.begin(), Console.end(), static_cast<char>(Marker)));
    const auto Received = static_cast<std::size_t>(std::count(Injected.begin(), Injected.end(), Marker));
    if (Fault.empty() && Printed > Received) {
        Fault = "stale buffer bytes reached the console";
    }

    // A reply to an unresolved address holds a pool copy until its queue slot ages out.
    if (FreePoolBuffers() != PoolSize) {
        RunTimeEvents(S, SendQMaxLifeTime + 2u);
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
    if (Gateway != 0 && Gateway != PeerIP && LocateMACForIP(S.IPLayer, Gateway) == NIL) {
        Learn(S, GatewayMAC, Gateway);
    }
}

}  // namespace testsupport
