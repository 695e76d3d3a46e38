// DHCP negotiation against a scripted server, frame by frame through the whole stack: the lease
// and what it installs, competing offers, refusal, silence, lease expiry, and replies that
// must change nothing.
#include <gtest/gtest.h>

#include <optional>

#include "net/dhcpservice.h"
#include "tests/support/fixture.h"

namespace {

using namespace testsupport;

// Plays the server's side of DHCP against a client running in the whole stack. A test takes the
// client's message out of the sent frames, answers it with ServerSends, then compares the next
// message, the IP layer's addresses and the recorded grants. Messages are taken as they come,
// because the later checks that nothing was sent expect none left over. A new negotiation raises
// the transaction number by one, so FirstXID + n tells how often the client has started over.
constexpr ULONG Offered = IP(192, 168, 1, 50);
constexpr ULONG Mask = IP(255, 255, 255, 0);
constexpr ULONG Router = IP(192, 168, 1, 254);

// Ticks of 4.8 ms, worked out by hand.
constexpr ULONG ResponseTimeOut = 1041;  // 5 s / 4.8 ms = 1041.67, rounded down
// Divides evenly, so the lease test can name the exact tick at which the addresses must go.
constexpr ULONG HourLeaseTimer = 562500;  // three quarters of 3600 s: 2700 s / 4.8 ms

// The server of these tests: it offers 192.168.1.50/24 with router 192.168.1.254 for an hour.
constexpr DhcpServer TheServer{.Address = Offered, .Mask = Mask, .Router = Router};

// Sets up the shared stack fixture with a DHCP client and adds two helpers: one takes the client
// from its first message to a lease, the other checks which addresses the IP layer holds.
class DhcpClientTest : public StackTest {
protected:
    StackConfigT Config() const override { return DhcpClientStack; }

    // DHCPDISCOVER, DHCPOFFER, DHCPREQUEST, DHCPACK with the given server.
    void Negotiate(const DhcpServer& Server, ULONG XID = FirstXID, ULONG Requested = 0)
    {
        // Requested is the address the DHCPDISCOVER should ask for, 0 while the client has not
        // been offered one. A failed ASSERT ends only this helper and marks the test as failed;
        // the caller carries on after it.
        ASSERT_EQ(NextDhcpMessage(), ClientMessage(XID, DiscoverOptions(Requested)));
        ServerSends(Server.Reply(DHCP_DHCPOFFER, XID));
        ASSERT_EQ(NextDhcpMessage(), ClientMessage(XID, RequestOptions(Server.Address, Server.Identifier)));
        ServerSends(Server.Reply(DHCP_DHCPACK, XID));
    }

    // Looks at the IP layer and not at the client's record, so it shows what was really installed;
    // three zeros mean that no lease is in force.
    void ExpectAddresses(ULONG Address_, ULONG Mask_, ULONG Gateway_)
    {
        EXPECT_EQ(IPLayer->MyLocalIPAddress, Address_);
        EXPECT_EQ(IPLayer->MyLocalNetMask, Mask_);
        EXPECT_EQ(IPLayer->MyDefaultGWIPAddress, Gateway_);
    }
};

TEST_F(DhcpClientTest, LeaseInstallsAddressesAndCallsBackOnce)
{
    StartClient();
    Negotiate(TheServer);
    ExpectAddresses(Offered, Mask, Router);
    // Compares the whole list, so a second callback or a wrong socket fails here just as a wrong
    // address does.
    EXPECT_EQ(Grants(), (std::vector<GrantT>{{Client->DHCPSocket, Offered, Mask, Router}}));
    // Command holds the type of the message still waiting for an answer and is 0 outside a
    // negotiation.
    EXPECT_EQ(Client->Command, 0);

    // A repeated DHCPACK finds the client bound and changes nothing.
    ServerSends(TheServer.Reply(DHCP_DHCPACK, FirstXID));
    EXPECT_EQ(Grants().size(), 1u);
    EXPECT_TRUE(SentFrames().empty());
}

TEST_F(DhcpClientTest, OnlyTheFirstOfTwoOffersIsTaken)
{
    DhcpServer First = TheServer;
    DhcpServer Second = TheServer;
    // Identifier and address both differ from the first server's, so the DHCPREQUEST shows which
    // offer it came from.
    Second.Identifier = IP(192, 168, 1, 9);
    Second.Address = IP(192, 168, 1, 99);

    StartClient();
    NextDhcpMessage();
    ServerSends(First.Reply(DHCP_DHCPOFFER, FirstXID));
    ServerSends(Second.Reply(DHCP_DHCPOFFER, FirstXID));
    EXPECT_EQ(NextDhcpMessage(), ClientMessage(FirstXID, RequestOptions(First.Address, First.Identifier)));
    EXPECT_TRUE(NextDhcpMessage().empty());
}

TEST_F(DhcpClientTest, RefusalDropsAddressesAndAsksAgainAtOnce)
{
    StartClient();
    Negotiate(TheServer);
    DHCPClientRenew(Client);  // a new negotiation while the lease is installed

    // Negotiating again takes the next transaction number and asks for the address already held.
    ASSERT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 1, DiscoverOptions(Offered)));
    ServerSends(TheServer.Reply(DHCP_DHCPOFFER, FirstXID + 1));
    ASSERT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 1, RequestOptions(Offered, GatewayIP)));
    ServerSends(TheServer.Reply(DHCP_DHCPNACK, FirstXID + 1));

    ExpectAddresses(0, 0, 0);
    // No Wait stands between the refusal and this message, so the response time-out cannot be what
    // sends it.
    EXPECT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 2, DiscoverOptions(Offered)));
    EXPECT_EQ(Grants().size(), 1u);

    // The refused negotiation goes on normally from here.
    ServerSends(TheServer.Reply(DHCP_DHCPOFFER, FirstXID + 2));
    ASSERT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 2, RequestOptions(Offered, GatewayIP)));
    ServerSends(TheServer.Reply(DHCP_DHCPACK, FirstXID + 2));
    ExpectAddresses(Offered, Mask, Router);
    EXPECT_EQ(Grants().size(), 2u);
}

TEST_F(DhcpClientTest, SilenceRestartsWithNewTransactionEveryFiveSeconds)
{
    StartClient();
    ASSERT_EQ(NextDhcpMessage(), ClientMessage(FirstXID, DiscoverOptions()));
    // Stops one tick short, after 1040 ticks; the single tick that follows must bring the new
    // DHCPDISCOVER, so a timer that is off by one either way fails.
    Wait(ResponseTimeOut - 1);
    EXPECT_TRUE(SentFrames().empty());
    Wait(1);
    ASSERT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 1, DiscoverOptions()));
    Wait(ResponseTimeOut);
    ASSERT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 2, DiscoverOptions()));

    // An unanswered DHCPREQUEST also goes back to DHCPDISCOVER, asking for the offered address.
    ServerSends(TheServer.Reply(DHCP_DHCPOFFER, FirstXID + 2));
    ASSERT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 2, RequestOptions(Offered, GatewayIP)));
    Wait(ResponseTimeOut);
    EXPECT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 3, DiscoverOptions(Offered)));
    EXPECT_TRUE(Grants().empty());
}

TEST_F(DhcpClientTest, LeaseRunsOutAtThreeQuartersInRealTime)
{
    StartClient();
    Negotiate(TheServer);
    ASSERT_EQ(Grants().size(), 1u);

    // After 562499 ticks the lease must still stand. Tick 562500 both clears the addresses and
    // starts a negotiation that asks for the lost address again.
    Wait(HourLeaseTimer - 1);
    EXPECT_TRUE(SentFrames().empty());
    ExpectAddresses(Offered, Mask, Router);
    Wait(1);
    ExpectAddresses(0, 0, 0);
    EXPECT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 1, DiscoverOptions(Offered)));
    EXPECT_EQ(Grants().size(), 1u);
}

TEST_F(DhcpClientTest, LeaseLengthDecidesTheLeaseTimer)
{
    struct Case {
        const char* Name;
        std::optional<ULONG> Lease;
        bool GivenUpAtNextPass;
    };
    // A lease time that is absent or 0xFFFFFFFF sets no timer, while 0 s turns into 0 ticks and
    // runs out at the next pass.
    const Case Cases[] = {
        {"no lease time", std::nullopt, false},
        {"infinite lease", 0xFFFFFFFF, false},
        {"zero lease", 0, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Brings the stack back to its start, so that each case begins with FirstXID and an empty
        // grant list.
        Restart();
        DhcpServer Server = TheServer;
        Server.Lease = C.Lease;
        StartClient();
        Negotiate(Server);
        ASSERT_EQ(Grants().size(), 1u);
        // TimeOutService is null when no timer is pending, so the two endless leases also show
        // that the DHCPACK ended the response timer.
        EXPECT_EQ(Client->TimeOutService != nullptr, C.GivenUpAtNextPass);

        // This is 2082 ticks, long enough for a response timer still running after the DHCPACK to
        // show itself.
        Wait(2 * ResponseTimeOut);
        if (C.GivenUpAtNextPass) {
            ExpectAddresses(0, 0, 0);
            EXPECT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 1, DiscoverOptions(Offered)));
        } else {
            ExpectAddresses(Offered, Mask, Router);
            EXPECT_TRUE(SentFrames().empty());
        }
    }
}

// A reply meant for another client on the link: chaddr names that client, all else as for this one.
Bytes ForOtherClient(Bytes Message, std::size_t ByteOfChaddr = 5)
{
    Message[dhcp::ClientMAC + ByteOfChaddr] ^= 0x01;
    return Message;
}

// Replies that must leave the client as it was, in the state named.
TEST_F(DhcpClientTest, RepliesThatChangeNothing)
{
    enum class Phase { WaitingForOffer, WaitingForAck };
    const Bytes Offer = Cat({OptType(2), Bytes{255}});
    Bytes Short = DhcpReply(FirstXID, Offered, Offer);
    // Cuts off the closing 255: 240 bytes before the options plus 53, 1, 2 make 243. The message
    // type is still complete, so the length alone has to turn the reply away.
    Short.resize(243);

    DhcpServer OtherServer = TheServer;
    OtherServer.Identifier = IP(192, 168, 1, 99);

    struct Case {
        const char* Name;
        Phase When;
        Bytes Message;
        USHORT SourcePort = 67;
    };
    // Some rows spoil a field, others are sound replies that come from the wrong place or in the
    // wrong state. In 0, 53, 3, 2 a pad is followed by a length of 3 with one byte left; in 53, 2,
    // 2, 0 the length is 2 where a message type has 1.
    const Case Cases[] = {
        {"offer from a port other than the server port", Phase::WaitingForOffer,
         TheServer.Reply(DHCP_DHCPOFFER, FirstXID), 6767},
        {"ack from a port other than the server port", Phase::WaitingForAck,
         TheServer.Reply(DHCP_DHCPACK, FirstXID), 1067},
        {"ack naming another server", Phase::WaitingForAck, OtherServer.Reply(DHCP_DHCPACK, FirstXID)},
        {"nak naming another server", Phase::WaitingForAck, OtherServer.Reply(DHCP_DHCPNACK, FirstXID)},
        {"request instead of reply", Phase::WaitingForOffer, DhcpReply(FirstXID, Offered, Offer, 1)},
        {"wrong transaction", Phase::WaitingForOffer, DhcpReply(FirstXID + 1, Offered, Offer)},
        {"wrong cookie", Phase::WaitingForOffer, DhcpReply(FirstXID, Offered, Offer, 2, 0x63825364)},
        {"no message type", Phase::WaitingForOffer, DhcpReply(FirstXID, Offered, Cat({Opt32(54, GatewayIP), {255}}))},
        {"243 bytes", Phase::WaitingForOffer, Short},
        {"offer of address 0", Phase::WaitingForOffer, DhcpReply(FirstXID, 0, Offer)},
        {"message type running past the end", Phase::WaitingForOffer,
         DhcpReply(FirstXID, Offered, Bytes{0, 53, 3, 2})},
        {"message type of length 2", Phase::WaitingForOffer, DhcpReply(FirstXID, Offered, Bytes{53, 2, 2, 0, 255})},
        {"ack while waiting for an offer", Phase::WaitingForOffer,
         TheServer.Reply(DHCP_DHCPACK, FirstXID)},
        {"nak while waiting for an offer", Phase::WaitingForOffer,
         TheServer.Reply(DHCP_DHCPNACK, FirstXID)},
        {"second offer", Phase::WaitingForAck, TheServer.Reply(DHCP_DHCPOFFER, FirstXID)},
        {"ack of address 0", Phase::WaitingForAck,
         DhcpReply(FirstXID, 0, Cat({OptType(5), Opt32(1, Mask), Bytes{255}}))},
        {"ack of another transaction", Phase::WaitingForAck, TheServer.Reply(DHCP_DHCPACK, FirstXID - 1)},
        {"offer for another client", Phase::WaitingForOffer, ForOtherClient(TheServer.Reply(DHCP_DHCPOFFER, FirstXID))},
        {"offer for a client differing in the first byte", Phase::WaitingForOffer,
         ForOtherClient(TheServer.Reply(DHCP_DHCPOFFER, FirstXID), 0)},
        {"ack for another client", Phase::WaitingForAck, ForOtherClient(TheServer.Reply(DHCP_DHCPACK, FirstXID))},
        {"nak for another client", Phase::WaitingForAck, ForOtherClient(TheServer.Reply(DHCP_DHCPNACK, FirstXID))},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        RestartNegotiation();
        USHORT Expected = DHCP_DHCPDISCOVER;
        // The second state needs a good offer first. Its DHCPREQUEST is taken out here, so that
        // the check for sent frames sees only what the case's own message causes.
        if (C.When == Phase::WaitingForAck) {
            ServerSends(TheServer.Reply(DHCP_DHCPOFFER, FirstXID));
            NextDhcpMessage();
            Expected = DHCP_DHCPREQUEST;
        }
        // The address to ask for depends on the state reached, so it is noted just before the
        // message instead of being written into the table.
        const ULONG RequestedBefore = Client->Client_IP;

        ServerSends(C.Message, C.SourcePort);
        EXPECT_TRUE(SentFrames().empty());
        EXPECT_TRUE(Grants().empty());
        EXPECT_EQ(Client->Command, Expected);
        EXPECT_EQ(Client->XID, FirstXID);
        EXPECT_EQ(Client->Client_IP, RequestedBefore);
        ExpectAddresses(0, 0, 0);
    }
}

}  // namespace
