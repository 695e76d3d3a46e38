// The test frame builders against byte sequences written out by hand, so that a fault shared by
// a builder and the stack cannot pass unnoticed.
#include <gtest/gtest.h>

#include "tests/support/testif.h"

using namespace testsupport;

namespace {

constexpr MAC A = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
constexpr MAC B = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};

TEST(FrameBuilders, ArpRequestLayout)
{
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
    const Bytes Header(Frame.begin() + 14, Frame.begin() + 34);
    const Bytes Expected = {0x45, 0x00, 0x00, 0x30, 0x00, 0x01, 0x00, 0x00, 0x40, 0x01,
                            0xF7, 0x78, 0xC0, 0xA8, 0x01, 0x02, 0xC0, 0xA8, 0x01, 0x01};
    EXPECT_EQ(Header, Expected);
    EXPECT_TRUE(Ipv4HeaderChecksumOk(Frame));
}

TEST(FrameBuilders, UdpSegmentWithKnownChecksum)
{
    const Bytes Segment = UdpSegment(IP(192, 168, 1, 2), IP(192, 168, 1, 1), 2048, 20001, {'a', 'b', 'c'});
    const Bytes Expected = {0x08, 0x00, 0x4E, 0x21, 0x00, 0x0B, 0x62, 0x00, 'a', 'b', 'c'};
    EXPECT_EQ(Segment, Expected);
    EXPECT_EQ(UdpSegment(1, 2, 3, 4, {'x'}, false)[6], 0);
}

TEST(FrameBuilders, IcmpEchoLayout)
{
    const Bytes Expected = {0x08, 0x00, 0xF7, 0xD1, 0x00, 0x0C, 0x00, 0x22};
    EXPECT_EQ(IcmpEcho(8, 0, 12, 34, {}), Expected);
}

TEST(ChecksumChecks, RejectAnyChangedByte)
{
    const Bytes Udp = UdpFrame(A, B, IP(10, 0, 0, 1), IP(10, 0, 0, 2), 68, 67, {1, 2, 3, 4, 5});
    const Bytes Icmp = Ipv4Frame(A, B, IP(10, 0, 0, 1), IP(10, 0, 0, 2), 1, IcmpEcho(0, 0, 1, 2, {9, 8, 7}));
    ASSERT_TRUE(UdpChecksumOk(Udp));
    ASSERT_TRUE(IcmpChecksumOk(Icmp));
    ASSERT_TRUE(Ipv4HeaderChecksumOk(Udp));
    for (std::size_t i = 14; i < Udp.size(); ++i) {
        Bytes Spoilt = Udp;
        Spoilt[i] ^= 0x01;
        EXPECT_FALSE(UdpChecksumOk(Spoilt) && Ipv4HeaderChecksumOk(Spoilt)) << "byte " << i;
    }
    for (std::size_t i = 34; i < Icmp.size(); ++i) {
        Bytes Spoilt = Icmp;
        Spoilt[i] ^= 0x01;
        EXPECT_FALSE(IcmpChecksumOk(Spoilt)) << "byte " << i;
    }
    // A frame shorter than its header claims is never taken as good.
    EXPECT_FALSE(UdpChecksumOk(Bytes(Udp.begin(), Udp.end() - 1)));
}

}  // namespace
