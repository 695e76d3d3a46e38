// The stack as the firmware runs it (test interface record, IP layer, UDP layer, DHCP client,
// echo socket on port 20001), fed one hostile frame per main-loop pass, and the rules every
// pass must keep whatever the frame held: the frame pool comes back whole, every frame sent
// carries valid checksums, and no stale buffer byte reaches the wire or the console.
// Shared by the hostile-frame test and the fuzz harness.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/echoapp.h"
#include "net/arpservice.h"
#include "net/dhcpservice.h"
#include "net/ipmemservice.h"
#include "net/ipservice.h"
#include "net/udpservice.h"
#include "sys/systime.h"
#include "tests/support/testif.h"

namespace hostile {

using testsupport::Bytes;
using testsupport::IP;
using testsupport::MAC;

// Every free pool buffer is filled with this byte before a frame arrives, so that a byte the
// stack takes from beyond the received frame, or from a buffer it never wrote, is recognisable.
inline constexpr std::uint8_t Marker = 0xA5;
inline constexpr std::size_t StaleRun = 8;

inline constexpr MAC DeviceMAC{0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
inline constexpr MAC PeerMAC{0x02, 0x00, 0x5E, 0x10, 0x00, 0x0A};
inline constexpr MAC ServerMAC{0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
inline constexpr MAC BroadcastMAC{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr ULONG GrantedIP = IP(192, 168, 1, 2);
inline constexpr ULONG GrantedMask = IP(255, 255, 255, 0);
inline constexpr ULONG ServerIP = IP(192, 168, 1, 1);
inline constexpr ULONG PeerIP = IP(192, 168, 1, 10);
inline constexpr USHORT PeerPort = 40000;
inline constexpr ULONG LeaseSeconds = 3600;

struct Stack {
    PtrEMACInstanceRecT Emac = nullptr;
    PtrIPLayerInstanceRecT IPLayer = nullptr;
    PtrUDPLayerInstanceRecT Udp = nullptr;
    PtrDHCPLayerInstanceRecT Client = nullptr;
    PtrUDPSocketDescriptionRecT Echo = nullptr;

    ULONG Address() const { return IPLayer->MyLocalIPAddress; }
    bool Bound() const { return Address() != 0 && Client->Command == 0; }
};

// StartNet's steps without its wait, then the echo socket as main opens it: the DHCP client
// has sent its first DHCPDISCOVER and is negotiating.
inline Stack BringUp()
{
    Stack S;
    InitSysTime();
    testsupport::ResetInterface();
    S.Emac = InitPHYLayerInstance(DeviceMAC.data(), Mode_AutoNeg);
    S.IPLayer = InitIPLayerInstance(S.Emac, 0, 0);
    S.Udp = StandardAddUDPInstance(S.IPLayer);
    S.Client = AllocateDHCPClientInstance(S.Udp, reinterpret_cast<const UCHAR*>("LPC2378"));
    StartDHCPService(S.Client, DHCPNewDataNotify);
    S.Echo = CreateUDPSocket(S.Udp);
    if (S.Echo != NIL && BindUDPSocket(S.Echo, UDPPortNumber) == UDP_BindPortOK) {
        SetUDPListen(S.Echo, UDPStreamService);
    } else {
        S.Echo = nullptr;
    }
    return S;
}

// --- frames a well-behaved peer or server sends ---------------------------------------------

inline void Put16(Bytes& Out, std::uint16_t Value)
{
    Out.push_back(static_cast<std::uint8_t>(Value >> 8));
    Out.push_back(static_cast<std::uint8_t>(Value));
}

inline void Put32(Bytes& Out, ULONG Value)
{
    Put16(Out, static_cast<std::uint16_t>(Value >> 16));
    Put16(Out, static_cast<std::uint16_t>(Value));
}

inline void Opt32(Bytes& Out, std::uint8_t Code, ULONG Value)
{
    Out.push_back(Code);
    Out.push_back(4);
    Put32(Out, Value);
}

// A server's reply to the client's transaction XID: fixed part, cookie, options 53, 54 and,
// unless a refusal, 1, 3, 51; then the end option.
inline Bytes DhcpReply(UCHAR Type, ULONG XID, ULONG YourIP = GrantedIP)
{
    Bytes Out{DHCP_BootReply, 1, 6, 0};
    Put32(Out, XID);
    Put32(Out, 0x00008000);
    Put32(Out, 0);
    Put32(Out, Type == DHCP_DHCPNACK ? 0 : YourIP);
    Put32(Out, ServerIP);
    Put32(Out, 0);
    Out.insert(Out.end(), DeviceMAC.begin(), DeviceMAC.end());
    Out.resize(236, 0);
    Put32(Out, DHCP_MagicCookie);
    Out.insert(Out.end(), {DHCP_MessageTypeCode, 1, Type});
    Opt32(Out, DHCP_ServerIDCode, ServerIP);
    if (Type != DHCP_DHCPNACK) {
        Opt32(Out, DHCP_SubNetMaskCode, GrantedMask);
        Opt32(Out, DHCP_RouterCode, ServerIP);
        Opt32(Out, DHCP_LeaseTimeCode, LeaseSeconds);
    }
    Out.push_back(DHCP_EndCode);
    return Out;
}

inline Bytes DhcpFrame(const Bytes& Message)
{
    return testsupport::UdpFrame(BroadcastMAC, ServerMAC, ServerIP, 0xFFFFFFFF, DHCPServerPortNo, DHCPClientPortNo,
                                 Message);
}

// One main-loop pass that receives Frame.
inline void Deliver(const Stack& S, const Bytes& Frame)
{
    testsupport::InjectFrame(Frame);
    testsupport::RunPass(S.IPLayer);
}

// Answers the negotiation in whatever state the client is in, until it holds a lease.
inline bool Bind(Stack& S)
{
    for (int Step = 0; Step < 4 && !S.Bound(); ++Step) {
        if (S.Client->Command == 0) {
            DHCPClientRenew(S.Client);
        } else if (S.Client->Command == DHCP_DHCPDISCOVER) {
            Deliver(S, DhcpFrame(DhcpReply(DHCP_DHCPOFFER, S.Client->XID)));
        } else {
            Deliver(S, DhcpFrame(DhcpReply(DHCP_DHCPACK, S.Client->XID)));
        }
    }
    return S.Bound();
}

// The peer and the gateway announce themselves, so that replies to them leave at once.
inline void Learn(const Stack& S)
{
    const ULONG Own = S.Address();
    if (Own == 0) {
        return;
    }
    const ULONG Gateway = S.IPLayer->MyDefaultGWIPAddress;
    if (LocateMACForIP(S.IPLayer, PeerIP) == NIL) {
        Deliver(S, testsupport::ArpFrame(2, PeerMAC, PeerIP, DeviceMAC, Own, DeviceMAC));
    }
    if (Gateway != 0 && Gateway != PeerIP && LocateMACForIP(S.IPLayer, Gateway) == NIL) {
        Deliver(S, testsupport::ArpFrame(2, ServerMAC, Gateway, DeviceMAC, Own, DeviceMAC));
    }
}

// --- what a careful sender fixes up after a change ------------------------------------------

inline constexpr std::size_t IPStart = 14;
inline constexpr std::size_t L4Start = IPStart + 20;

inline std::uint16_t Load16(const Bytes& Frame, std::size_t Offset)
{
    return static_cast<std::uint16_t>((Frame[Offset] << 8) | Frame[Offset + 1]);
}

inline void Store16(Bytes& Frame, std::size_t Offset, std::uint16_t Value)
{
    if (Offset + 1 < Frame.size()) {
        Frame[Offset] = static_cast<std::uint8_t>(Value >> 8);
        Frame[Offset + 1] = static_cast<std::uint8_t>(Value);
    }
}

inline std::uint16_t Checksum(const Bytes& Frame, std::size_t Start, std::size_t Size, std::uint32_t Sum = 0)
{
    for (std::size_t i = 0; i < Size; i += 2) {
        const std::uint32_t Hi = Frame[Start + i];
        const std::uint32_t Lo = i + 1 < Size ? Frame[Start + i + 1] : 0;
        Sum += (Hi << 8) | Lo;
    }
    while ((Sum >> 16) != 0) {
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
    return static_cast<std::uint16_t>(~Sum);
}

// Makes the IPv4 header checksum right again after a change, as a careful attacker would, so
// that the change reaches the checks behind the header.
inline void FixIPChecksum(Bytes& Frame)
{
    if (Frame.size() < L4Start) {
        return;
    }
    const std::size_t HeaderLen = std::min<std::size_t>((Frame[IPStart] & 0x0F) * 4u, Frame.size() - IPStart);
    Store16(Frame, IPStart + 10, 0);
    Store16(Frame, IPStart + 10, Checksum(Frame, IPStart, HeaderLen));
}

// The UDP checksum over what the UDP length field claims. Where the claim reaches beyond the
// frame, the bytes there are taken as the marker the buffer holds when Stale is set: stale
// bytes are no secret to a sender who put them there with an earlier frame.
inline void FixUDPChecksum(Bytes& Frame, bool Stale)
{
    if (Frame.size() < L4Start + 8 || Frame[IPStart + 9] != Prot_UDP) {
        return;
    }
    const std::size_t Claimed = Load16(Frame, L4Start + 4);
    std::uint32_t Pseudo = Prot_UDP + static_cast<std::uint32_t>(Claimed);
    for (std::size_t i = IPStart + 12; i < IPStart + 20; i += 2) {
        Pseudo += Load16(Frame, i);
    }
    Store16(Frame, L4Start + 6, 0);
    Bytes Covered = Frame;
    Covered.resize(std::min(Stale ? EthMaxFrameSzie : Frame.size(), L4Start + Claimed), Marker);
    const std::uint16_t Sum = Checksum(Covered, L4Start, Covered.size() - L4Start, Pseudo);
    Store16(Frame, L4Start + 6, Sum == 0 ? 0xFFFF : Sum);
}

inline void FixICMPChecksum(Bytes& Frame)
{
    if (Frame.size() < L4Start + 4 || Frame[IPStart + 9] != Prot_ICMP) {
        return;
    }
    Store16(Frame, L4Start + 2, 0);
    Store16(Frame, L4Start + 2, Checksum(Frame, L4Start, Frame.size() - L4Start));
}

inline void FixChecksums(Bytes& Frame, bool Stale = false)
{
    FixUDPChecksum(Frame, Stale);
    FixICMPChecksum(Frame);
    FixIPChecksum(Frame);
}

// --- the rules of a pass ----------------------------------------------------------------------

// Fills every free pool buffer with the marker. The pool hands buffers out lowest free first and
// resets only their cursors, so the next frame received or built lands in marked bytes.
inline void PoisonPool()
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

inline std::size_t LongestMarkerRun(const std::uint8_t* Data, std::size_t Size)
{
    std::size_t Longest = 0;
    std::size_t Run = 0;
    for (std::size_t i = 0; i < Size; ++i) {
        Run = Data[i] == Marker ? Run + 1 : 0;
        Longest = std::max(Longest, Run);
    }
    return Longest;
}

inline std::string Hex(const Bytes& Frame)
{
    std::string Out;
    char Byte[4];
    for (std::size_t i = 0; i < Frame.size(); ++i) {
        std::snprintf(Byte, sizeof Byte, "%02X", Frame[i]);
        Out += Byte;
        Out += (i % 16 == 15) ? '\n' : ' ';
    }
    return Out;
}

// What is wrong with one frame the stack sent, or empty when nothing is.
inline std::string SentFrameFault(const Bytes& Frame, std::size_t InjectedRun)
{
    if (Frame.size() < EtherPackedHeaderRecTSize || Frame.size() > EthMaxFrameSzie) {
        return "a frame of " + std::to_string(Frame.size()) + " bytes was sent";
    }
    if (LongestMarkerRun(Frame.data(), Frame.size()) >= std::max(StaleRun, InjectedRun + 1)) {
        return "stale buffer bytes reached the wire";
    }
    const std::uint16_t Type = Load16(Frame, 12);
    if (Type == FRAME_ARP) {
        return Frame.size() >= EtherPackedHeaderRecTSize + 28 ? "" : "a short ARP frame was sent";
    }
    if (Type != FRAME_IP) {
        return "a frame of EtherType " + std::to_string(Type) + " was sent";
    }
    if (!testsupport::Ipv4HeaderChecksumOk(Frame)) {
        return "an IPv4 frame with a bad header or header checksum was sent";
    }
    const std::uint8_t Protocol = Frame[23];
    if (Protocol == Prot_ICMP && !testsupport::IcmpChecksumOk(Frame)) {
        return "an ICMP message with a bad checksum was sent";
    }
    if (Protocol == Prot_UDP && !testsupport::UdpChecksumOk(Frame)) {
        return "a UDP datagram with a bad length or checksum was sent";
    }
    if (Protocol != Prot_ICMP && Protocol != Prot_UDP) {
        return "an IPv4 datagram of protocol " + std::to_string(Protocol) + " was sent";
    }
    return "";
}

// Checks everything sent and printed since the last check, and that the pool is whole once
// the pending-send queue has given its copies back. Empty when every rule held.
// Every frame checked is appended to Sent when given.
inline std::string CheckPass(const Stack& S, const Bytes& Injected, std::vector<Bytes>* Sent = nullptr)
{
    std::string Fault;
    const std::size_t InjectedRun = LongestMarkerRun(Injected.data(), Injected.size());
    auto CheckSent = [&] {
        for (const Bytes& Frame : testsupport::SentFrames()) {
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
        testsupport::SentFrames().clear();
    };
    CheckSent();

    // The console may repeat bytes of the frame (a DHCP server name, a host name option), but
    // never a byte of a buffer beyond it.
    const std::string Console = testsupport::TakeConsole();
    const auto Printed = static_cast<std::size_t>(std::count(Console.begin(), Console.end(), static_cast<char>(Marker)));
    const auto Received = static_cast<std::size_t>(std::count(Injected.begin(), Injected.end(), Marker));
    if (Fault.empty() && Printed > Received) {
        Fault = "stale buffer bytes reached the console";
    }

    // A reply to an unresolved address holds a pool copy until its queue slot ages out.
    if (testsupport::FreePoolBuffers() != PoolSize) {
        for (unsigned i = 0; i < SendQMaxLifeTime + 2u; ++i) {
            testsupport::StepTicks(IPTimeEventTicks);
            testsupport::RunPass(S.IPLayer);
        }
        CheckSent();
        testsupport::TakeConsole();
        const unsigned Free = testsupport::FreePoolBuffers();
        if (Fault.empty() && Free != PoolSize) {
            Fault = "only " + std::to_string(Free) + " pool buffers are free after the queue aged out";
        }
    }
    return Fault;
}

// One hostile frame through one pass, with the pool marked first. Empty when every rule held.
inline std::string Receive(const Stack& S, const Bytes& Frame, std::vector<Bytes>* Sent = nullptr)
{
    testsupport::SentFrames().clear();
    testsupport::TakeConsole();
    PoisonPool();
    Deliver(S, Frame);
    return CheckPass(S, Frame, Sent);
}

}  // namespace hostile
