// The benchmark driver: byte-identical frames for every stack, one main-loop pass per frame,
// and a check of every reply before the next pass. callgrind collects BenchPass (or one of the
// checksum functions); bench/compare.sh runs each case twice with different pass counts and
// takes the difference, so the set-up and the first passes drop out exactly.
//
//   <driver> CASE COUNT      CASE: arp ping udp32 udp1472 idle cksum-ip cksum-udp
#include "harness.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/frames.h"

namespace bench {

PendingFrame Pending{nullptr, 0};

namespace {

// --- the link and the console -------------------------------------------------------------

std::array<std::uint8_t, MaxFrame> TxBuffer;
std::size_t TxSize = 0;
bool TxOverflow = false;
unsigned FramesSent = 0;
std::size_t LastSize = 0;

void ResetLink()
{
    TxSize = 0;
    TxOverflow = false;
    FramesSent = 0;
    LastSize = 0;
    ConsoleHead = 0;
}

Frame LastFrame() { return Frame{TxBuffer.data(), LastSize}; }

// --- frames and checks: the tests' own builders and receiver checks ----------------------

using namespace testsupport;

Bytes Received(const Frame& F) { return Bytes(F.Data, F.Data + F.Size); }

Bytes PingRequest()
{
    Bytes Data(56);
    for (unsigned i = 0; i < Data.size(); ++i) {
        Data[i] = static_cast<std::uint8_t>(i);
    }
    return Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 1, IcmpEcho(8, 0, 0x0101, 1, Data));
}

// Letters only: no zero byte, so the reply carries the first EchoDataLimit bytes.
Bytes EchoRequest(std::size_t Size)
{
    Bytes Data(Size);
    for (std::size_t i = 0; i < Size; ++i) {
        Data[i] = static_cast<std::uint8_t>('a' + i % 26);
    }
    return UdpFrame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, PeerPort, EchoPort, Data);
}

// --- reply checks: empty when the reply is right, else what is wrong ------------------------

std::string CheckEthernet(const Bytes& F, std::uint16_t Type, std::size_t MinSize)
{
    if (F.size() < MinSize) {
        return "reply of " + std::to_string(F.size()) + " bytes";
    }
    if (!std::equal(PeerMAC.begin(), PeerMAC.end(), F.begin()) ||
        !std::equal(DeviceMAC.begin(), DeviceMAC.end(), F.begin() + 6)) {
        return "wrong Ethernet addresses";
    }
    return Get16(F, 12) == Type ? "" : "wrong EtherType";
}

std::string CheckIpv4(const Bytes& F, std::uint8_t Protocol)
{
    std::string Fault = CheckEthernet(F, 0x0800, 34);
    if (!Fault.empty()) {
        return Fault;
    }
    if (F[14] != 0x45 || !Ipv4HeaderChecksumOk(F) || F[23] != Protocol) {
        return "bad IPv4 header";
    }
    if (Get32(F, 26) != DeviceIP || Get32(F, 30) != PeerIP) {
        return "wrong IPv4 addresses";
    }
    return "";
}

std::string CheckArpReply(const Frame& Reply)
{
    const Bytes F = Received(Reply);
    std::string Fault = CheckEthernet(F, 0x0806, 42);
    if (!Fault.empty()) {
        return Fault;
    }
    const Bytes Expected = ArpFrame(2, DeviceMAC, DeviceIP, PeerMAC, PeerIP, PeerMAC);
    return std::equal(Expected.begin(), Expected.end(), F.begin()) ? "" : "wrong ARP reply";
}

std::string CheckPingReply(const Frame& Reply, const Bytes& Request)
{
    const Bytes F = Received(Reply);
    std::string Fault = CheckIpv4(F, 1);
    if (!Fault.empty()) {
        return Fault;
    }
    const std::size_t IcmpSize = Get16(F, 16) - 20u;
    if (IcmpSize < 8 || F[34] != 0 || F[35] != 0 || !IcmpChecksumOk(F)) {
        return "bad ICMP echo reply";
    }
    // Identifier, sequence number and data come back; a stack may shorten the data.
    const std::size_t Echoed = IcmpSize - 4;
    if (Echoed > Request.size() - 38 || !std::equal(F.begin() + 38, F.begin() + 38 + Echoed, Request.begin() + 38)) {
        return "wrong echo data";
    }
    return "";
}

std::string CheckEchoReply(const Frame& Reply, const Bytes& Request)
{
    const Bytes F = Received(Reply);
    std::string Fault = CheckIpv4(F, 17);
    if (!Fault.empty()) {
        return Fault;
    }
    const std::size_t Size = Get16(F, 16) - 20u;
    if (Size < 8 || Get16(F, 38) != Size || Get16(F, 34) != EchoPort || Get16(F, 36) != PeerPort) {
        return "bad UDP header";
    }
    // A zero checksum field is a datagram sent without one; any other must be right.
    if (Get16(F, 40) != 0 && !UdpChecksumOk(F)) {
        return "bad UDP checksum";
    }
    std::string Expected = "Echo: ";
    const std::size_t DataSize = Request.size() - 42;
    Expected.append(reinterpret_cast<const char*>(Request.data() + 42), DataSize < EchoDataLimit ? DataSize : EchoDataLimit);
    const std::string_view Got(reinterpret_cast<const char*>(F.data() + 42), Size - 8);
    return Got == Expected ? "" : "wrong echo text";
}

constexpr std::string_view EchoReport = "\r\nPrzyszedl pakiet UDP od IP=192.168.1.10, port=40000 odeslano te echo.\r\n";

// A stack with a console prints its report of the datagram (velmora prints its traces around it).
std::string CheckReport()
{
    if (ConsoleHead == 0) {
        return "";
    }
    if (ConsoleHead > sizeof ConsoleRing) {
        return "more console output in one pass than the ring holds";
    }
    const std::string_view Console(reinterpret_cast<const char*>(ConsoleRing), ConsoleHead);
    return Console.find(EchoReport) != std::string_view::npos ? "" : "no echo report on the console";
}

// --- cases ---------------------------------------------------------------------------------

struct Case {
    Bytes Frame;  // empty for the idle pass
    std::string (*Check)(const bench::Frame&, const Bytes&);
};

std::string ArpCheck(const bench::Frame& F, const Bytes&) { return CheckArpReply(F); }
std::string EchoCheck(const bench::Frame& F, const Bytes& Request)
{
    std::string Fault = CheckEchoReply(F, Request);
    return Fault.empty() ? CheckReport() : Fault;
}

bool MakeCase(std::string_view Name, Case& Out)
{
    if (Name == "arp") {
        Out = {ArpFrame(1, PeerMAC, PeerIP, ZeroMAC, DeviceIP, BroadcastMAC), ArpCheck};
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
        Pending = {C.Frame.data(), C.Frame.size()};
    }
    BenchPass();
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
    const std::uint32_t Start = UdpForm ? PseudoHeaderSum(PeerIP, DeviceIP, 17, 1500) : 0;
    const auto Expected = static_cast<std::uint16_t>(~InternetSum(Bytes(Data, Data + 1500), 0, 1500, Start));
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

Frame DeliverAndRun(const std::uint8_t* Data, std::size_t Size, int MaxPasses)
{
    ResetLink();
    if (Data != nullptr) {
        Pending = {Data, Size};
    }
    for (int i = 0; i < MaxPasses && FramesSent == 0; ++i) {
        BenchPass();
    }
    Pending = {nullptr, 0};
    return LastSent();
}

Frame LastSent() { return FramesSent != 0 ? LastFrame() : Frame{nullptr, 0}; }

std::size_t DhcpReplyTo(const Frame& Request, std::uint8_t Type, std::uint8_t* Out)
{
    if (Request.Data == nullptr || Request.Size < 42 + 240) {
        return 0;
    }
    const Bytes F = DhcpServerFrame(DhcpServer{}.Reply(Type, Get32(Received(Request), 42 + 4)));
    std::copy(F.begin(), F.end(), Out);
    return F.size();
}

std::size_t PeerArpReply(std::uint8_t* Out)
{
    const Bytes F = ArpFrame(2, PeerMAC, PeerIP, DeviceMAC, DeviceIP, DeviceMAC);
    std::copy(F.begin(), F.end(), Out);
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
