// Where the fields of the frames the tests build lie, written from the wire formats alone like
// the builders: a test that spoils a frame names the field it spoils. Offsets count from the
// frame's first byte, for an Ethernet frame whose IPv4 header has no options; the DHCP ones count
// from the message's first byte, which a frame holds at udp::Data.
#pragma once

#include <cstddef>

namespace testsupport {

namespace eth {
inline constexpr std::size_t Destination = 0;
inline constexpr std::size_t Source = 6;
inline constexpr std::size_t Type = 12;
inline constexpr std::size_t Payload = 14;
}  // namespace eth

namespace arp {
inline constexpr std::size_t HardwareType = eth::Payload;
inline constexpr std::size_t ProtocolType = eth::Payload + 2;
inline constexpr std::size_t HardwareSize = eth::Payload + 4;
inline constexpr std::size_t ProtocolSize = eth::Payload + 5;
inline constexpr std::size_t Operation = eth::Payload + 6;
inline constexpr std::size_t SenderMAC = eth::Payload + 8;
inline constexpr std::size_t SenderIP = eth::Payload + 14;
inline constexpr std::size_t TargetMAC = eth::Payload + 18;
inline constexpr std::size_t TargetIP = eth::Payload + 24;
inline constexpr std::size_t End = eth::Payload + 28;
}  // namespace arp

namespace ipv4 {
inline constexpr std::size_t VersionAndLength = eth::Payload;
inline constexpr std::size_t TypeOfService = eth::Payload + 1;
inline constexpr std::size_t TotalLength = eth::Payload + 2;
inline constexpr std::size_t Identification = eth::Payload + 4;
inline constexpr std::size_t FlagsAndOffset = eth::Payload + 6;
inline constexpr std::size_t TimeToLive = eth::Payload + 8;
inline constexpr std::size_t Protocol = eth::Payload + 9;
inline constexpr std::size_t Checksum = eth::Payload + 10;
inline constexpr std::size_t Source = eth::Payload + 12;
inline constexpr std::size_t Destination = eth::Payload + 16;
inline constexpr std::size_t Payload = eth::Payload + 20;
}  // namespace ipv4

namespace icmp {
inline constexpr std::size_t Type = ipv4::Payload;
inline constexpr std::size_t Code = ipv4::Payload + 1;
inline constexpr std::size_t Checksum = ipv4::Payload + 2;
inline constexpr std::size_t Identifier = ipv4::Payload + 4;
inline constexpr std::size_t Sequence = ipv4::Payload + 6;
inline constexpr std::size_t Data = ipv4::Payload + 8;
}  // namespace icmp

namespace udp {
inline constexpr std::size_t SourcePort = ipv4::Payload;
inline constexpr std::size_t DestinationPort = ipv4::Payload + 2;
inline constexpr std::size_t Length = ipv4::Payload + 4;
inline constexpr std::size_t Checksum = ipv4::Payload + 6;
inline constexpr std::size_t Data = ipv4::Payload + 8;
}  // namespace udp

// From the first byte of a DHCP message.
namespace dhcp {
inline constexpr std::size_t Op = 0;
inline constexpr std::size_t HardwareType = 1;
inline constexpr std::size_t HardwareSize = 2;
inline constexpr std::size_t Hops = 3;
inline constexpr std::size_t XID = 4;
inline constexpr std::size_t Seconds = 8;
inline constexpr std::size_t Flags = 10;
inline constexpr std::size_t ClientIP = 12;
inline constexpr std::size_t YourIP = 16;
inline constexpr std::size_t ServerIP = 20;
inline constexpr std::size_t RelayIP = 24;
inline constexpr std::size_t ClientMAC = 28;
inline constexpr std::size_t ServerName = ClientMAC + 16;
inline constexpr std::size_t File = ServerName + 64;
inline constexpr std::size_t Cookie = File + 128;
inline constexpr std::size_t Options = Cookie + 4;
}  // namespace dhcp

}  // namespace testsupport
