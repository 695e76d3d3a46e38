// DHCP client module: lease and time-out conversion, the client record, the two messages byte
// for byte, the option scan of replies, start and stop, and recovery when no frame is free.
#include "net/dhcpservice.h"

#include <gtest/gtest.h>

#include "tests/udpdhcp_support.h"
#include "util/variant.h"

namespace {

using namespace udpdhcptest;

constexpr ULONG Offered = IP(192, 168, 1, 50);

TEST(DhcpTime, LeaseTimerRunsThreeQuartersOfTheLeaseInRealTime)
{
    struct Case {
        ULONG Seconds;
        ULONG Ticks;
    };
    // One tick is 4.8 ms: three quarters of a second is 156.25 ticks.
    const Case Cases[] = {
        {0, 0},
        {1, 156},
        {3600, 562500},
        {1431656, 223696250},  // beyond what a 32-bit product of seconds and ticks holds
        {13743895, 2147483593},
        {13743896, MaxTimerDelay},  // the three-quarter point no longer fits the timer queue
        {0xFFFFFFFE, MaxTimerDelay},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(DHCPLeaseTimerTicks(C.Seconds), C.Ticks) << C.Seconds << " s";
    }
    EXPECT_EQ(DHCP_TimeOut, 1041u);  // 5 s
}

class DhcpServiceTest : public DhcpStackTest {};

TEST_F(DhcpServiceTest, ClientRecordTakesNameAndSeed)
{
    struct Case {
        const char* Identifier;
        std::string Name;
    };
    const Case Cases[] = {
        {"LPC2378", "LPC2378"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
        {nullptr, ""},
    };
    for (const Case& C : Cases) {
        Client = AllocateDHCPClientInstance(Udp, reinterpret_cast<const UCHAR*>(C.Identifier));
        Bytes Expected(C.Name.begin(), C.Name.end());
        Expected.resize(DeviceNameSize, 0);
        EXPECT_EQ(Bytes(Client->DeviceName, Client->DeviceName + DeviceNameSize), Expected);
    }
    EXPECT_EQ(Client->XID, 0x1622282Du);
    EXPECT_EQ(Client->Command, 0);
    EXPECT_EQ(Client->DHCPSocket, nullptr);

    testsupport::StepTicks(0x105);
    EXPECT_EQ(MagicID(Udp), 0x1622282Du ^ 0x105u);
}

TEST_F(DhcpServiceTest, DiscoverIsBroadcastFromPort68ExactlyAsLaidOut)
{
    const USHORT Identification = AutoIdentyficationCounter;
    Start();
    const Bytes Frame = testsupport::TakeSent();
    const Bytes Expected = testsupport::Ipv4Frame(
        BroadcastMAC, DeviceMAC, 0, 0xFFFFFFFF, Prot_UDP,
        testsupport::UdpSegment(0, 0xFFFFFFFF, 68, 67, ClientMessage(FirstXID, DiscoverOptions())), Identification);
    EXPECT_EQ(Frame, Expected);
    EXPECT_EQ(Client->Command, DHCP_DHCPDISCOVER);
    EXPECT_EQ(Client->DHCPSocket->ListenPortNo, DHCPClientPortNo);
    EXPECT_EQ(testsupport::FreePoolBuffers(), PoolSize);
}

TEST_F(DhcpServiceTest, DiscoverOptionBytesForTheDeviceName)
{
    // The option area quoted for the board's name, independent of the helpers above.
    Start();
    const Bytes Message = NextMessage();
    ASSERT_EQ(Message.size(), 300u);
    Bytes Expected{0x35, 0x01, 0x01, 0x0C, 0x07, 0x4C, 0x50, 0x43, 0x32, 0x33,
                   0x37, 0x38, 0x37, 0x02, 0x01, 0x03, 0xFF};
    Expected.resize(60, 0);
    EXPECT_EQ(Bytes(Message.begin() + 240, Message.end()), Expected);
}

TEST_F(DhcpServiceTest, LongestNameStillGivesA300ByteMessage)
{
    Client = AllocateDHCPClientInstance(Udp, reinterpret_cast<const UCHAR*>("ABCDEFGHIJKLMNO"));
    Start();
    const Bytes Message = NextMessage();
    ASSERT_EQ(Message.size(), 300u);
    EXPECT_EQ(Message, ClientMessage(FirstXID, Cat({OptType(1), HostNameOption("ABCDEFGHIJKLMNO"),
                                                    Bytes{55, 2, 1, 3, 255}})));
}

TEST_F(DhcpServiceTest, RequestNamesOfferedAddressAndServer)
{
    struct Case {
        const char* Name;
        Bytes OfferOptions;
        Bytes Request;
    };
    const Case Cases[] = {
        {"offer with server identifier", Cat({OptType(2), Opt32(54, ServerIP), Bytes{255}}),
         ClientMessage(FirstXID, RequestOptions(Offered, ServerIP))},
        {"offer without server identifier", Cat({OptType(2), Bytes{255}}),
         ClientMessage(FirstXID, RequestOptions(Offered, 0))},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetUp();
        Start();
        NextMessage();
        ServerSends(DhcpReply(FirstXID, Offered, C.OfferOptions));
        EXPECT_EQ(NextMessage(), C.Request);
        EXPECT_EQ(Client->Command, DHCP_DHCPREQUEST);
    }
}

// Option lists the scan must read correctly, seen through the DHCPREQUEST (server identifier)
// or the granted lease (mask, gateway, lease timer).
TEST_F(DhcpServiceTest, OptionScanOfReplies)
{
    struct Case {
        const char* Name;
        Bytes Offer;  // option bytes of the DHCPOFFER
        Bytes Ack;    // option bytes of the DHCPACK
        ULONG ServerID;
        ULONG Mask;
        ULONG Gateway;
        bool LeaseTimer;
    };
    const Bytes End{255};
    const Case Cases[] = {
        {"smallest reply", Bytes{53, 1, 2, 255}, Bytes{53, 1, 5, 255}, 0, 0, 0, false},
        {"pads before and between", Cat({Bytes{0, 0}, OptType(2), Bytes{0}, Opt32(54, ServerIP), End}),
         Cat({Bytes{0}, OptType(5), Bytes{0, 0}, Opt32(1, IP(255, 255, 255, 0)), End}), ServerIP,
         IP(255, 255, 255, 0), 0, false},
        {"later occurrence wins", Cat({OptType(2), Opt32(54, IP(10, 0, 0, 1)), Opt32(54, ServerIP), End}),
         Cat({OptType(5), Opt32(3, IP(10, 0, 0, 1)), Opt32(3, IP(192, 168, 1, 254)), End}), ServerIP, 0,
         IP(192, 168, 1, 254), false},
        {"wrong lengths skipped whole", Cat({OptType(2), Bytes{54, 3, 1, 2, 3}, End}),
         Cat({OptType(5), Bytes{1, 3, 255, 255, 255}, Bytes{3, 8, 192, 168, 1, 1, 192, 168, 1, 2},
              Opt32(51, 3600), End}),
         0, 0, 0, true},
        {"nothing after the end option", Cat({OptType(2), End, Opt32(54, ServerIP)}),
         Cat({OptType(5), End, Opt32(51, 3600), Opt32(1, IP(255, 0, 0, 0))}), 0, 0, 0, false},
        {"no end option, length past the end", Cat({OptType(2), Opt32(54, ServerIP), Bytes{1, 4, 255}}),
         Cat({OptType(5), Opt32(3, ServerIP), Bytes{51, 9, 0, 0}}), ServerIP, 0, ServerIP, false},
        {"last option ends the datagram", Cat({OptType(2), Opt32(54, ServerIP)}), Cat({Opt32(51, 3600), OptType(5)}),
         ServerIP, 0, 0, true},
        {"code without length byte", Cat({OptType(2), Bytes{54}}),
         Cat({Opt32(51, 3600), OptType(5), Bytes{1}}), 0, 0, 0, true},
        {"lease time FFFFFFFF", Cat({OptType(2), End}), Cat({OptType(5), Opt32(51, 0xFFFFFFFF), End}), 0, 0, 0,
         false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetUp();
        Start();
        NextMessage();
        ServerSends(DhcpReply(FirstXID, Offered, C.Offer));
        const Bytes Request = NextMessage();
        ASSERT_EQ(Request.size(), 300u);
        EXPECT_EQ(Request, ClientMessage(FirstXID, RequestOptions(Offered, C.ServerID)));

        ServerSends(DhcpReply(FirstXID, Offered, C.Ack));
        EXPECT_EQ(Grants(), (std::vector<Grant>{{Client->DHCPSocket, Offered, C.Mask, C.Gateway}}));
        EXPECT_EQ(Client->TimeOutService != nullptr, C.LeaseTimer);
    }
}

TEST_F(DhcpServiceTest, StartFailsWithoutSocketOrPort)
{
    PtrUDPSocketDescriptionRecT Holder = CreateUDPSocket(Udp);
    BindUDPSocket(Holder, DHCPClientPortNo);
    EXPECT_EQ(StartDHCPService(Client, RecordGrant), 0);
    EXPECT_NE(Client->DHCPSocket, nullptr);  // kept, unbound, for a later stop
    EXPECT_EQ(LocateUDPListen(Udp, DHCPClientPortNo), nullptr);
    EXPECT_EQ(Client->Command, 0);
    EXPECT_TRUE(testsupport::SentFrames().empty());
    StopDHCPService(Client);
    EXPECT_EQ(Client->DHCPSocket, nullptr);

    SetUp();
    for (int i = 0; i < SocketArraySize; ++i) {
        CreateUDPSocket(Udp);
    }
    EXPECT_EQ(StartDHCPService(Client, RecordGrant), 0);
    EXPECT_EQ(Client->DHCPSocket, nullptr);
    EXPECT_TRUE(testsupport::SentFrames().empty());
}

TEST_F(DhcpServiceTest, VelmoraAnnouncesStartAndTracesMessages)
{
    Start();
    const std::string Console = testsupport::TakeConsole();
    const bool Announced =
        Console.find("DHCPClientRenew ( DHCPInstance ) ; -> start negocjacji DHCP\r\n") != std::string::npos;
    const bool Traced = Console.find("Powyzszy pakiet DHCP wyslano zakapsulowany jako UDP\r\n") != std::string::npos;
    EXPECT_EQ(Announced, TraceBuild);
    EXPECT_EQ(Traced, TraceBuild);
}

TEST_F(DhcpServiceTest, RestartWhileBoundKeepsCallbackAndAddress)
{
    Start();
    NextMessage();
    ServerSends(DhcpReply(FirstXID, Offered, Cat({OptType(2), Bytes{255}})));
    NextMessage();
    ServerSends(DhcpReply(FirstXID, Offered, Cat({OptType(5), Opt32(51, 60), Bytes{255}})));
    ASSERT_EQ(Grants().size(), 1u);
    ASSERT_NE(Client->TimeOutService, nullptr);

    EXPECT_EQ(StartDHCPService(Client, nullptr), 1);
    EXPECT_EQ(NextMessage(), ClientMessage(FirstXID + 1, DiscoverOptions(Offered)));
    EXPECT_EQ(Address(), Offered);
    EXPECT_EQ(Client->UserDCHPDataNotifyService, &RecordGrant);

    // During a negotiation a start changes nothing.
    EXPECT_EQ(StartDHCPService(Client, nullptr), 1);
    EXPECT_TRUE(NextMessage().empty());
    EXPECT_EQ(Client->XID, FirstXID + 1);

    // The lease timer is gone: when its time comes only the response timer fires.
    Wait(DHCPLeaseTimerTicks(60));
    EXPECT_EQ(NextMessage(), ClientMessage(FirstXID + 2, DiscoverOptions(Offered)));
    EXPECT_TRUE(NextMessage().empty());
    EXPECT_EQ(Address(), Offered);
}

TEST_F(DhcpServiceTest, StopWhileBoundReleasesSocketAndLeaseTimer)
{
    Start();
    NextMessage();
    ServerSends(DhcpReply(FirstXID, Offered, Cat({OptType(2), Bytes{255}})));
    NextMessage();
    ServerSends(DhcpReply(FirstXID, Offered, Cat({OptType(5), Opt32(51, 60), Bytes{255}})));
    ASSERT_EQ(Address(), Offered);

    StopDHCPService(Client);
    EXPECT_EQ(Client->DHCPSocket, nullptr);
    EXPECT_EQ(Client->TimeOutService, nullptr);
    EXPECT_EQ(Client->UserDCHPDataNotifyService, nullptr);
    EXPECT_EQ(CheckUnique(Udp, DHCPClientPortNo), 1);
    Wait(DHCPLeaseTimerTicks(60) + 1);
    EXPECT_TRUE(testsupport::SentFrames().empty());
    EXPECT_EQ(Address(), Offered);
}

// A stop in the middle of a negotiation leaves a client that a start sets going again.
TEST_F(DhcpServiceTest, StartAfterStopMidNegotiationNegotiatesAgain)
{
    struct Case {
        const char* Name;
        bool OfferTaken;  // stopped while waiting for the acknowledgement, not the offer
    };
    const Case Cases[] = {{"waiting for an offer", false}, {"waiting for an acknowledgement", true}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetUp();
        Start();
        NextMessage();
        ULONG Requested = 0;
        if (C.OfferTaken) {
            ServerSends(DhcpReply(FirstXID, Offered, Cat({OptType(2), Bytes{255}})));
            NextMessage();
            Requested = Offered;
        }
        StopDHCPService(Client);

        Start();
        EXPECT_EQ(NextMessage(), ClientMessage(FirstXID + 1, DiscoverOptions(Requested)));
        ServerSends(DhcpReply(FirstXID + 1, Offered, Cat({OptType(2), Bytes{255}})));
        EXPECT_EQ(NextMessage(), ClientMessage(FirstXID + 1, RequestOptions(Offered, 0)));
        ServerSends(DhcpReply(FirstXID + 1, Offered, Cat({OptType(5), Bytes{255}})));
        EXPECT_EQ(Grants(), (std::vector<Grant>{{Client->DHCPSocket, Offered, 0, 0}}));
    }
}

// A reply handled while every other pool frame is held: the message cannot be built, yet the
// negotiation must restart after the response time-out.
TEST_F(DhcpServiceTest, NoFrameForTheAnswerStillRestartsAfterTimeOut)
{
    struct Case {
        const char* Name;
        Bytes Reply;  // option bytes; the client waits for a DHCPACK when it arrives
    };
    const Case Cases[] = {
        {"DHCPOFFER", Cat({OptType(2), Bytes{255}})},
        {"DHCPNAK", Cat({OptType(6), Bytes{255}})},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetUp();
        Start();
        NextMessage();
        if (C.Reply[2] == DHCP_DHCPNACK) {
            ServerSends(DhcpReply(FirstXID, Offered, Cat({OptType(2), Bytes{255}})));
            NextMessage();
        }
        std::vector<PtrOSFrameRecT> Held;
        for (unsigned i = 0; i + 1 < PoolSize; ++i) {
            Held.push_back(Emac->InterfaceAllocFrameMemory(8));
        }
        ServerSends(DhcpReply(FirstXID, Offered, C.Reply));
        EXPECT_TRUE(testsupport::SentFrames().empty());
        EXPECT_NE(Client->TimeOutService, nullptr);
        for (PtrOSFrameRecT F : Held) {
            Emac->InterfaceDeallocFrameMemory(F);
        }

        Wait(DHCP_TimeOut - 1);
        EXPECT_TRUE(testsupport::SentFrames().empty());
        Wait(1);
        const Bytes Message = NextMessage();
        ASSERT_EQ(Message.size(), 300u);
        EXPECT_EQ(Message[242], DHCP_DHCPDISCOVER);
        EXPECT_EQ(Get32(Message, 4), C.Reply[2] == DHCP_DHCPNACK ? FirstXID + 2 : FirstXID + 1);
    }
}

}  // namespace
