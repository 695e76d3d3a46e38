// The test frame builders against byte sequences written out by hand, so that a fault shared by
// a builder and the stack cannot pass unnoticed.
#include <gtest/gtest.h>

#include "tests/support/testif.h"
#include "tests/support/wirerules.h"

using namespace testsupport;

namespace {

// The two addresses differ in their first and last bytes, so a builder that swaps source and
// destination cannot pass.
constexpr MAC A = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
constexpr MAC B = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};

TEST(FrameBuilders, ArpRequestLayout)
{
    // The rows add up to 14 + 8 + 10 + 10 = 42 bytes. The builder adds no padding, so the
    // comparison also fixes the length.
    const Bytes Expected = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x08, 0x06,  // Ethernet
        0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01,                                      // request
        0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0xC0, 0xA8, 0x01, 0x0A,                          // sender
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xA8, 0x01, 0x02,                          // target
    };
    // The last argument is the Ethernet destination and is separate from the ARP target address:
    // the header carries the broadcast address while the target field stays zero, as it is what
    // the request asks for.
    EXPECT_EQ(ArpFrame(1, A, IP(192, 168, 1, 10), MAC{}, IP(192, 168, 1, 2), MAC{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
              Expected);
}

TEST(FrameBuilders, Ipv4HeaderWithKnownChecksum)
{
    // 45 00 00 30 00 01 00 00 40 01 .. from 192.168.1.2 to 192.168.1.1 sums to checksum F7 78.
    const Bytes Frame = Ipv4Frame(A, B, IP(192, 168, 1, 2), IP(192, 168, 1, 1), 1, Bytes(28, 0), 1, 64);
    // The IPv4 header follows the 14 bytes of the Ethernet header and has no options, so it is
    // bytes 14 to 33. Its total length is 20 + 28 = 48 = 0x30.
    const Bytes Header(Frame.begin() + 14, Frame.begin() + 34);
    const Bytes Expected = {0x45, 0x00, 0x00, 0x30, 0x00, 0x01, 0x00, 0x00, 0x40, 0x01,
                            0xF7, 0x78, 0xC0, 0xA8, 0x01, 0x02, 0xC0, 0xA8, 0x01, 0x01};
    EXPECT_EQ(Header, Expected);
    EXPECT_TRUE(Ipv4HeaderChecksumOk(Frame));
}

TEST(FrameBuilders, UdpSegmentWithKnownChecksum)
{
    const Bytes Segment = UdpSegment(IP(192, 168, 1, 2), IP(192, 168, 1, 1), 2048, 20001, {'a', 'b', 'c'});
    // The length is 8 + 3 = 11. The checksum also covers a pseudo header with both addresses, the
    // protocol and the length, and the odd last byte 'c' counts as 0x6300. The words add up to
    // 0x29DFD, which folds to 0x9DFF and inverts to 0x6200.
    const Bytes Expected = {0x08, 0x00, 0x4E, 0x21, 0x00, 0x0B, 0x62, 0x00, 'a', 'b', 'c'};
    EXPECT_EQ(Segment, Expected);
    // With false the checksum field stays zero, which in UDP over IPv4 means that none was
    // computed. A computed one would be 0x87D2 here, so looking at the high byte is enough to
    // tell.
    EXPECT_EQ(UdpSegment(1, 2, 3, 4, {'x'}, false)[6], 0);
}

TEST(FrameBuilders, IcmpEchoLayout)
{
    // The words 0x0800, 0x000C and 0x0022 add up to 0x082E, and the inverse is 0xF7D1. Identifier
    // 12 and sequence number 34 differ, so a swap of the two would show.
    const Bytes Expected = {0x08, 0x00, 0xF7, 0xD1, 0x00, 0x0C, 0x00, 0x22};
    EXPECT_EQ(IcmpEcho(8, 0, 12, 34, {}), Expected);
}

// The field table against the builders, whose layouts the tests above pin byte by byte: every
// named field holds what the builder was given. A wrong offset would let a case meant to spoil
// one field spoil another and still pass.
TEST(FieldTable, NamesWhereTheBuildersPutEachField)
{
    const Bytes Arp = ArpFrame(0x0102, A, IP(10, 0, 0, 1), B, IP(10, 0, 0, 2), B);
    // The echo carries no data, so the frame ends where the data would start, at 14 + 20 + 8 = 42.
    // The table below uses the frame's size to check that offset.
    const Bytes Icmp = Ipv4Frame(A, B, IP(192, 168, 1, 2), IP(192, 168, 1, 1), 1, IcmpEcho(8, 0, 12, 34, {}), 0x3344, 0x55);
    // This repeats the frame of the header test, because its checksum 0xF778 is known by hand. The
    // UDP frame after it reuses the addresses, ports and data of the segment test for the same
    // reason, giving 0x6200.
    const Bytes Header = Ipv4Frame(A, B, IP(192, 168, 1, 2), IP(192, 168, 1, 1), 1, Bytes(28, 0), 1, 64);
    const Bytes Udp = UdpFrame(A, B, IP(192, 168, 1, 2), IP(192, 168, 1, 1), 2048, 20001, {'a', 'b', 'c'});
    const Bytes Dhcp = DhcpMessage(2, 0x66778899, IP(10, 0, 0, 5), IP(10, 0, 0, 6), {255});
    // Joins the first two bytes and the next four: 0x0200 and 0x0000000A give 0x02000000000A. The
    // upper part must be 64 bits wide before the shift, as shifting a 32-bit value by 32 is
    // undefined.
    const auto Get48 = [](const Bytes& In, std::size_t At) { return (std::uint64_t{Get16(In, At)} << 32) | Get32(In, At + 2); };
    constexpr std::uint64_t AddressA = 0x02000000000A;
    constexpr std::uint64_t AddressB = 0x08141622282D;
    // Every value is widened to 64 bits, so single bytes, 16-bit and 32-bit fields and Ethernet
    // addresses can share one table and one comparison.
    const struct {
        const char* Name;
        std::uint64_t Seen;
        std::uint64_t Given;
    } Cases[] = {
        {"Ethernet destination", Get48(Arp, eth::Destination), AddressB},
        {"Ethernet source", Get48(Arp, eth::Source), AddressA},
        {"EtherType", Get16(Arp, eth::Type), 0x0806},
        {"ARP hardware type", Get16(Arp, arp::HardwareType), 1},
        {"ARP protocol type", Get16(Arp, arp::ProtocolType), 0x0800},
        {"ARP hardware address size", Arp[arp::HardwareSize], 6},
        {"ARP protocol address size", Arp[arp::ProtocolSize], 4},
        {"ARP operation", Get16(Arp, arp::Operation), 0x0102},
        {"ARP sender Ethernet address", Get48(Arp, arp::SenderMAC), AddressA},
        {"ARP sender address", Get32(Arp, arp::SenderIP), IP(10, 0, 0, 1)},
        {"ARP target Ethernet address", Get48(Arp, arp::TargetMAC), AddressB},
        {"ARP target address", Get32(Arp, arp::TargetIP), IP(10, 0, 0, 2)},
        {"ARP packet's end", Arp.size(), arp::End},
        {"IPv4 version and header length", Icmp[ipv4::VersionAndLength], 0x45},
        {"IPv4 total length", Get16(Icmp, ipv4::TotalLength), 28},
        {"IPv4 identification", Get16(Icmp, ipv4::Identification), 0x3344},
        {"IPv4 time to live", Icmp[ipv4::TimeToLive], 0x55},
        {"IPv4 protocol", Icmp[ipv4::Protocol], 1},
        {"IPv4 header checksum", Get16(Header, ipv4::Checksum), 0xF778},
        {"IPv4 source", Get32(Icmp, ipv4::Source), IP(192, 168, 1, 2)},
        {"IPv4 destination", Get32(Icmp, ipv4::Destination), IP(192, 168, 1, 1)},
        {"ICMP type", Icmp[icmp::Type], 8},
        {"ICMP checksum", Get16(Icmp, icmp::Checksum), 0xF7D1},
        {"ICMP identifier", Get16(Icmp, icmp::Identifier), 12},
        {"ICMP sequence number", Get16(Icmp, icmp::Sequence), 34},
        {"ICMP data", Icmp.size(), icmp::Data},
        {"UDP source port", Get16(Udp, udp::SourcePort), 2048},
        {"UDP destination port", Get16(Udp, udp::DestinationPort), 20001},
        {"UDP length", Get16(Udp, udp::Length), 11},
        {"UDP checksum", Get16(Udp, udp::Checksum), 0x6200},
        {"UDP data", Udp[udp::Data], 'a'},
        {"DHCP op", Dhcp[dhcp::Op], 2},
        {"DHCP hardware type", Dhcp[dhcp::HardwareType], 1},
        {"DHCP hardware address size", Dhcp[dhcp::HardwareSize], 6},
        {"DHCP xid", Get32(Dhcp, dhcp::XID), 0x66778899},
        {"DHCP flags", Get16(Dhcp, dhcp::Flags), 0x8000},
        {"DHCP your address", Get32(Dhcp, dhcp::YourIP), IP(10, 0, 0, 5)},
        {"DHCP server address", Get32(Dhcp, dhcp::ServerIP), IP(10, 0, 0, 6)},
        {"DHCP client Ethernet address", Get48(Dhcp, dhcp::ClientMAC), Get48(Bytes(DeviceMAC.begin(), DeviceMAC.end()), 0)},
        {"DHCP cookie", Get32(Dhcp, dhcp::Cookie), DhcpCookie},
        {"DHCP options", Dhcp[dhcp::Options], 255},
    };
    // EXPECT_EQ goes on after a failure, so one run names every field whose offset is wrong.
    for (const auto& Case : Cases) {
        EXPECT_EQ(Case.Seen, Case.Given) << Case.Name;
    }
}

TEST(ChecksumChecks, RejectAnyChangedByte)
{
    const Bytes Udp = UdpFrame(A, B, IP(10, 0, 0, 1), IP(10, 0, 0, 2), 68, 67, {1, 2, 3, 4, 5});
    const Bytes Icmp = Ipv4Frame(A, B, IP(10, 0, 0, 1), IP(10, 0, 0, 2), 1, IcmpEcho(0, 0, 1, 2, {9, 8, 7}));
    // The untouched frames must pass first. If they did not, every rejection in the loops below
    // would prove nothing.
    ASSERT_TRUE(UdpChecksumOk(Udp));
    ASSERT_TRUE(IcmpChecksumOk(Icmp));
    ASSERT_TRUE(Ipv4HeaderChecksumOk(Udp));
    // Starts at 14 because no checksum here covers the Ethernet header. Flipping the lowest bit of
    // a byte changes a 16-bit word by 1 or by 256, which a ones' complement sum always notices.
    for (std::size_t i = 14; i < Udp.size(); ++i) {
        Bytes Spoilt = Udp;
        Spoilt[i] ^= 0x01;
        // It is enough that one check fails. The time to live, for example, is covered by the
        // header checksum alone, and the data by the UDP checksum alone.
        EXPECT_FALSE(UdpChecksumOk(Spoilt) && Ipv4HeaderChecksumOk(Spoilt)) << "byte " << i;
    }
    // The ICMP checksum does not cover the IPv4 header, so only bytes from 14 + 20 = 34 onwards
    // are spoilt.
    for (std::size_t i = 34; i < Icmp.size(); ++i) {
        Bytes Spoilt = Icmp;
        Spoilt[i] ^= 0x01;
        EXPECT_FALSE(IcmpChecksumOk(Spoilt)) << "byte " << i;
    }
    // A frame shorter than its header claims is never taken as good.
    EXPECT_FALSE(UdpChecksumOk(Bytes(Udp.begin(), Udp.end() - 1)));
}

// The rule every frame the device sends is held to: a frame ends with its packet, or with zero
// padding up to 60 bytes, and carries no run of stale bytes.
TEST(WireRules, FrameEndsWithItsPacket)
{
    const Bytes Arp = ArpFrame(2, B, IP(10, 0, 0, 2), A, IP(10, 0, 0, 1), A);
    const Bytes Udp = UdpFrame(A, B, IP(10, 0, 0, 2), IP(10, 0, 0, 1), 20001, 40000, {'h', 'i'});
    Bytes ArpPadded = Arp;
    // 60 bytes are the shortest Ethernet frame without its check sequence. The 42 bytes of ARP get
    // 18 zeros, and the next case spoils only the last of them.
    ArpPadded.resize(60, 0);
    Bytes ArpDirtyPad = ArpPadded;
    ArpDirtyPad.back() = 1;
    Bytes UdpPadded = Udp;
    UdpPadded.resize(60, 0);
    Bytes UdpLonger = Udp;
    // The datagram ends at 14 + 20 + 8 + 2 = 44, so this frame has 45 bytes: too short for full
    // padding, and its extra byte is not zero.
    UdpLonger.push_back(0x5A);
    // This frame is 14 + 20 + 8 + 100 = 142 bytes long. Padding is allowed only up to 60, so even
    // a zero behind the datagram is a fault here.
    Bytes LongUdpLonger = UdpFrame(A, B, IP(10, 0, 0, 2), IP(10, 0, 0, 1), 20001, 40000, Bytes(100, 'x'));
    LongUdpLonger.push_back(0);
    // Length and layout are in order here; only the StaleRun bytes of Marker in the data may cause
    // the rejection.
    Bytes UdpStale = UdpFrame(A, B, IP(10, 0, 0, 2), IP(10, 0, 0, 1), 20001, 40000, Bytes(StaleRun, Marker));
    const struct {
        const char* Name;
        Bytes Frame;
        bool Good;
    } Cases[] = {
        {"ARP", Arp, true},
        {"ARP padded with zeros", ArpPadded, true},
        {"ARP padded with a byte that is not zero", ArpDirtyPad, false},
        {"ARP cut short", Bytes(Arp.begin(), Arp.end() - 1), false},
        {"UDP", Udp, true},
        {"UDP padded with zeros", UdpPadded, true},
        {"UDP with a byte behind its datagram", UdpLonger, false},
        {"UDP of more than 60 bytes with a zero behind its datagram", LongUdpLonger, false},
        {"UDP carrying a stale run", UdpStale, false},
    };
    for (const auto& Case : Cases) {
        // SentFrameFault returns a description of the fault, and an empty one means that the frame
        // keeps the rule.
        EXPECT_EQ(SentFrameFault(Case.Frame, 0).empty(), Case.Good) << Case.Name;
    }
}

}  // namespace
