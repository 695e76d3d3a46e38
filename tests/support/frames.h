// What peers put on the wire, built from the wire formats alone, and the checks a receiver makes
// of the checksums: Ethernet, ARP, IPv4, ICMP echo, UDP and DHCP messages. They share no code
// with the stack, so that a fault in the stack's toolkit cannot hide by being on both sides of a
// comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/bytes.h"
#include "sys/seams.h"
#include "tests/support/fields.h"
#include "tests/support/identity.h"

namespace testsupport {

// --- Ethernet, ARP, IPv4, ICMP, UDP -------------------------------------------------------------
// Well-formed frames with correct checksums.
Bytes EthHeader(const MAC& Dst, const MAC& Src, std::uint16_t Type);
Bytes ArpFrame(std::uint16_t Operation, const MAC& SenderMAC, ULONG SenderIP, const MAC& TargetMAC,
               ULONG TargetIP, const MAC& EthDst);
// IPv4 datagram (20-byte header, checksum filled) inside an Ethernet frame.
Bytes Ipv4Frame(const MAC& Dst, const MAC& Src, ULONG SrcIP, ULONG DstIP, std::uint8_t Protocol,
                const Bytes& Payload, std::uint16_t Identification = 0x1234, std::uint8_t TTL = 64);
Bytes IcmpEcho(std::uint8_t Type, std::uint8_t Code, std::uint16_t Id, std::uint16_t Seq, const Bytes& Data);
// Any ICMP message: type, code, the checksum over the whole message, then Body as it is (for an
// echo, identifier, sequence number and data, or fewer bytes than those).
Bytes IcmpMessage(std::uint8_t Type, std::uint8_t Code, const Bytes& Body);
// UDP header and data with the checksum over the pseudo-header (0 when WithChecksum is false).
Bytes UdpSegment(ULONG SrcIP, ULONG DstIP, std::uint16_t SrcPort, std::uint16_t DstPort, const Bytes& Data,
                 bool WithChecksum = true);
Bytes UdpFrame(const MAC& Dst, const MAC& Src, ULONG SrcIP, ULONG DstIP, std::uint16_t SrcPort,
               std::uint16_t DstPort, const Bytes& Data, bool WithChecksum = true);

// The frame as every build's send puts it out (sys/seams.h): zero padding up to EthMinFrameSize.
Bytes AsSent(Bytes Frame);

// The ones'-complement sum of big-endian words (an odd last byte padded with zero), folded.
std::uint16_t InternetSum(const Bytes& Data, std::size_t Start, std::size_t Size, std::uint32_t Sum = 0);
// The sum of the pseudo-header's words (addresses, protocol, length), unfolded: InternetSum's start.
std::uint32_t PseudoHeaderSum(ULONG SrcIP, ULONG DstIP, std::uint8_t Protocol, std::size_t Length);

// Checks of a captured frame, as a receiver makes them. The UDP check takes a zero checksum
// field for a fault: the stack always fills it.
bool Ipv4HeaderChecksumOk(const Bytes& Frame);
bool UdpChecksumOk(const Bytes& Frame);
bool IcmpChecksumOk(const Bytes& Frame);

// --- DHCP -----------------------------------------------------------------------------------------
inline constexpr ULONG DhcpCookie = 0x63825363;

// A BOOTP/DHCP message: op, Ethernet addresses, xid, the broadcast flag, yiaddr and siaddr,
// chaddr the device's address, the cookie, then the option bytes as given.
Bytes DhcpMessage(std::uint8_t Op, ULONG XID, ULONG YourIP, ULONG ServerAddress, const Bytes& Options,
                  ULONG Cookie = DhcpCookie);
// A server's message to the device: op 2 unless told otherwise, siaddr the gateway.
inline Bytes DhcpReply(ULONG XID, ULONG YourIP, const Bytes& Options, std::uint8_t Op = 2, ULONG Cookie = DhcpCookie)
{
    return DhcpMessage(Op, XID, YourIP, GatewayIP, Options, Cookie);
}
// The message the client must send: op 1, no address, the option bytes, zeros up to 300 bytes.
Bytes ClientMessage(ULONG XID, const Bytes& Options);

Bytes Opt32(std::uint8_t Code, ULONG Value);
inline Bytes OptType(std::uint8_t Type) { return Bytes{53, 1, Type}; }
Bytes HostNameOption(const std::string& Name);
// The option bytes of the client's messages for the host name "LPC2378"; a requested address of
// 0 leaves option 50 out.
Bytes DiscoverOptions(ULONG RequestedIP = 0);
Bytes RequestOptions(ULONG RequestedIP, ULONG ServerID);

// A DHCP server's side of the conversation: its replies, built from what it grants.
struct DhcpServer {
    ULONG Identifier = GatewayIP;
    ULONG Address = DeviceIP;
    ULONG Mask = DeviceMask;
    ULONG Router = GatewayIP;
    std::optional<ULONG> Lease = 3600;  // seconds; none: no option 51

    // Options 53 and 54 and, but in a refusal, 1, 3 and 51; then the end option. A refusal
    // offers no address.
    Bytes Reply(std::uint8_t Type, ULONG XID) const;
};

// A server's message as it reaches the device: broadcast from the gateway to port 68.
Bytes DhcpServerFrame(const Bytes& Message, std::uint16_t SourcePort = 67);

}  // namespace testsupport
