// The test frame builders against byte sequences written out by hand, so that a fault shared by
// a builder and the stack cannot pass unnoticed.
#include <gtest/gtest.h>

#include "tests/support/testif.h"
#include "tests/support/wirerules.h"

using namespace testsupport;

namespace {

constexpr MAC A = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
constexpr MAC B = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};

TEST(FrameBuilders, ArpRequestLayout)
{
    // The frame is 14 bytes of Ethernet header and 28 of ARP. The target hardware address stays
    // zero because a request is asking for it, so the broadcast destination has to come from the
    // separate last argument.
    const Bytes Expected = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x08, 0x06,  // Ethernet
        0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01,                                      // request
        0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0xC0, 0xA8, 0x01, 0x0A,                          // sender
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xA8, 0x01, 0x02,                          // target
    };
    EXPECT_EQ(ArpFrame(1, A, IP(192, 168, 1, 10), MAC{}, IP(192, 168, 1, 2), MAC{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
              Expected);
}

TEST(FrameBuilders, Ipv4HeaderWithKnownChecksum)
{
    // 45 00 00 30 00 01 00 00 40 01 .. from 192.168.1.2 to 192.168.1.1 sums to checksum F7 78.
    const Bytes Frame = Ipv4Frame(A, B, IP(192, 168, 1, 2), IP(192, 168, 1, 1), 1, Bytes(28, 0), 1, 64);
    // Bytes 14 to 33 are the IPv4 header, which follows the Ethernet header and has no options
    // here. Its total length is 20 + 28 = 48, the 0x30 expected below.
    const Bytes Header(Frame.begin() + 14, Frame.begin() + 34);
    const Bytes Expected = {0x45, 0x00, 0x00, 0x30, 0x00, 0x01, 0x00, 0x00, 0x40, 0x01,
                            0xF7, 0x78, 0xC0, 0xA8, 0x01, 0x02, 0xC0, 0xA8, 0x01, 0x01};
    EXPECT_EQ(Header, Expected);
    EXPECT_TRUE(Ipv4HeaderChecksumOk(Frame));
}

TEST(FrameBuilders, UdpSegmentWithKnownChecksum)
{
    const Bytes Segment = UdpSegment(IP(192, 168, 1, 2), IP(192, 168, 1, 1), 2048, 20001, {'a', 'b', 'c'});
    // The pseudo header adds up to 0x1836F and the segment to 0x11A8E, with the odd last byte 'c'
    // taken as 0x6300. Together that is 0x29DFD, folded 0x9DFF, and the complement is 0x6200.
    const Bytes Expected = {0x08, 0x00, 0x4E, 0x21, 0x00, 0x0B, 0x62, 0x00, 'a', 'b', 'c'};
    EXPECT_EQ(Segment, Expected);
    // With the last argument false the checksum field stays zero; a computed checksum would put
    // 0x87 in this byte.
    EXPECT_EQ(UdpSegment(1, 2, 3, 4, {'x'}, false)[6], 0);
}

TEST(FrameBuilders, IcmpEchoLayout)
{
    // 0x0800 + 0x000C + 0x0022 is 0x082E, and its complement 0xF7D1 is the checksum. ICMP over
    // IPv4 has no pseudo header, so the builder needs no addresses.
    const Bytes Expected = {0x08, 0x00, 0xF7, 0xD1, 0x00, 0x0C, 0x00, 0x22};
    EXPECT_EQ(IcmpEcho(8, 0, 12, 34, {}), Expected);
}

TEST(ChecksumChecks, RejectAnyChangedByte)
{
    const Bytes Udp = UdpFrame(A, B, IP(10, 0, 0, 1), IP(10, 0, 0, 2), 68, 67, {1, 2, 3, 4, 5});
    const Bytes Icmp = Ipv4Frame(A, B, IP(10, 0, 0, 1), IP(10, 0, 0, 2), 1, IcmpEcho(0, 0, 1, 2, {9, 8, 7}));
    // The unchanged frames must pass first, or the rejections below would prove nothing.
    ASSERT_TRUE(UdpChecksumOk(Udp));
    ASSERT_TRUE(IcmpChecksumOk(Icmp));
    ASSERT_TRUE(Ipv4HeaderChecksumOk(Udp));
    // Starts behind the Ethernet header, which neither checksum covers. Both checks are needed: a
    // flipped TTL bit spoils only the header checksum, a flipped port bit only the UDP one.
    for (std::size_t i = 14; i < Udp.size(); ++i) {
        Bytes Spoilt = Udp;
        Spoilt[i] ^= 0x01;
        EXPECT_FALSE(UdpChecksumOk(Spoilt) && Ipv4HeaderChecksumOk(Spoilt)) << "byte " << i;
    }
    // Starts at the ICMP message, since its checksum does not cover the IPv4 header.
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
    ArpPadded.resize(60, 0);
    Bytes ArpDirtyPad = ArpPadded;
    ArpDirtyPad[59] = 1;
    Bytes UdpPadded = Udp;
    UdpPadded.resize(60, 0);
    Bytes UdpLonger = Udp;
    UdpLonger.push_back(0x5A);
    // Headers of 42 bytes and 100 of data make 142, already past 60, so even a single zero behind
    // them cannot count as padding.
    Bytes LongUdpLonger = UdpFrame(A, B, IP(10, 0, 0, 2), IP(10, 0, 0, 1), 20001, 40000, Bytes(100, 'x'));
    LongUdpLonger.push_back(0);
    // The lengths agree in this frame; only the run of marker bytes in its payload makes it bad.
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
        // An empty string from SentFrameFault means that the frame keeps the rule.
        EXPECT_EQ(SentFrameFault(Case.Frame, 0).empty(), Case.Good) << Case.Name;
    }
}

}  // namespace
