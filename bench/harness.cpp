// The benchmark driver: byte-identical frames for every stack, one main-loop pass per frame,
// and a check of every reply before the next pass. callgrind collects BenchPass (or one of the
// checksum functions); bench/compare.sh runs each case twice with different pass counts and
// takes the difference, so the set-up and the first passes drop out exactly.
//
//   <driver> CASE COUNT      CASE: arp ping udp32 udp1472 idle cksum-ip cksum-udp
#include "harness.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Builds Ethernet frames as byte vectors, offers them to the stack through Pending, and judges
// what comes back through TransmitPart and EndFrame. A counted pass runs in CheckedPass: ResetLink
// clears the link and console state, BenchPass takes the frame and may transmit, and the case's
// Check reads the reply from TxBuffer before the next reset. DeliverAndRun uses the same state for
// an adapter's set-up, so Setup has to be finished before the first CheckedPass. The checksum
// cases use neither the link nor Setup.
PendingFrame Pending{nullptr, 0};

namespace {

using Bytes = std::vector<std::uint8_t>;

// --- the link and the console -------------------------------------------------------------

std::array<std::uint8_t, MaxFrame> TxBuffer;
// Bytes of the frame being assembled. EndFrame puts it back to 0, so the next frame overwrites the
// last one from the front of TxBuffer.
std::size_t TxSize = 0;
// Stays set until ResetLink, so a part that did not fit still fails the pass after EndFrame has
// closed the frame.
bool TxOverflow = false;
unsigned FramesSent = 0;
std::size_t LastSize = 0;

// ConsoleHead is cleared along with the link, so that CheckReport searches the output of the
// current pass alone. The bytes in TxBuffer stay; the counters decide what is valid.
void ResetLink()
{
    TxSize = 0;
    TxOverflow = false;
    FramesSent = 0;
    LastSize = 0;
    ConsoleHead = 0;
}

// A view into TxBuffer, not a copy: its bytes hold only until the next TransmitPart.
Frame LastFrame() { return Frame{TxBuffer.data(), LastSize}; }

// --- frames --------------------------------------------------------------------------------

void Put16(Bytes& Out, std::uint32_t Value)
{
    // High byte first, whatever the host's byte order: 0x1234 becomes 12 34. Bits above the low 16
    // are dropped.
    Out.push_back(static_cast<std::uint8_t>(Value >> 8));
    Out.push_back(static_cast<std::uint8_t>(Value));
}

void Put32(Bytes& Out, std::uint32_t Value)
{
    Put16(Out, Value >> 16);
    Put16(Out, Value & 0xFFFF);
}

void PutMAC(Bytes& Out, const std::uint8_t* MAC) { Out.insert(Out.end(), MAC, MAC + 6); }

std::uint32_t Load16(const std::uint8_t* At) { return (std::uint32_t{At[0]} << 8) | At[1]; }
std::uint32_t Load32(const std::uint8_t* At) { return (Load16(At) << 16) | Load16(At + 2); }

// RFC 1071 the plain way, the reference every stack's checksum is held against.
std::uint16_t Reference(const std::uint8_t* Data, std::size_t Size, std::uint32_t Sum = 0)
{
    // An odd last byte is the high half of a word whose low half is zero: 01 02 03 sums as 0x0102
    // + 0x0300 = 0x0402.
    for (std::size_t i = 0; i < Size; i += 2) {
        Sum += (std::uint32_t{Data[i]} << 8) | (i + 1 < Size ? Data[i + 1] : 0u);
    }
    // One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1.
    while (Sum > 0xFFFF) {
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
    // Data that already holds its correct checksum sums to 0xFFFF and gives 0 here, which is what
    // the reply checks test for.
    return static_cast<std::uint16_t>(~Sum);
}

// Left unfolded, because it is meant as the starting Sum of Reference. Size is the UDP header and
// data together, the same value as the UDP length field.
std::uint32_t Pseudo(std::uint32_t Source, std::uint32_t Destination, std::size_t Size)
{
    return (Source >> 16) + (Source & 0xFFFF) + (Destination >> 16) + (Destination & 0xFFFF) + 17 +
           static_cast<std::uint32_t>(Size);
}

Bytes Ethernet(const std::uint8_t* Dst, const std::uint8_t* Src, std::uint16_t Type)
{
    Bytes Out;
    PutMAC(Out, Dst);
    PutMAC(Out, Src);
    Put16(Out, Type);
    return Out;
}

Bytes Ipv4(const std::uint8_t* DstMAC, const std::uint8_t* SrcMAC, std::uint32_t Source, std::uint32_t Destination,
           std::uint8_t Protocol, const Bytes& Payload)
{
    Bytes Out = Ethernet(DstMAC, SrcMAC, 0x0800);
    Out.insert(Out.end(), {0x45, 0});
    // The largest case, 1472 bytes of data, gives 20 + 8 + 1472 = 1500, a full Ethernet payload.
    Put16(Out, 20 + Payload.size());
    Put16(Out, 0x1234);
    Put16(Out, 0);
    Out.insert(Out.end(), {64, Protocol, 0, 0});
    Put32(Out, Source);
    Put32(Out, Destination);
    // The checksum field must still be zero at this point. The header starts at byte 14 and the
    // field is 10 bytes into it, hence bytes 24 and 25 below.
    const std::uint16_t Sum = Reference(Out.data() + 14, 20);
    Out[24] = static_cast<std::uint8_t>(Sum >> 8);
    Out[25] = static_cast<std::uint8_t>(Sum);
    Out.insert(Out.end(), Payload.begin(), Payload.end());
    return Out;
}

Bytes Udp(const std::uint8_t* DstMAC, const std::uint8_t* SrcMAC, std::uint32_t Source, std::uint32_t Destination,
          std::uint16_t SourcePort, std::uint16_t DestinationPort, const Bytes& Data)
{
    Bytes Segment;
    Put16(Segment, SourcePort);
    Put16(Segment, DestinationPort);
    Put16(Segment, 8 + Data.size());
    Put16(Segment, 0);
    Segment.insert(Segment.end(), Data.begin(), Data.end());
    std::uint16_t Sum = Reference(Segment.data(), Segment.size(), Pseudo(Source, Destination, Segment.size()));
    // A zero in the UDP checksum field means that none was computed, so a computed zero is sent as
    // its ones' complement equal, 0xFFFF.
    Sum = Sum == 0 ? 0xFFFF : Sum;
    Segment[6] = static_cast<std::uint8_t>(Sum >> 8);
    Segment[7] = static_cast<std::uint8_t>(Sum);
    return Ipv4(DstMAC, SrcMAC, Source, Destination, 17, Segment);
}

// Gives 14 + 28 = 42 bytes with no padding to the Ethernet minimum; CheckArpReply counts on that
// size.
Bytes Arp(std::uint16_t Operation, const std::uint8_t* EthDst, const std::uint8_t* SenderMAC, std::uint32_t SenderIP,
          const std::uint8_t* TargetMAC, std::uint32_t TargetIP)
{
    Bytes Out = Ethernet(EthDst, SenderMAC, 0x0806);
    Put16(Out, 1);
    Put16(Out, 0x0800);
    Out.insert(Out.end(), {6, 4});
    Put16(Out, Operation);
    PutMAC(Out, SenderMAC);
    Put32(Out, SenderIP);
    PutMAC(Out, TargetMAC);
    Put32(Out, TargetIP);
    return Out;
}

constexpr std::uint8_t Broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint8_t Unknown[6] = {};

Bytes PingRequest()
{
    Bytes Icmp{8, 0, 0, 0};
    Put16(Icmp, 0x0101);
    Put16(Icmp, 1);
    for (unsigned i = 0; i < 56; ++i) {
        Icmp.push_back(static_cast<std::uint8_t>(i));
    }
    // Covers the 8 header bytes and the 56 data bytes, with the checksum field still zero.
    const std::uint16_t Sum = Reference(Icmp.data(), Icmp.size());
    Icmp[2] = static_cast<std::uint8_t>(Sum >> 8);
    Icmp[3] = static_cast<std::uint8_t>(Sum);
    return Ipv4(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 1, Icmp);
}

// Letters only: no zero byte, so the reply carries the first EchoDataLimit bytes.
Bytes EchoRequest(std::size_t Size)
{
    Bytes Data(Size);
    for (std::size_t i = 0; i < Size; ++i) {
        Data[i] = static_cast<std::uint8_t>('a' + i % 26);
    }
    return Udp(DeviceMAC, PeerMAC, PeerIP, DeviceIP, PeerPort, EchoPort, Data);
}

// --- reply checks: empty when the reply is right, else what is wrong ------------------------

std::string CheckEthernet(const Frame& F, std::uint16_t Type, std::size_t MinSize)
{
    // Comes before any byte is read; MinSize has to cover the fixed offsets the caller reads next.
    if (F.Size < MinSize) {
        return "reply of " + std::to_string(F.Size) + " bytes";
    }
    if (std::memcmp(F.Data, PeerMAC, 6) != 0 || std::memcmp(F.Data + 6, DeviceMAC, 6) != 0) {
        return "wrong Ethernet addresses";
    }
    return Load16(F.Data + 12) == Type ? "" : "wrong EtherType";
}

std::string CheckIpv4(const Frame& F, std::uint8_t Protocol)
{
    std::string Fault = CheckEthernet(F, 0x0800, 34);
    if (!Fault.empty()) {
        return Fault;
    }
    const std::uint8_t* Ip = F.Data + 14;
    // Requiring 0x45, a header of 20 bytes without options, is what lets the callers find the
    // payload at byte 34.
    if (Ip[0] != 0x45 || Reference(Ip, 20) != 0 || Ip[9] != Protocol) {
        return "bad IPv4 header";
    }
    if (Load32(Ip + 12) != DeviceIP || Load32(Ip + 16) != PeerIP) {
        return "wrong IPv4 addresses";
    }
    // The lower bound keeps the callers' length minus 20 from wrapping round, the upper one keeps
    // their reads inside the frame. A longer frame passes, so padding is allowed.
    if (Load16(Ip + 2) < 20 || 14 + Load16(Ip + 2) > F.Size) {
        return "IPv4 length beyond the frame";
    }
    return "";
}

std::string CheckArpReply(const Frame& F)
{
    std::string Fault = CheckEthernet(F, 0x0806, 42);
    if (!Fault.empty()) {
        return Fault;
    }
    const Bytes Expected = Arp(2, PeerMAC, DeviceMAC, DeviceIP, PeerMAC, PeerIP);
    // Compares the 42 bytes of the ARP message and its Ethernet header; padding after them is
    // ignored.
    return std::memcmp(F.Data, Expected.data(), Expected.size()) == 0 ? "" : "wrong ARP reply";
}

std::string CheckPingReply(const Frame& F, const Bytes& Request)
{
    std::string Fault = CheckIpv4(F, 1);
    if (!Fault.empty()) {
        return Fault;
    }
    const std::size_t IcmpSize = Load16(F.Data + 16) - 20;
    const std::uint8_t* Icmp = F.Data + 34;
    if (IcmpSize < 8 || Icmp[0] != 0 || Icmp[1] != 0 || Reference(Icmp, IcmpSize) != 0) {
        return "bad ICMP echo reply";
    }
    // Identifier, sequence number and data come back; a stack may shorten the data.
    const std::size_t Echoed = IcmpSize - 4;
    // Byte 38 of the request is the ICMP identifier (14 + 20 + 4). The request is 98 bytes long,
    // so at most 60 may come back: identifier, sequence number and 56 data bytes.
    if (Echoed > Request.size() - 38 || std::memcmp(Icmp + 4, Request.data() + 38, Echoed) != 0) {
        return "wrong echo data";
    }
    return "";
}

std::string CheckEchoReply(const Frame& F, const Bytes& Request)
{
    std::string Fault = CheckIpv4(F, 17);
    if (!Fault.empty()) {
        return Fault;
    }
    const std::uint8_t* Segment = F.Data + 34;
    const std::size_t Size = Load16(F.Data + 16) - 20;
    // The UDP length must match the IPv4 payload exactly. Size is tested first, so that the header
    // fields are read only when all 8 bytes are there.
    if (Size < 8 || Load16(Segment + 4) != Size || Load16(Segment) != EchoPort || Load16(Segment + 2) != PeerPort) {
        return "bad UDP header";
    }
    // A zero field is accepted, since UDP over IPv4 lets a sender leave the checksum out.
    if (Load16(Segment + 6) != 0 && Reference(Segment, Size, Pseudo(DeviceIP, PeerIP, Size)) != 0) {
        return "bad UDP checksum";
    }
    std::string Expected = "Echo: ";
    // The data follows 14 + 20 + 8 header bytes. For udp1472 the expected text is the prefix and
    // 120 letters, 126 bytes; for udp32 it is 38 bytes.
    const std::size_t DataSize = Request.size() - 42;
    Expected.append(reinterpret_cast<const char*>(Request.data() + 42), DataSize < EchoDataLimit ? DataSize : EchoDataLimit);
    const std::string_view Got(reinterpret_cast<const char*>(Segment + 8), Size - 8);
    return Got == Expected ? "" : "wrong echo text";
}

constexpr std::string_view EchoReport = "\r\nPrzyszedl pakiet UDP od IP=192.168.1.10, port=40000 odeslano te echo.\r\n";

// A stack with a console prints its report of the datagram (velmora prints its traces around it).
std::string CheckReport()
{
    if (ConsoleHead == 0) {
        return "";
    }
    // Past this size the ring has wrapped and overwritten its start, so the text can no longer be
    // searched as one run.
    if (ConsoleHead > sizeof ConsoleRing) {
        return "more console output in one pass than the ring holds";
    }
    const std::string_view Console(reinterpret_cast<const char*>(ConsoleRing), ConsoleHead);
    return Console.find(EchoReport) != std::string_view::npos ? "" : "no echo report on the console";
}

// --- cases ---------------------------------------------------------------------------------

struct Case {
    Bytes Frame;  // empty for the idle pass
    // Null for the idle pass. The type is written bench::Frame because the member Frame hides the
    // plain name.
    std::string (*Check)(const bench::Frame&, const Bytes&);
};

std::string ArpCheck(const bench::Frame& F, const Bytes&) { return CheckArpReply(F); }
std::string EchoCheck(const bench::Frame& F, const Bytes& Request)
{
    std::string Fault = CheckEchoReply(F, Request);
    return Fault.empty() ? CheckReport() : Fault;
}

// Returns false for an unknown name and leaves Out as it was. The checksum names are not known
// here; main handles them first.
bool MakeCase(std::string_view Name, Case& Out)
{
    if (Name == "arp") {
        Out = {Arp(1, Broadcast, PeerMAC, PeerIP, Unknown, DeviceIP), ArpCheck};
    } else if (Name == "ping") {
        Out = {PingRequest(), CheckPingReply};
    } else if (Name == "udp32") {
        Out = {EchoRequest(32), EchoCheck};
    } else if (Name == "udp1472") {
        Out = {EchoRequest(1472), EchoCheck};
    } else if (Name == "idle") {
        Out = {{}, nullptr};
    } else {
        return false;
    }
    return true;
}

[[noreturn]] void Fail(const std::string& What)
{
    std::fprintf(stderr, "%s: %s\n", StackName(), What.c_str());
    std::exit(1);
}

// One pass with Frame pending (none for the idle pass), then its check.
void CheckedPass(const Case& C, unsigned Pass)
{
    ResetLink();
    if (!C.Frame.empty()) {
        // Only the pointer is handed over, so the case must outlive the pass.
        Pending = {C.Frame.data(), C.Frame.size()};
    }
    BenchPass();
    // An adapter sets the pointer to null when it takes the frame. If it is still set, the pass
    // received nothing and its count would be meaningless.
    if (Pending.Data != nullptr) {
        Fail("the frame was not taken by the poll");
    }
    const std::string Where = " (pass " + std::to_string(Pass) + ")";
    if (C.Check == nullptr) {
        if (FramesSent != 0) {
            Fail("an idle pass sent a frame" + Where);
        }
        return;
    }
    if (FramesSent != 1 || TxOverflow) {
        Fail(std::to_string(FramesSent) + " frames sent instead of one reply" + Where);
    }
    const std::string Fault = C.Check(LastFrame(), C.Frame);
    if (!Fault.empty()) {
        Fail(Fault + Where);
    }
}

// The checksum functions over 1500 bytes behind a 14-byte Ethernet header (the data starts two
// bytes past a word boundary, as every IPv4 header and UDP segment in a frame buffer does).
void ChecksumCase(bool UdpForm, unsigned Count)
{
    alignas(8) static std::uint8_t Buffer[1504];
    std::uint8_t* const Data = Buffer + 2;
    for (unsigned i = 0; i < 1500; ++i) {
        Data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // Worked out once, outside the loop, by the plain method, so every call is held against an
    // independent result.
    const std::uint16_t Expected = UdpForm ? Reference(Data, 1500, Pseudo(PeerIP, DeviceIP, 1500)) : Reference(Data, 1500);
    for (unsigned i = 0; i < Count; ++i) {
        const std::uint16_t Got = UdpForm ? BenchChecksumUDP(PeerIP, DeviceIP, Data, 1500) : BenchChecksumIP(Data, 1500);
        if (Got != Expected) {
            char Text[64];
            std::snprintf(Text, sizeof Text, "checksum %04X instead of %04X", Got, Expected);
            Fail(Text);
        }
    }
}

}  // namespace

void TransmitPart(const void* Data, std::size_t Size)
{
    // A part that does not fit is dropped whole, so TxBuffer is never overrun.
    if (TxSize + Size > TxBuffer.size()) {
        TxOverflow = true;
        return;
    }
    std::memcpy(TxBuffer.data() + TxSize, Data, Size);
    TxSize += Size;
}

void EndFrame()
{
    LastSize = TxSize;
    TxSize = 0;
    ++FramesSent;
}

// The frame is offered once; later passes run without it until something is sent. With MaxPasses 0
// no pass runs and only the link state is cleared. The returned view must be used before the next
// call, which may overwrite it.
Frame DeliverAndRun(const std::uint8_t* Data, std::size_t Size, int MaxPasses)
{
    ResetLink();
    if (Data != nullptr) {
        Pending = {Data, Size};
    }
    for (int i = 0; i < MaxPasses && FramesSent == 0; ++i) {
        BenchPass();
    }
    // Withdraws a frame no pass has taken, so that it cannot turn up in a later pass after the
    // caller's buffer has changed.
    Pending = {nullptr, 0};
    return LastSent();
}

Frame LastSent() { return FramesSent != 0 ? LastFrame() : Frame{nullptr, 0}; }

std::size_t DhcpReplyTo(const Frame& Request, std::uint8_t Type, std::uint8_t* Out)
{
    // The 42 bytes of headers, the 236 fixed bytes of the DHCP message and its 4-byte cookie.
    // Anything shorter gives 0 and leaves Out untouched.
    if (Request.Data == nullptr || Request.Size < 42 + 240) {
        return 0;
    }
    const std::uint8_t* Message = Request.Data + 42;
    Bytes Reply{2, 1, 6, 0};
    Reply.insert(Reply.end(), Message + 4, Message + 8);  // xid
    Put32(Reply, 0);
    Put32(Reply, 0);
    Put32(Reply, DeviceIP);
    Put32(Reply, GatewayIP);
    Put32(Reply, 0);
    Reply.insert(Reply.end(), Message + 28, Message + 44);  // chaddr
    // The message is 44 bytes long here; the zeros fill the server name and boot file fields, so
    // that the cookie lands at byte 236.
    Reply.resize(236, 0);
    Put32(Reply, 0x63825363);
    Reply.insert(Reply.end(), {53, 1, Type, 54, 4});
    Put32(Reply, GatewayIP);
    Reply.insert(Reply.end(), {1, 4});
    Put32(Reply, DeviceMask);
    Reply.insert(Reply.end(), {3, 4});
    Put32(Reply, GatewayIP);
    Reply.insert(Reply.end(), {51, 4});
    Put32(Reply, 3600);
    Reply.push_back(255);
    // Broadcast at both layers, as the client has no address yet. With 268 bytes of message the
    // frame is 310 bytes, which Out must have room for.
    const Bytes F = Udp(Broadcast, ServerMAC, GatewayIP, 0xFFFFFFFF, 67, 68, Reply);
    std::memcpy(Out, F.data(), F.size());
    return F.size();
}

std::size_t PeerArpReply(std::uint8_t* Out)
{
    const Bytes F = Arp(2, DeviceMAC, PeerMAC, PeerIP, DeviceMAC, DeviceIP);
    std::memcpy(Out, F.data(), F.size());
    return F.size();
}

}  // namespace bench

int main(int argc, char** argv)
{
    using namespace bench;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s arp|ping|udp32|udp1472|idle|cksum-ip|cksum-udp COUNT\n", argv[0]);
        return 2;
    }
    const std::string_view Name = argv[1];
    const unsigned Count = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    // Handled before Setup: these cases call the checksum functions directly and the stack is not
    // brought up.
    if (Name == "cksum-ip" || Name == "cksum-udp") {
        ChecksumCase(Name == "cksum-udp", Count);
        return 0;
    }
    Case C;
    if (!MakeCase(Name, C)) {
        std::fprintf(stderr, "unknown case %s\n", argv[1]);
        return 2;
    }
    Setup();
    for (unsigned Pass = 0; Pass < Count; ++Pass) {
        CheckedPass(C, Pass);
    }
    return 0;
}
