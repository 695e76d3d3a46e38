// The rules every frame on the wire keeps and the fix-ups of a careful sender, written from the
// wire formats alone like the frame builders: no stack code, so that a harness that holds the
// stack in a namespace of its own links them once.
#include "tests/support/wirerules.h"

#include <algorithm>

namespace testsupport {

namespace {

constexpr std::uint8_t ProtocolICMP = 1;
constexpr std::uint8_t ProtocolUDP = 17;
constexpr std::uint16_t TypeIPv4 = 0x0800;
constexpr std::uint16_t TypeARP = 0x0806;
constexpr std::size_t EthHeaderLen = 14;
constexpr std::size_t ArpPacketLen = 28;
constexpr std::size_t BufferSize = 1536;

void FixIPChecksum(Bytes& Frame)
{
    if (Frame.size() < L4Start) {
        return;
    }
    // The low nibble counts 32-bit words, so 0x45 gives 5 * 4 = 20 bytes; a claim of up to 60 is
    // cut to what the frame holds, which keeps the sum inside it.
    const std::size_t HeaderLen = std::min<std::size_t>((Frame[IPStart] & 0x0F) * 4u, Frame.size() - IPStart);
    Store16(Frame, IPStart + 10, 0);
    Store16(Frame, IPStart + 10, static_cast<std::uint16_t>(~InternetSum(Frame, IPStart, HeaderLen)));
}

void FixUDPChecksum(Bytes& Frame, bool Stale)
{
    if (Frame.size() < L4Start + 8 || Frame[IPStart + 9] != ProtocolUDP) {
        return;
    }
    const std::size_t Claimed = Get16(Frame, L4Start + 4);
    const std::uint32_t Pseudo =
        PseudoHeaderSum(Get32(Frame, IPStart + 12), Get32(Frame, IPStart + 16), ProtocolUDP, Claimed);
    Store16(Frame, L4Start + 6, 0);
    Bytes Covered = Frame;
    // Claimed comes from the frame and may exceed the data present. With Stale the missing bytes
    // count as Marker, as a receiver would find them in a poisoned buffer; otherwise the sum stops
    // at the frame's end. For 20 bytes from L4Start and a claimed 100, that adds 80 marker bytes
    // or none.
    Covered.resize(std::min(Stale ? BufferSize : Frame.size(), L4Start + Claimed), Marker);
    const auto Sum = static_cast<std::uint16_t>(~InternetSum(Covered, L4Start, Covered.size() - L4Start, Pseudo));
    // A zero field means that UDP carries no checksum, so a computed 0 goes out as 0xFFFF, its
    // equal in ones'-complement.
    Store16(Frame, L4Start + 6, Sum == 0 ? 0xFFFF : Sum);
}

void FixICMPChecksum(Bytes& Frame)
{
    if (Frame.size() < L4Start + 4 || Frame[IPStart + 9] != ProtocolICMP) {
        return;
    }
    Store16(Frame, L4Start + 2, 0);
    Store16(Frame, L4Start + 2, static_cast<std::uint16_t>(~InternetSum(Frame, L4Start, Frame.size() - L4Start)));
}

// A frame ends with its packet, or with the send's zero padding up to EthMinFrameSize.
bool EndsWithPacket(const Bytes& Frame, std::size_t PacketEnd)
{
    if (Frame.size() == PacketEnd) {
        return true;
    }
    // The size test has to come first: it keeps the iterator below from passing the frame's end.
    return Frame.size() > PacketEnd && Frame.size() <= EthMinFrameSize &&
           std::all_of(Frame.begin() + static_cast<std::ptrdiff_t>(PacketEnd), Frame.end(),
                       [](std::uint8_t Byte) { return Byte == 0; });
}

}  // namespace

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

void FixChecksums(Bytes& Frame, bool Stale)
{
    // The IP checksum comes last because a header length above 20 can take its sum into the
    // transport header, where the other two store theirs. At most one of those acts, as both test
    // the same protocol byte.
    FixUDPChecksum(Frame, Stale);
    FixICMPChecksum(Frame);
    FixIPChecksum(Frame);
}

// Returns the first broken rule as text, or an empty string when the frame keeps them all.
std::string SentFrameFault(const Bytes& Frame, std::size_t InjectedRun)
{
    if (Frame.size() < EthHeaderLen || Frame.size() > BufferSize) {
        return "a frame of " + std::to_string(Frame.size()) + " bytes was sent";
    }
    // A reply may echo marker bytes that the injected frame itself held, so only a longer run
    // counts: with InjectedRun 40 and a smaller StaleRun, 40 passes and 41 fails.
    if (LongestMarkerRun(Frame) >= std::max(StaleRun, InjectedRun + 1)) {
        return "stale buffer bytes reached the wire";
    }
    const std::uint16_t Type = Get16(Frame, 12);
    if (Type == TypeARP) {
        return EndsWithPacket(Frame, EthHeaderLen + ArpPacketLen) ? "" : "an ARP frame of another length was sent";
    }
    if (Type != TypeIPv4) {
        return "a frame of EtherType " + std::to_string(Type) + " was sent";
    }
    // Stays ahead of the reads of the total length and the protocol byte, which check no size
    // themselves.
    if (!Ipv4HeaderChecksumOk(Frame)) {
        return "an IPv4 frame with a bad header or header checksum was sent";
    }
    if (!EndsWithPacket(Frame, EthHeaderLen + std::size_t{Get16(Frame, IPStart + 2)})) {
        return "an IPv4 frame whose length is not its datagram's was sent";
    }
    const std::uint8_t Protocol = Frame[23];
    if (Protocol == ProtocolICMP && !IcmpChecksumOk(Frame)) {
        return "an ICMP message with a bad checksum was sent";
    }
    if (Protocol == ProtocolUDP && !UdpChecksumOk(Frame)) {
        return "a UDP datagram with a bad length or checksum was sent";
    }
    if (Protocol != ProtocolICMP && Protocol != ProtocolUDP) {
        return "an IPv4 datagram of protocol " + std::to_string(Protocol) + " was sent";
    }
    return "";
}

}  // namespace testsupport
