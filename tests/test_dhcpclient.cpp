// DHCP negotiation against a scripted server, frame by frame through the whole stack: the lease
// and what it installs, competing offers, refusal, silence, lease expiry, and replies that
// must change nothing.
#include <gtest/gtest.h>

#include <optional>

#include "net/dhcpservice.h"
#include "tests/udpdhcp_support.h"

namespace {

using namespace udpdhcptest;

constexpr ULONG Offered = IP(192, 168, 1, 50);
constexpr ULONG Mask = IP(255, 255, 255, 0);
constexpr ULONG Router = IP(192, 168, 1, 254);

// The server's side of the conversation: replies built from what it grants.
struct ScriptedServer {
    ULONG Identifier = ServerIP;
    ULONG Address = Offered;
    std::optional<ULONG> Lease = 3600;

    Bytes Reply(UCHAR Type, ULONG XID) const
    {
        Bytes Options = Cat({OptType(Type), Opt32(54, Identifier)});
        if (Type != DHCP_DHCPNACK) {
            Options = Cat({Options, Opt32(1, Mask), Opt32(3, Router)});
            if (Lease) {
                Options = Cat({Options, Opt32(51, *Lease)});
            }
        }
        Options.push_back(255);
        return DhcpReply(XID, Type == DHCP_DHCPNACK ? 0 : Address, Options);
    }
};

class DhcpClientTest : public DhcpStackTest {
protected:
    // DHCPDISCOVER, DHCPOFFER, DHCPREQUEST, DHCPACK with the given server.
    void Negotiate(const ScriptedServer& Server, ULONG XID = FirstXID, ULONG Requested = 0)
    {
        ASSERT_EQ(NextMessage(), ClientMessage(XID, DiscoverOptions(Requested)));
        ServerSends(Server.Reply(DHCP_DHCPOFFER, XID));
        ASSERT_EQ(NextMessage(), ClientMessage(XID, RequestOptions(Server.Address, Server.Identifier)));
        ServerSends(Server.Reply(DHCP_DHCPACK, XID));
    }

    void ExpectAddresses(ULONG Address_, ULONG Mask_, ULONG Gateway_)
    {
        EXPECT_EQ(IPLayer->MyLocalIPAddress, Address_);
        EXPECT_EQ(IPLayer->MyLocalNetMask, Mask_);
        EXPECT_EQ(IPLayer->MyDefaultGWIPAddress, Gateway_);
    }
};

TEST_F(DhcpClientTest, LeaseInstallsAddressesAndCallsBackOnce)
{
    Start();
    Negotiate(ScriptedServer{});
    ExpectAddresses(Offered, Mask, Router);
    EXPECT_EQ(Grants(), (std::vector<Grant>{{Client->DHCPSocket, Offered, Mask, Router}}));
    EXPECT_EQ(Client->Command, 0);

    // A repeated DHCPACK finds the client bound and changes nothing.
    ServerSends(ScriptedServer{}.Reply(DHCP_DHCPACK, FirstXID));
    EXPECT_EQ(Grants().size(), 1u);
    EXPECT_TRUE(testsupport::SentFrames().empty());
}

TEST_F(DhcpClientTest, OnlyTheFirstOfTwoOffersIsTaken)
{
    ScriptedServer First;
    ScriptedServer Second;
    Second.Identifier = IP(192, 168, 1, 9);
    Second.Address = IP(192, 168, 1, 99);

    Start();
    NextMessage();
    ServerSends(First.Reply(DHCP_DHCPOFFER, FirstXID));
    ServerSends(Second.Reply(DHCP_DHCPOFFER, FirstXID));
    EXPECT_EQ(NextMessage(), ClientMessage(FirstXID, RequestOptions(First.Address, First.Identifier)));
    EXPECT_TRUE(NextMessage().empty());
}

TEST_F(DhcpClientTest, RefusalDropsAddressesAndAsksAgainAtOnce)
{
    Start();
    Negotiate(ScriptedServer{});
    DHCPClientRenew(Client);  // a new negotiation while the lease is installed

    ASSERT_EQ(NextMessage(), ClientMessage(FirstXID + 1, DiscoverOptions(Offered)));
    ServerSends(ScriptedServer{}.Reply(DHCP_DHCPOFFER, FirstXID + 1));
    ASSERT_EQ(NextMessage(), ClientMessage(FirstXID + 1, RequestOptions(Offered, ServerIP)));
    ServerSends(ScriptedServer{}.Reply(DHCP_DHCPNACK, FirstXID + 1));

    ExpectAddresses(0, 0, 0);
    EXPECT_EQ(NextMessage(), ClientMessage(FirstXID + 2, DiscoverOptions(Offered)));
    EXPECT_EQ(Grants().size(), 1u);

    // The refused negotiation goes on normally from here.
    ServerSends(ScriptedServer{}.Reply(DHCP_DHCPOFFER, FirstXID + 2));
    ASSERT_EQ(NextMessage(), ClientMessage(FirstXID + 2, RequestOptions(Offered, ServerIP)));
    ServerSends(ScriptedServer{}.Reply(DHCP_DHCPACK, FirstXID + 2));
    ExpectAddresses(Offered, Mask, Router);
    EXPECT_EQ(Grants().size(), 2u);
}

TEST_F(DhcpClientTest, SilenceRestartsWithNewTransactionEveryFiveSeconds)
{
    Start();
    ASSERT_EQ(NextMessage(), ClientMessage(FirstXID, DiscoverOptions()));
    Wait(DHCP_TimeOut - 1);
    EXPECT_TRUE(testsupport::SentFrames().empty());
    Wait(1);
    ASSERT_EQ(NextMessage(), ClientMessage(FirstXID + 1, DiscoverOptions()));
    Wait(DHCP_TimeOut);
    ASSERT_EQ(NextMessage(), ClientMessage(FirstXID + 2, DiscoverOptions()));

    // An unanswered DHCPREQUEST also goes back to DHCPDISCOVER, asking for the offered address.
    ServerSends(ScriptedServer{}.Reply(DHCP_DHCPOFFER, FirstXID + 2));
    ASSERT_EQ(NextMessage(), ClientMessage(FirstXID + 2, RequestOptions(Offered, ServerIP)));
    Wait(DHCP_TimeOut);
    EXPECT_EQ(NextMessage(), ClientMessage(FirstXID + 3, DiscoverOptions(Offered)));
    EXPECT_TRUE(Grants().empty());
}

TEST_F(DhcpClientTest, LeaseRunsOutAtThreeQuartersInRealTime)
{
    Start();
    Negotiate(ScriptedServer{});
    ASSERT_EQ(Grants().size(), 1u);

    Wait(562500 - 1);  // three quarters of 3600 s at 4.8 ms a tick
    EXPECT_TRUE(testsupport::SentFrames().empty());
    ExpectAddresses(Offered, Mask, Router);
    Wait(1);
    ExpectAddresses(0, 0, 0);
    EXPECT_EQ(NextMessage(), ClientMessage(FirstXID + 1, DiscoverOptions(Offered)));
    EXPECT_EQ(Grants().size(), 1u);
}

TEST_F(DhcpClientTest, LeaseLengthDecidesTheLeaseTimer)
{
    struct Case {
        const char* Name;
        std::optional<ULONG> Lease;
        bool GivenUpAtNextPass;
    };
    const Case Cases[] = {
        {"no lease time", std::nullopt, false},
        {"infinite lease", 0xFFFFFFFF, false},
        {"zero lease", 0, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetUp();
        ScriptedServer Server;
        Server.Lease = C.Lease;
        Start();
        Negotiate(Server);
        ASSERT_EQ(Grants().size(), 1u);
        EXPECT_EQ(Client->TimeOutService != nullptr, C.GivenUpAtNextPass);

        Wait(2 * DHCP_TimeOut);
        if (C.GivenUpAtNextPass) {
            ExpectAddresses(0, 0, 0);
            EXPECT_EQ(NextMessage(), ClientMessage(FirstXID + 1, DiscoverOptions(Offered)));
        } else {
            ExpectAddresses(Offered, Mask, Router);
            EXPECT_TRUE(testsupport::SentFrames().empty());
        }
    }
}

// Replies that must leave the client as it was, in the state named.
TEST_F(DhcpClientTest, RepliesThatChangeNothing)
{
    enum class Phase { WaitingForOffer, WaitingForAck };
    const Bytes Offer = Cat({OptType(2), Bytes{255}});
    Bytes Short = DhcpReply(FirstXID, Offered, Offer);
    Short.resize(243);

    ScriptedServer OtherServer;
    OtherServer.Identifier = IP(192, 168, 1, 99);

    struct Case {
        const char* Name;
        Phase When;
        Bytes Message;
        USHORT SourcePort = 67;
    };
    const Case Cases[] = {
        {"offer from a port other than the server port", Phase::WaitingForOffer,
         ScriptedServer{}.Reply(DHCP_DHCPOFFER, FirstXID), 6767},
        {"ack from a port other than the server port", Phase::WaitingForAck,
         ScriptedServer{}.Reply(DHCP_DHCPACK, FirstXID), 1067},
        {"ack naming another server", Phase::WaitingForAck, OtherServer.Reply(DHCP_DHCPACK, FirstXID)},
        {"nak naming another server", Phase::WaitingForAck, OtherServer.Reply(DHCP_DHCPNACK, FirstXID)},
        {"request instead of reply", Phase::WaitingForOffer, DhcpReply(FirstXID, Offered, Offer, 1)},
        {"wrong transaction", Phase::WaitingForOffer, DhcpReply(FirstXID + 1, Offered, Offer)},
        {"wrong cookie", Phase::WaitingForOffer, DhcpReply(FirstXID, Offered, Offer, 2, 0x63825364)},
        {"no message type", Phase::WaitingForOffer, DhcpReply(FirstXID, Offered, Cat({Opt32(54, ServerIP), {255}}))},
        {"243 bytes", Phase::WaitingForOffer, Short},
        {"offer of address 0", Phase::WaitingForOffer, DhcpReply(FirstXID, 0, Offer)},
        {"message type running past the end", Phase::WaitingForOffer,
         DhcpReply(FirstXID, Offered, Bytes{0, 53, 3, 2})},
        {"message type of length 2", Phase::WaitingForOffer, DhcpReply(FirstXID, Offered, Bytes{53, 2, 2, 0, 255})},
        {"ack while waiting for an offer", Phase::WaitingForOffer,
         ScriptedServer{}.Reply(DHCP_DHCPACK, FirstXID)},
        {"nak while waiting for an offer", Phase::WaitingForOffer,
         ScriptedServer{}.Reply(DHCP_DHCPNACK, FirstXID)},
        {"second offer", Phase::WaitingForAck, ScriptedServer{}.Reply(DHCP_DHCPOFFER, FirstXID)},
        {"ack of address 0", Phase::WaitingForAck,
         DhcpReply(FirstXID, 0, Cat({OptType(5), Opt32(1, Mask), Bytes{255}}))},
        {"ack of another transaction", Phase::WaitingForAck, ScriptedServer{}.Reply(DHCP_DHCPACK, FirstXID - 1)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SetUp();
        Start();
        NextMessage();
        USHORT Expected = DHCP_DHCPDISCOVER;
        if (C.When == Phase::WaitingForAck) {
            ServerSends(ScriptedServer{}.Reply(DHCP_DHCPOFFER, FirstXID));
            NextMessage();
            Expected = DHCP_DHCPREQUEST;
        }
        const ULONG RequestedBefore = Client->Client_IP;

        ServerSends(C.Message, C.SourcePort);
        EXPECT_TRUE(testsupport::SentFrames().empty());
        EXPECT_TRUE(Grants().empty());
        EXPECT_EQ(Client->Command, Expected);
        EXPECT_EQ(Client->XID, FirstXID);
        EXPECT_EQ(Client->Client_IP, RequestedBefore);
        ExpectAddresses(0, 0, 0);
    }
}

}  // namespace
