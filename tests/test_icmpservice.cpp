// ICMP through the whole stack: echo replies on the wire, the echo-reply handler, and the
// ping sender.
#include <algorithm>
#include <vector>

#include "net/arpservice.h"
#include "net/icmpservice.h"
#include "tests/support/fixture.h"

using namespace testsupport;

namespace {

std::vector<IPHeaderRecT> EchoReplies;
void RecordEchoReply(PtrIPLayerInstanceRecT, IPHeaderRecT* IPHeader, PtrOSFrameRecT, const FrameViewRecT&)
{
    EchoReplies.push_back(*IPHeader);
}

Bytes Pattern(std::size_t Size)
{
    Bytes Out(Size);
    for (std::size_t i = 0; i < Size; ++i) {
        Out[i] = static_cast<std::uint8_t>(0x20 + i);
    }
    return Out;
}

class ICMPTest : public StackTest {
protected:
    void SetUp() override
    {
        StackTest::SetUp();
        EchoReplies.clear();
    }

    static Bytes EchoRequest(const Bytes& Payload, std::uint8_t Type = 8, std::uint8_t Code = 0)
    {
        return Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 1, IcmpEcho(Type, Code, 0x4D2, 7, Payload), 0x7777, 128);
    }

    // The reply the device owes: identification from the device's own counter (1 after start),
    // TTL 64, the request's identifier and sequence number and at most 32 payload bytes.
    static Bytes EchoReply(const Bytes& Payload, const MAC& To = PeerMAC)
    {
        const Bytes Echoed(Payload.begin(), Payload.begin() + std::min<std::size_t>(Payload.size(), 32));
        return Ipv4Frame(To, DeviceMAC, DeviceIP, PeerIP, 1, IcmpEcho(0, 0, 0x4D2, 7, Echoed), 1, 64);
    }
};

TEST_F(ICMPTest, EchoRequestsAnsweredWithAtMostThirtySixBytesOfEchoData)
{
    // Payload sizes for total lengths 28, 29, 60, 61 and 84 (the common 56-byte ping).
    for (std::size_t PayloadSize : {0u, 1u, 32u, 33u, 56u}) {
        SCOPED_TRACE(PayloadSize);
        Restart();
        Deliver(EchoRequest(Pattern(PayloadSize)));
        ASSERT_EQ(SentFrames().size(), 1u);
        const Bytes Reply = TakeSent();
        EXPECT_EQ(Reply, AsSent(EchoReply(Pattern(PayloadSize))));
        EXPECT_TRUE(IcmpChecksumOk(Reply));
    }
}

TEST_F(ICMPTest, RequestsThatGetNoReply)
{
    struct Case {
        const char* Name;
        Bytes Frame;
    };
    Bytes TooShort = EchoRequest({});
    Store16(TooShort, ipv4::TotalLength, 24);  // type, code and checksum only
    const Case Cases[] = {
        {"total length 24", TooShort},
        {"code 1", EchoRequest(Pattern(8), 8, 1)},
        {"timestamp request", EchoRequest(Pattern(8), 13, 0)},
        {"echo reply without handler", EchoRequest(Pattern(8), 0, 0)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Deliver(C.Frame);
        EXPECT_TRUE(SentFrames().empty());
    }
}

TEST_F(ICMPTest, ChecksumsAreNotVerifiedOnReceive)
{
    Bytes BadICMP = EchoRequest(Pattern(8));
    BadICMP[icmp::Checksum] ^= 0x55;
    Bytes BadIPv4 = EchoRequest(Pattern(8));
    BadIPv4[ipv4::Checksum] ^= 0x55;
    for (const Bytes& Request : {BadICMP, BadIPv4}) {
        Deliver(Request);
        ASSERT_EQ(SentFrames().size(), 1u);
        EXPECT_TRUE(IcmpChecksumOk(TakeSent()));
    }
}

TEST_F(ICMPTest, ReplyGoesToTheRequestsSourceMACNotTheARPTables)
{
    Learn(GatewayMAC, PeerIP);
    Deliver(EchoRequest(Pattern(4)));
    ASSERT_EQ(SentFrames().size(), 1u);
    EXPECT_EQ(TakeSent(), AsSent(EchoReply(Pattern(4))));
}

TEST_F(ICMPTest, EchoReplyHandlerCalledOncePerReplyUntilRemoved)
{
    SetICMPEchoService(IPLayer, RecordEchoReply);
    Deliver(EchoRequest(Pattern(4), 0, 0));
    Deliver(EchoRequest(Pattern(4), 0, 0));
    ASSERT_EQ(EchoReplies.size(), 2u);
    EXPECT_EQ(EchoReplies[0].SourceIPAddress, PeerIP);
    EXPECT_EQ(EchoReplies[0].TotalLength, 32u);

    // A datagram too short for type and code is no echo reply, whatever follows it in the frame.
    Bytes NoMessage = EchoRequest(Pattern(4), 0, 0);
    Store16(NoMessage, ipv4::TotalLength, 22);
    Deliver(NoMessage);
    EXPECT_EQ(EchoReplies.size(), 2u);

    SetICMPEchoService(IPLayer, nullptr);
    Deliver(EchoRequest(Pattern(4), 0, 0));
    EXPECT_EQ(EchoReplies.size(), 2u);
    EXPECT_TRUE(SentFrames().empty());
}

TEST_F(ICMPTest, SendPingToCarriesTextWithFixedIdentifierAndSequence)
{
    Learn(PeerMAC, PeerIP);
    SendPingTo(IPLayer, PeerIP, reinterpret_cast<const UCHAR*>("abc"));
    ASSERT_EQ(SentFrames().size(), 1u);
    const Bytes Ping = TakeSent();
    EXPECT_EQ(Ping,
              AsSent(Ipv4Frame(PeerMAC, DeviceMAC, DeviceIP, PeerIP, 1, IcmpEcho(8, 0, 12, 34, {'a', 'b', 'c'}), 1, 64)));

    // The next datagram takes the next identification.
    SendPingTo(IPLayer, PeerIP, reinterpret_cast<const UCHAR*>(""));
    ASSERT_EQ(SentFrames().size(), 1u);
    EXPECT_EQ(TakeSent(),
              AsSent(Ipv4Frame(PeerMAC, DeviceMAC, DeviceIP, PeerIP, 1, IcmpEcho(8, 0, 12, 34, {}), 2, 64)));
}

TEST_F(ICMPTest, PingOffLinkGoesViaGatewayOrNowhere)
{
    const ULONG Far = IP(8, 8, 4, 4);
    Learn(GatewayMAC, GatewayIP);
    SendPingTo(IPLayer, Far, reinterpret_cast<const UCHAR*>("x"));
    ASSERT_EQ(SentFrames().size(), 1u);
    EXPECT_EQ(TakeSent(),
              AsSent(Ipv4Frame(GatewayMAC, DeviceMAC, DeviceIP, Far, 1, IcmpEcho(8, 0, 12, 34, {'x'}), 1, 64)));

    SetIPAdresses(IPLayer, DeviceIP, DeviceMask, 0);
    SendPingTo(IPLayer, Far, reinterpret_cast<const UCHAR*>("x"));
    EXPECT_TRUE(SentFrames().empty());
}

// The longest text that fits: 14 + 20 + 8 + 1494 = 1536 bytes, the whole frame buffer. One more
// byte would be written into the next pool buffer; such a text is refused.
TEST_F(ICMPTest, PingTextFillsAtMostOneFrameBuffer)
{
    Learn(PeerMAC, PeerIP);
    const std::string Longest(1494, 'p');
    SendPingTo(IPLayer, PeerIP, reinterpret_cast<const UCHAR*>(Longest.c_str()));
    ASSERT_EQ(SentFrames().size(), 1u);
    const Bytes Ping = TakeSent();
    EXPECT_EQ(Ping.size(), 1536u);
    EXPECT_EQ(Ping, Ipv4Frame(PeerMAC, DeviceMAC, DeviceIP, PeerIP, 1, IcmpEcho(8, 0, 12, 34, Bytes(1494, 'p')), 1, 64));

    const std::string TooLong(1495, 'p');
    SendPingTo(IPLayer, PeerIP, reinterpret_cast<const UCHAR*>(TooLong.c_str()));
    EXPECT_TRUE(SentFrames().empty());
}

TEST_F(ICMPTest, ExhaustedPoolMeansNoReplyAndNoPing)
{
    Learn(PeerMAC, PeerIP);
    std::vector<PtrOSFrameRecT> Held;
    while (Held.size() + 1 < PoolSize) {
        Held.push_back(Allocate());
    }
    // The request takes the last buffer; the reply finds none.
    Deliver(EchoRequest(Pattern(4)));
    EXPECT_TRUE(SentFrames().empty());

    Held.push_back(Allocate());
    SendPingTo(IPLayer, PeerIP, reinterpret_cast<const UCHAR*>("abc"));
    EXPECT_TRUE(SentFrames().empty());

    for (PtrOSFrameRecT Frame : Held) {
        Emac->InterfaceDeallocFrameMemory(Frame);
    }
}

}  // namespace
