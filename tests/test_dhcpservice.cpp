// DHCP client module: lease and time-out conversion, the client record, the two messages byte
// for byte, the option scan of replies, start and stop, and recovery when no frame is free.
#include "net/dhcpservice.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "net/ipmemservice.h"
#include "tests/support/fixture.h"
#include "util/variant.h"

namespace {

using namespace testsupport;

// Tests the client's parts on their own and then its service on a running stack. The tick
// conversion and the reply parse are plain calls that need no stack; the other tests use
// DhcpServiceTest, where the client's record, its socket, its timer and the frame pool are the
// shared state. Replies go in through ServerSends and answers are read with NextDhcpMessage, in
// the order they were sent. The trace tests read the console instead and expect text only when
// TraceBuild is set.
constexpr ULONG Offered = IP(192, 168, 1, 50);

// Fractions of a tick are dropped: 1 s gives 156.25 and so 156, and 13743895 s gives
// 2147483593.75. One second more would give 2147483750, above 0x7FFFFFFF (2147483647), so from
// there on the result stays at that limit. The last row is the longest lease that is still finite,
// since 0xFFFFFFFF means no end.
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
        {13743896, 0x7FFFFFFF},  // the three-quarter point no longer fits the timer queue
        {0xFFFFFFFE, 0x7FFFFFFF},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(DHCPLeaseTimerTicks(C.Seconds), C.Ticks) << C.Seconds << " s";
    }
    EXPECT_EQ(DHCP_TimeOut, 1041u);  // 5 s / 4.8 ms = 1041.67, rounded down
}

// Times of the negotiation in ticks of 4.8 ms, worked out by hand.
constexpr ULONG ResponseTimeOut = 1041;  // 5 s / 4.8 ms = 1041.67, rounded down
// Divides evenly, and it is about nine times the response time-out, so a test that waits this long
// passes the moment of both timers.
constexpr ULONG MinuteLeaseTimer = 9375;  // three quarters of 60 s: 45 s / 4.8 ms

class DhcpServiceTest : public StackTest {
protected:
    StackConfigT Config() const override { return DhcpClientStack; }
};

TEST_F(DhcpServiceTest, ClientRecordTakesNameAndSeed)
{
    struct Case {
        const char* Identifier;
        std::string Name;
    };
    // A name is cut after 15 characters, so the 20 letters end at O, and a null pointer gives an
    // empty name.
    const Case Cases[] = {
        {"LPC2378", "LPC2378"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
        {nullptr, ""},
    };
    for (const Case& C : Cases) {
        // Client is replaced in each round, so the checks after the loop look at the record made
        // from the null name.
        Client = AllocateDHCPClientInstance(Udp, reinterpret_cast<const UCHAR*>(C.Identifier));
        Bytes Expected(C.Name.begin(), C.Name.end());
        // The whole field is compared, zeros included, so bytes left behind after a short name
        // would show.
        Expected.resize(DeviceNameSize, 0);
        EXPECT_EQ(Bytes(Client->DeviceName, Client->DeviceName + DeviceNameSize), Expected);
    }
    // The seed is the last four bytes of the device's MAC address, 16-22-28-2D. A start counts it
    // up before sending, which makes the first message carry 0x1622282E.
    EXPECT_EQ(Client->XID, 0x1622282Du);
    EXPECT_EQ(Client->Command, 0);
    EXPECT_EQ(Client->DHCPSocket, nullptr);

    StepTicks(0x105);
    // The tick count is mixed in by exclusive or: 0x1622282D with 0x105 gives 0x16222928. At tick
    // 0 the seed is the bare address part, which is why the check above needs no time.
    EXPECT_EQ(MagicID(Udp), 0x1622282Du ^ 0x105u);
}

TEST_F(DhcpServiceTest, DiscoverIsBroadcastFromPort68ExactlyAsLaidOut)
{
    // Read before the start, because the frame is expected to carry the counter's value from
    // before it was sent.
    const USHORT Identification = AutoIdentyficationCounter;
    StartClient();
    const Bytes Frame = TakeSent();
    // The client has no address yet, so the source is 0 in the IP header and in the UDP checksum
    // alike. Comparing the whole frame covers both headers as well as the message.
    const Bytes Expected = Ipv4Frame(BroadcastMAC, DeviceMAC, 0, 0xFFFFFFFF, Prot_UDP,
                                     UdpSegment(0, 0xFFFFFFFF, 68, 67, ClientMessage(FirstXID, DiscoverOptions())),
                                     Identification);
    EXPECT_EQ(Frame, Expected);
    EXPECT_EQ(Client->Command, DHCP_DHCPDISCOVER);
    EXPECT_EQ(Client->DHCPSocket->ListenPortNo, DHCPClientPortNo);
}

TEST_F(DhcpServiceTest, DiscoverOptionBytesForTheDeviceName)
{
    // The option area quoted for the board's name, independent of the helpers above.
    StartClient();
    const Bytes Message = NextDhcpMessage();
    // Guards the slice below, which starts at byte 240 and would be out of range in an empty
    // message.
    ASSERT_EQ(Message.size(), 300u);
    Bytes Expected{0x35, 0x01, 0x01, 0x0C, 0x07, 0x4C, 0x50, 0x43, 0x32, 0x33,
                   0x37, 0x38, 0x37, 0x02, 0x01, 0x03, 0xFF};
    // The options fill 17 bytes and zeros fill the rest up to 60, which with the 240 bytes before
    // them makes 300.
    Expected.resize(60, 0);
    EXPECT_EQ(Bytes(Message.begin() + 240, Message.end()), Expected);
}

TEST_F(DhcpServiceTest, LongestNameStillGivesA300ByteMessage)
{
    Client = AllocateDHCPClientInstance(Udp, reinterpret_cast<const UCHAR*>("ABCDEFGHIJKLMNO"));
    StartClient();
    const Bytes Message = NextDhcpMessage();
    ASSERT_EQ(Message.size(), 300u);
    // These options take 3 + 17 + 4 + 1 = 25 bytes, well inside the 60 available, so the longest
    // name does not change the message size.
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
    // An offer that names no server is still taken; the expected DHCPREQUEST is then built with 0
    // as the server.
    const Case Cases[] = {
        {"offer with server identifier", Cat({OptType(2), Opt32(54, GatewayIP), Bytes{255}}),
         ClientMessage(FirstXID, RequestOptions(Offered, GatewayIP))},
        {"offer without server identifier", Cat({OptType(2), Bytes{255}}),
         ClientMessage(FirstXID, RequestOptions(Offered, 0))},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        RestartNegotiation();
        ServerSends(DhcpReply(FirstXID, Offered, C.OfferOptions));
        EXPECT_EQ(NextDhcpMessage(), C.Request);
        EXPECT_EQ(Client->Command, DHCP_DHCPREQUEST);
    }
}

// The parse alone, over a copy of exactly the datagram's size, so that a read past its end is
// caught by the address sanitizer.
std::optional<DHCPReplyRecT> Parse(const Bytes& Datagram)
{
    auto Copy = std::make_unique<UCHAR[]>(Datagram.size());
    std::copy(Datagram.begin(), Datagram.end(), Copy.get());
    DHCPReplyRecT Reply;
    // No value means that the reply was refused as a whole. A reply that merely lacks options is
    // accepted and keeps the default values.
    if (!ParseDHCPReply(Copy.get(), static_cast<USHORT>(Datagram.size()), &Reply)) {
        return std::nullopt;
    }
    return Reply;
}

TEST(DhcpParse, FixedFieldsOfAReply)
{
    Bytes Reply = DhcpReply(0xCAFEF00D, IP(192, 168, 1, 50), Bytes{53, 1, 2, 255});
    Reply.resize(244, 0);  // the smallest reply looked at
    const std::optional<DHCPReplyRecT> Parsed = Parse(Reply);
    ASSERT_TRUE(Parsed);
    EXPECT_EQ(Parsed->XID, 0xCAFEF00Du);
    EXPECT_EQ(Parsed->ClientIP, IP(192, 168, 1, 50));
    // The hardware address is handed out with the other fields, since the parse has no client to
    // compare it with.
    EXPECT_EQ(MAC(std::to_array(Parsed->ClientMACAddress)), DeviceMAC);
    EXPECT_EQ(Parsed->MessageType, DHCP_DHCPOFFER);

    // Length, op and cookie are judged by the parse itself. Port, transaction and state are not
    // among its arguments, so those checks belong to the service.
    Bytes Short = Reply;
    Short.resize(243);
    EXPECT_FALSE(Parse(Short)) << "243 bytes";
    EXPECT_FALSE(Parse(DhcpReply(1, 0, Bytes{53, 1, 2, 255}, 1))) << "op 1";
    EXPECT_FALSE(Parse(DhcpReply(1, 0, Bytes{53, 1, 2, 255}, 2, 0x63825364))) << "wrong cookie";
}

// What the option scan takes out of an option list, and where it stops.
TEST(DhcpParse, OptionScan)
{
    struct Case {
        const char* Name;
        Bytes Options;
        UCHAR Type;
        ULONG ServerID;
        ULONG Mask;
        ULONG Gateway;
        ULONG Duration;
    };
    // A reply without a lease time reads the same as one with 0xFFFFFFFF; the other fields read 0
    // when their option is absent.
    constexpr ULONG Infinite = 0xFFFFFFFF;
    const ULONG Server = GatewayIP;
    const Bytes End{255};
    // The wrong lengths show that the scan steps by the length given: it skips 4, 5, 5 and 10
    // bytes and still finds the lease time of 3600 s. A length past the end stops the scan but
    // keeps what was read before, as in 1, 4, 255, where four bytes are announced and one is left.
    const Case Cases[] = {
        {"nothing but the end", End, 0, 0, 0, 0, Infinite},
        {"pads before and between", Cat({Bytes{0, 0}, OptType(2), Bytes{0}, Opt32(54, Server), End}), 2, Server, 0, 0,
         Infinite},
        {"every option taken", Cat({OptType(5), Opt32(54, Server), Opt32(1, DeviceMask), Opt32(3, Server),
                                    Opt32(51, 3600), End}),
         5, Server, DeviceMask, Server, 3600},
        {"later occurrence wins", Cat({OptType(2), Opt32(54, IP(10, 0, 0, 1)), Opt32(54, Server), OptType(5), End}), 5,
         Server, 0, 0, Infinite},
        {"wrong lengths skipped whole", Cat({Bytes{53, 2, 5, 5, 54, 3, 1, 2, 3, 1, 3, 255, 255, 255},
                                             Bytes{3, 8, 192, 168, 1, 1, 192, 168, 1, 2}, Opt32(51, 3600), End}),
         0, 0, 0, 0, 3600},
        {"nothing after the end option", Cat({OptType(5), End, Opt32(51, 3600), Opt32(1, DeviceMask)}), 5, 0, 0, 0,
         Infinite},
        {"length past the end", Cat({OptType(2), Opt32(54, Server), Bytes{1, 4, 255}}), 2, Server, 0, 0, Infinite},
        {"last option ends the datagram", Cat({Opt32(54, Server), OptType(2)}), 2, Server, 0, 0, Infinite},
        {"code without length byte", Cat({OptType(2), Bytes{54}}), 2, 0, 0, 0, Infinite},
        {"lease time FFFFFFFF", Cat({OptType(5), Opt32(51, Infinite), End}), 5, 0, 0, 0, Infinite},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Bytes Reply = DhcpReply(FirstXID, IP(192, 168, 1, 50), C.Options);
        // Padding must not reach the rows about a cut-off list: 240 bytes plus 53, 1, 2 and the
        // lone 54 are exactly 244, so that code stays the last byte.
        Reply.resize(std::max<std::size_t>(Reply.size(), 244), 0);  // pads: the smallest reply looked at
        const std::optional<DHCPReplyRecT> Parsed = Parse(Reply);
        ASSERT_TRUE(Parsed);
        EXPECT_EQ(Parsed->MessageType, C.Type);
        EXPECT_EQ(Parsed->Server_ID, C.ServerID);
        EXPECT_EQ(Parsed->SubNet, C.Mask);
        EXPECT_EQ(Parsed->GateWay, C.Gateway);
        EXPECT_EQ(Parsed->Duration, C.Duration);
    }
}

TEST_F(DhcpServiceTest, StartFailsWithoutSocketOrPort)
{
    // Holds the client's port, so the start gets a socket but cannot bind it.
    PtrUDPSocketDescriptionRecT Holder = CreateUDPSocket(Udp);
    BindUDPSocket(Holder, DHCPClientPortNo);
    EXPECT_EQ(StartDHCPService(Client, RecordGrant), 0);
    EXPECT_NE(Client->DHCPSocket, nullptr);  // kept, unbound, for a later stop
    // Nobody listens on the port: the holder is only bound, and the failed start must not have set
    // its own socket to listen.
    EXPECT_EQ(LocateUDPListen(Udp, DHCPClientPortNo), nullptr);
    EXPECT_EQ(Client->Command, 0);
    EXPECT_TRUE(SentFrames().empty());
    // A stop has to work after a failed start too, and it releases the socket that was kept.
    StopDHCPService(Client);
    EXPECT_EQ(Client->DHCPSocket, nullptr);

    Restart();
    // Uses up the socket table, so this time the start fails one step earlier and has no socket to
    // keep.
    for (int i = 0; i < SocketArraySize; ++i) {
        CreateUDPSocket(Udp);
    }
    EXPECT_EQ(StartDHCPService(Client, RecordGrant), 0);
    EXPECT_EQ(Client->DHCPSocket, nullptr);
    EXPECT_TRUE(SentFrames().empty());
}

TEST_F(DhcpServiceTest, VelmoraAnnouncesStartAndTracesMessages)
{
    StartClient();
    const std::string Console = TakeConsole();
    const bool Announced =
        Console.find("DHCPClientRenew ( DHCPInstance ) ; -> start negocjacji DHCP\r\n") != std::string::npos;
    const bool Traced = Console.find("Powyzszy pakiet DHCP wyslano zakapsulowany jako UDP\r\n") != std::string::npos;
    // Comparing with TraceBuild checks both ways: the text must be there in a trace build and must
    // be missing in any other.
    EXPECT_EQ(Announced, TraceBuild);
    EXPECT_EQ(Traced, TraceBuild);
}

// Every datagram that reaches port 68 is traced in velmora before any check, whether the client
// takes it or not. A server's message is the only one that reads op 2.
TEST_F(DhcpServiceTest, VelmoraTracesEveryDatagramToTheClientPort)
{
    Bytes Short = DhcpReply(FirstXID, Offered, Bytes{53, 1, 2, 255});
    // Byte 20 is where yiaddr ends (four addresses start at byte 12, and it is the second), so the
    // trace of this datagram must stop after that field.
    Short.resize(20);
    struct Case {
        const char* Name;
        Bytes Message;
        std::uint16_t SourcePort;
        const char* Trace;
    };
    const Case Cases[] = {
        {"the offer taken", DhcpReply(FirstXID, Offered, Bytes{53, 1, 2, 255}), 67,
         "\r\nPakiet DHCP:\r\nopt=02 odpowiedz od serwera DHCP\r\nHTYPE=01\r\nHLEN=06\r\nXID=1622282E"
         "\r\nciadr=0.0.0.0\r\nyiadr=192.168.1.50\r\nsiadr=192.168.1.1\r\ngiadr=0.0.0.0"
         "\r\nchadr=08-14-16-22-28-2D\r\nsname=\r\nmagic cookie=63825363"
         "\r\nmsg type=02 faza DHCP_DHCPOFFER\r\nkoniec ciasteczek\r\n\r\n\r\n"},
        {"from another port", DhcpReply(FirstXID, Offered, Bytes{53, 1, 2, 255}), 6767,
         "\r\nmsg type=02 faza DHCP_DHCPOFFER\r\nkoniec ciasteczek\r\n\r\n\r\n"},
        {"20 bytes", Short, 67, "\r\nyiadr=192.168.1.50\r\n\r\n\r\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        RestartNegotiation();
        // Throws away what the start has printed, so that the text read below belongs to the
        // case's datagram.
        TakeConsole();
        ServerSends(C.Message, C.SourcePort);
        const std::string Console = TakeConsole();
        // The op value tells the server's message from the client's own, and the search for the
        // expected text begins at this place.
        const std::size_t At = Console.find("\r\nPakiet DHCP:\r\nopt=02");
        if constexpr (TraceBuild) {
            ASSERT_NE(At, std::string::npos) << Console;
            EXPECT_NE(Console.find(C.Trace, At), std::string::npos) << Console;
        } else {
            EXPECT_EQ(Console, "");
        }
    }
}

TEST_F(DhcpServiceTest, RestartWhileBoundKeepsCallbackAndAddress)
{
    StartClient();
    NextDhcpMessage();
    ServerSends(DhcpReply(FirstXID, Offered, Cat({OptType(2), Bytes{255}})));
    NextDhcpMessage();
    ServerSends(DhcpReply(FirstXID, Offered, Cat({OptType(5), Opt32(51, 60), Bytes{255}})));
    ASSERT_EQ(Grants().size(), 1u);
    // The lease of 60 s has set its timer; the restart below has to replace it.
    ASSERT_NE(Client->TimeOutService, nullptr);

    // A null callback does not wipe the one already set, and a start while bound begins a new
    // negotiation without giving up the address.
    EXPECT_EQ(StartDHCPService(Client, nullptr), 1);
    EXPECT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 1, DiscoverOptions(Offered)));
    EXPECT_EQ(Stack.Address(), Offered);
    EXPECT_EQ(Client->UserDCHPDataNotifyService, &RecordGrant);

    // During a negotiation a start changes nothing.
    EXPECT_EQ(StartDHCPService(Client, nullptr), 1);
    EXPECT_TRUE(NextDhcpMessage().empty());
    EXPECT_EQ(Client->XID, FirstXID + 1);

    // The lease timer is gone: when its time comes only the response timer fires.
    Wait(MinuteLeaseTimer);
    // Just one restart is expected after the wait, although 9375 ticks have room for nine response
    // time-outs (9 * 1041 = 9369).
    EXPECT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 2, DiscoverOptions(Offered)));
    EXPECT_TRUE(NextDhcpMessage().empty());
    EXPECT_EQ(Stack.Address(), Offered);
}

TEST_F(DhcpServiceTest, StopWhileBoundReleasesSocketAndLeaseTimer)
{
    StartClient();
    NextDhcpMessage();
    ServerSends(DhcpReply(FirstXID, Offered, Cat({OptType(2), Bytes{255}})));
    NextDhcpMessage();
    ServerSends(DhcpReply(FirstXID, Offered, Cat({OptType(5), Opt32(51, 60), Bytes{255}})));
    ASSERT_EQ(Stack.Address(), Offered);

    StopDHCPService(Client);
    EXPECT_EQ(Client->DHCPSocket, nullptr);
    EXPECT_EQ(Client->TimeOutService, nullptr);
    EXPECT_EQ(Client->UserDCHPDataNotifyService, nullptr);
    // A result of 1 means that the port is free again, so a later start can bind it.
    EXPECT_EQ(CheckUnique(Udp, DHCPClientPortNo), 1);
    Wait(MinuteLeaseTimer + 1);
    EXPECT_TRUE(SentFrames().empty());
    // The stop leaves the address installed, and with the lease timer gone nothing takes it away
    // when the lease would have ended.
    EXPECT_EQ(Stack.Address(), Offered);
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
        RestartNegotiation();
        // Stays 0 when no offer was taken. After an offer the record keeps its address through the
        // stop, and the next DHCPDISCOVER asks for it.
        ULONG Requested = 0;
        if (C.OfferTaken) {
            ServerSends(DhcpReply(FirstXID, Offered, Cat({OptType(2), Bytes{255}})));
            NextDhcpMessage();
            Requested = Offered;
        }
        StopDHCPService(Client);

        StartClient();
        // The transaction number goes on from the stopped negotiation and does not fall back to
        // FirstXID.
        EXPECT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 1, DiscoverOptions(Requested)));
        ServerSends(DhcpReply(FirstXID + 1, Offered, Cat({OptType(2), Bytes{255}})));
        EXPECT_EQ(NextDhcpMessage(), ClientMessage(FirstXID + 1, RequestOptions(Offered, 0)));
        ServerSends(DhcpReply(FirstXID + 1, Offered, Cat({OptType(5), Bytes{255}})));
        // The DHCPACK carries nothing but its type, so mask and gateway are reported as 0.
        EXPECT_EQ(Grants(), (std::vector<GrantT>{{Client->DHCPSocket, Offered, 0, 0}}));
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
        RestartNegotiation();
        // Byte 2 of the option list is the message type's value, after code and length. A refusal
        // only counts while an acknowledgement is awaited, so that case needs an offer taken
        // first.
        if (C.Reply[2] == DHCP_DHCPNACK) {
            ServerSends(DhcpReply(FirstXID, Offered, Cat({OptType(2), Bytes{255}})));
            NextDhcpMessage();
        }
        std::vector<PtrOSFrameRecT> Held;
        // Leaves one frame free. The incoming reply occupies it while it is handled, so the answer
        // finds none.
        for (unsigned i = 0; i + 1 < PoolSize; ++i) {
            Held.push_back(Emac->InterfaceAllocFrameMemory(8));
        }
        ServerSends(DhcpReply(FirstXID, Offered, C.Reply));
        EXPECT_TRUE(SentFrames().empty());
        // The timer must be set even though nothing could be sent, otherwise the negotiation would
        // stand still for good.
        EXPECT_NE(Client->TimeOutService, nullptr);
        // The frames go back before the time-out, because the new DHCPDISCOVER needs one.
        for (PtrOSFrameRecT F : Held) {
            Emac->InterfaceDeallocFrameMemory(F);
        }

        Wait(ResponseTimeOut - 1);
        EXPECT_TRUE(SentFrames().empty());
        Wait(1);
        const Bytes Message = NextDhcpMessage();
        ASSERT_EQ(Message.size(), 300u);
        EXPECT_EQ(Message[242], DHCP_DHCPDISCOVER);
        // The refusal had already opened FirstXID + 1, whose message could not be sent, so the
        // time-out moves on to FirstXID + 2. After the offer the client was still in FirstXID, and
        // the time-out opens FirstXID + 1.
        EXPECT_EQ(Get32(Message, 4), C.Reply[2] == DHCP_DHCPNACK ? FirstXID + 2 : FirstXID + 1);
    }
}

}  // namespace
