// UDP layer: socket table and ports, listen list, datagram receive checks and delivery, and the
// send routes with their result codes.
#include "net/udpservice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <cstdio>
#include <string>

#include "net/frameutil.h"
#include "net/ipmemservice.h"
#include "tests/support/fixture.h"
#include "util/variant.h"

namespace {

using namespace testsupport;

constexpr ULONG Own = DeviceIP;
constexpr ULONG Gateway = GatewayIP;
// Lies in the device's own subnet, so a send to it needs no gateway and the next hop is the
// address itself.
constexpr ULONG Peer = IP(192, 168, 1, 7);

// The routed sends, with the next hop the UDP layer hands to the IP layer's send service.
struct RoutedSend {
    Bytes Frame;
    ULONG NextHop;
};
// The replaced service is a plain function pointer with no room for test state, so its records go
// into a variable at namespace scope. It outlives a single test and has to be cleared in SetUp.
std::vector<RoutedSend> RoutedSends;

void CaptureRoutedSend(PtrIPLayerInstanceRecT, PtrOSFrameRecT Frame, ULONG NextHop)
{
    // The bytes are copied, so the record stays valid after the pool buffer is used again. Nothing
    // is transmitted from here, so a routed send shows up in this list and not in SentFrames(),
    // which is how the tests tell the two routes apart.
    RoutedSends.push_back({Bytes(Frame->Data, Frame->Data + Frame->Length), NextHop});
}

// Buffer is kept for comparing addresses and must not be read later, since the frame is back in
// the pool by the time a test looks at the record. Data is the copy to examine.
struct Delivery {
    PtrUDPSocketDescriptionRecT Socket;  // null for the default handler
    ULONG SenderIP;
    USHORT SenderPort;
    ULONG DestIP;
    USHORT DestPort;
    const void* Buffer;
    Bytes Data;
};
std::vector<Delivery> Deliveries;

void SocketHandler(PtrUDPSocketDescriptionRecT Socket, ULONG SenderIP, USHORT SenderPort, ULONG DestIP,
                   USHORT DestPort, void* Buffer, USHORT Size)
{
    const auto* Bytes_ = static_cast<const std::uint8_t*>(Buffer);
    Deliveries.push_back({Socket, SenderIP, SenderPort, DestIP, DestPort, Buffer, Bytes(Bytes_, Bytes_ + Size)});
}

// Records a single 0xEE byte and zero addresses, which sets its entries apart from those of
// SocketHandler.
void OtherSocketHandler(PtrUDPSocketDescriptionRecT Socket, ULONG, USHORT, ULONG, USHORT, void*, USHORT)
{
    Deliveries.push_back({Socket, 0, 0, 0, 0, nullptr, {0xEE}});
}

void DefaultHandler(ULONG SenderIP, USHORT SenderPort, ULONG DestIP, USHORT DestPort, void* Buffer, USHORT Size)
{
    // The default handler receives no socket, so null marks its records while the rest is filled
    // in the same way as for a socket.
    SocketHandler(nullptr, SenderIP, SenderPort, DestIP, DestPort, Buffer, Size);
}

// The UDP layer on the configured IP layer, whose routed sends are captured, so that the next
// hop is seen.
class UdpTest : public StackTest {
protected:
    // Names one member; the others keep their default values.
    StackConfigT Config() const override { return {.Udp = true}; }
    void SetUp() override
    {
        StackTest::SetUp();
        Deliveries.clear();
        RoutedSends.clear();
        // Must follow the base SetUp, because the IP layer has to exist before its send service
        // can be replaced.
        IPLayer->SendIPPackedService = CaptureRoutedSend;
    }

    std::vector<USHORT> ListenPorts() const
    {
        std::vector<USHORT> Ports;
        // The size limit ends the walk if a faulty unlink or a second link has made the list
        // circular. It then returns one port more than the table can hold, so the comparison fails
        // instead of the test hanging.
        for (auto* S = Udp->ListenSocketTopEntry; S != nullptr && Ports.size() <= SocketArraySize;
             S = S->NextSocketLink) {
            Ports.push_back(S->ListenPortNo);
        }
        return Ports;
    }

    // Hands a received frame to the UDP layer as the IP dispatch does: in a pool buffer whose
    // bytes beyond the frame are stale, the payload in view as far as both the total length and
    // the frame reach. Returns the buffer address.
    const OSFrameRecT* Receive(const Bytes& Wire)
    {
        PtrOSFrameRecT Frame = FrameMemoryAllocate(0);
        std::fill(std::begin(Frame->Data), std::end(Frame->Data), 0xA5);
        std::copy(Wire.begin(), Wire.end(), Frame->Data);
        Frame->Length = static_cast<ULONG>(Wire.size());
        IPHeaderRecT Header{};
        SetIPHeaderOrgin(Frame);
        GetIPHeader(&Header, Frame);
        FrameViewRecT Payload = FrameBytesFrom<IPDataOffset>(Frame);
        Payload.Length = std::min<USHORT>(Payload.Length, static_cast<USHORT>(Header.TotalLength - IPHeaderSize));
        ProcessUDPPacked(IPLayer, &Header, Frame, Payload);
        FrameMemoryDeallocate(Frame);
        return Frame;
    }

    // Without a checksum the field is zero, which UDP over IPv4 defines as not computed. Tests
    // that alter the length afterwards use this form, so the checksum cannot be the reason for a
    // drop.
    Bytes DatagramTo(USHORT Port, const Bytes& Data, bool WithChecksum = true) const
    {
        return UdpFrame(DeviceMAC, PeerMAC, Peer, Own, 5000, Port, Data, WithChecksum);
    }
};

// --- sockets and ports -------------------------------------------------------------------------

// Attached, the UDP layer receives what the IP layer dispatches in a main-loop pass.
TEST_F(UdpTest, AttachedLayerReceivesThroughTheIPLayer)
{
    PtrUDPSocketDescriptionRecT S = CreateUDPSocket(Udp);
    BindUDPSocket(S, 7000);
    SetUDPListen(S, SocketHandler);
    // Goes through the IP layer's dispatch and not the direct call in Receive, so it fails if the
    // UDP layer is not registered there.
    Deliver(DatagramTo(7000, {'u', 'd', 'p'}));
    ASSERT_EQ(Deliveries.size(), 1u);
    EXPECT_EQ(Deliveries[0].Socket, S);
    EXPECT_EQ(Deliveries[0].Data, (Bytes{'u', 'd', 'p'}));
}

TEST_F(UdpTest, PortsRiseFromLowBoundAndTableHoldsEight)
{
    std::vector<PtrUDPSocketDescriptionRecT> Sockets;
    // Eight sockets take ports 2048 to 2055 and fill the table, so the ninth request gets null.
    for (int i = 0; i < SocketArraySize; ++i) {
        Sockets.push_back(CreateUDPSocket(Udp));
        ASSERT_NE(Sockets.back(), nullptr);
        EXPECT_EQ(Sockets.back()->ListenPortNo, 2048 + i);
        EXPECT_EQ(GetUDPInstance(Sockets.back()), Udp);
    }
    EXPECT_EQ(CreateUDPSocket(Udp), nullptr);

    DeallocateUDPSocket(Sockets[3]);
    PtrUDPSocketDescriptionRecT Again = CreateUDPSocket(Udp);
    EXPECT_EQ(Again, Sockets[3]);
    // The freed record is used again but its port is not: the counter goes on at 2048 + 8 = 2056
    // and does not return to 2051. The refused ninth request used up no number, or this would be
    // 2057.
    EXPECT_EQ(Again->ListenPortNo, 2056);
    // A reused record must not keep the handler of its former owner.
    EXPECT_EQ(Again->ListenService, nullptr);
}

TEST_F(UdpTest, ReinitialisedLayerStartsAgainAtLowBound)
{
    // The records keep their ports across initialisation; they must not block the new sockets.
    CreateUDPSocket(Udp);
    CreateUDPSocket(Udp);
    Udp = StandardAddUDPInstance(IPLayer);
    // If the old records still counted as holding 2048 and 2049, this first socket would get 2050.
    EXPECT_EQ(CreateUDPSocket(Udp)->ListenPortNo, 2048);
    EXPECT_EQ(CreateUDPSocket(Udp)->ListenPortNo, 2049);
}

TEST_F(UdpTest, AutomaticPortWrapsAndSkipsHeldPorts)
{
    PtrUDPSocketDescriptionRecT Held = CreateUDPSocket(Udp);  // 2048
    ASSERT_EQ(BindUDPSocket(CreateUDPSocket(Udp), 2050), UDP_BindPortOK);  // took 2049, now on 2050
    // LastLocalPort is the next port to try, not the last one given out. 4095 is therefore
    // assigned first, and the search then wraps to 2048 and passes over ports in use.
    Udp->LastLocalPort = 4095;
    EXPECT_EQ(CreateUDPSocket(Udp)->ListenPortNo, 4095);
    EXPECT_EQ(CreateUDPSocket(Udp)->ListenPortNo, 2049);  // 2048 is held
    EXPECT_EQ(CreateUDPSocket(Udp)->ListenPortNo, 2051);  // 2050 is bound
    EXPECT_EQ(Held->ListenPortNo, 2048);
}

TEST_F(UdpTest, BindKeepsPortsUnique)
{
    PtrUDPSocketDescriptionRecT A = CreateUDPSocket(Udp);
    PtrUDPSocketDescriptionRecT B = CreateUDPSocket(Udp);

    // Binding a socket to the port it already has succeeds, so the search for duplicates must not
    // count the socket itself.
    EXPECT_EQ(BindUDPSocket(A, A->ListenPortNo), UDP_BindPortOK);
    EXPECT_EQ(BindUDPSocket(A, B->ListenPortNo), UDP_BindPortDupl);
    // A refused bind leaves the former port in place.
    EXPECT_EQ(A->ListenPortNo, 2048);
    EXPECT_EQ(BindUDPSocket(A, 20001), UDP_BindPortOK);
    EXPECT_EQ(A->ListenPortNo, 20001);
    // The result is 0 for a port that is taken and 1 for one that is free. 2048 is free again
    // because A has moved to 20001.
    EXPECT_EQ(CheckUnique(Udp, 20001), 0);
    EXPECT_EQ(CheckUnique(Udp, 2048), 1);

    DeallocateUDPSocket(A);
    // Releasing a socket also releases its port, so B can take the one that A held.
    EXPECT_EQ(BindUDPSocket(B, 20001), UDP_BindPortOK);
}

TEST_F(UdpTest, ListenListKeepsOrderAcrossUnlinking)
{
    PtrUDPSocketDescriptionRecT A = CreateUDPSocket(Udp);
    PtrUDPSocketDescriptionRecT B = CreateUDPSocket(Udp);
    PtrUDPSocketDescriptionRecT C = CreateUDPSocket(Udp);
    PtrUDPSocketDescriptionRecT Quiet = CreateUDPSocket(Udp);
    SetUDPListen(A, SocketHandler);
    SetUDPListen(B, SocketHandler);
    SetUDPListen(C, SocketHandler);
    // New listeners go to the head of the list, so the ports appear in reverse order of the calls.
    EXPECT_EQ(ListenPorts(), (std::vector<USHORT>{2050, 2049, 2048}));

    // Quiet was never put on the list, so releasing it must leave the links alone. After that B is
    // removed from the middle and C from the head, which need different link updates.
    DeallocateUDPSocket(Quiet);
    EXPECT_EQ(ListenPorts(), (std::vector<USHORT>{2050, 2049, 2048}));
    DeallocateUDPSocket(B);
    EXPECT_EQ(ListenPorts(), (std::vector<USHORT>{2050, 2048}));
    DeallocateUDPSocket(C);
    EXPECT_EQ(ListenPorts(), (std::vector<USHORT>{2048}));
    EXPECT_EQ(LocateUDPListen(Udp, 2048), A);
    EXPECT_EQ(LocateUDPListen(Udp, 2049), nullptr);
}

TEST_F(UdpTest, SecondListenReplacesHandlerWithoutRelinking)
{
    PtrUDPSocketDescriptionRecT A = CreateUDPSocket(Udp);
    PtrUDPSocketDescriptionRecT B = CreateUDPSocket(Udp);
    SetUDPListen(A, SocketHandler);
    SetUDPListen(B, SocketHandler);
    // B is at the head and A at the tail. Linking B a second time would make it point to itself,
    // and every later walk would circle there, so a repeated call may change just the handler.
    SetUDPListen(B, OtherSocketHandler);
    SetUDPListen(A, OtherSocketHandler);
    EXPECT_EQ(ListenPorts(), (std::vector<USHORT>{2049, 2048}));
    EXPECT_EQ(A->ListenService, &OtherSocketHandler);

    // The entry is on the list once, so one unlink must remove it completely.
    DeallocateUDPSocket(B);
    EXPECT_EQ(ListenPorts(), (std::vector<USHORT>{2048}));
}

// --- receive -----------------------------------------------------------------------------------

TEST_F(UdpTest, DatagramGoesToListeningSocketWithPointerIntoFrame)
{
    PtrUDPSocketDescriptionRecT S = CreateUDPSocket(Udp);
    BindUDPSocket(S, 20001);
    SetUDPListen(S, SocketHandler);
    // A default handler is installed as well, to show that a listening socket takes precedence and
    // the datagram is delivered once.
    SetDefaultUDPListen(Udp, DefaultHandler);

    const OSFrameRecT* Frame = Receive(DatagramTo(20001, {'h', 'e', 'l', 'l', 'o'}));
    ASSERT_EQ(Deliveries.size(), 1u);
    const Delivery& D = Deliveries[0];
    EXPECT_EQ(D.Socket, S);
    EXPECT_EQ(D.SenderIP, Peer);
    EXPECT_EQ(D.SenderPort, 5000);
    EXPECT_EQ(D.DestIP, Own);
    EXPECT_EQ(D.DestPort, 20001);
    // The offset is 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP header. The handler gets a
    // pointer into the frame buffer, not a copy, so it must take what it needs before it returns.
    EXPECT_EQ(D.Buffer, &Frame->Data[42]);
    EXPECT_EQ(D.Data, (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(UdpTest, UnservedPortsFollowTheDefaultHandler)
{
    PtrUDPSocketDescriptionRecT BoundOnly = CreateUDPSocket(Udp);
    BindUDPSocket(BoundOnly, 7000);
    PtrUDPSocketDescriptionRecT NoHandler = CreateUDPSocket(Udp);
    BindUDPSocket(NoHandler, 7001);
    // A null handler still puts the socket on the listen list. The port is then found, and the
    // datagram is dropped there instead of being passed to the default handler.
    SetUDPListen(NoHandler, nullptr);

    Receive(DatagramTo(7000, {1}));  // the default handler after initialisation drops
    EXPECT_TRUE(Deliveries.empty());

    SetDefaultUDPListen(Udp, DefaultHandler);
    Receive(DatagramTo(7000, {2}));  // bound but not listening
    Receive(DatagramTo(7001, {3}));  // listening without a handler: dropped, default not asked
    ASSERT_EQ(Deliveries.size(), 1u);
    EXPECT_EQ(Deliveries[0].Socket, nullptr);
    EXPECT_EQ(Deliveries[0].DestPort, 7000);
    EXPECT_EQ(Deliveries[0].Data, Bytes{2});

    // Null is accepted as a default handler and means drop; the count below stays at 1.
    SetDefaultUDPListen(Udp, nullptr);
    Receive(DatagramTo(7000, {4}));
    EXPECT_EQ(Deliveries.size(), 1u);
}

// Data for which the checksum computes to 0, so the sender puts FFFF on the wire.
Bytes ZeroSumData(ULONG Src, ULONG Dst, USHORT SrcPort, USHORT DstPort)
{
    // The probe holds zero data, so its checksum is the complement of the sum of all other words.
    // Put in place of the data, it brings the sum to FFFF, whose complement is 0. With a sum of
    // 1234 the checksum is EDCB, and 1234 + EDCB = FFFF. It works just for the same addresses,
    // ports and data length.
    const Bytes Probe = UdpSegment(Src, Dst, SrcPort, DstPort, {0, 0});
    return {Probe[6], Probe[7]};
}

Bytes WithUdpLength(Bytes Frame, USHORT Length)
{
    Store16(Frame, udp::Length, Length);
    return Frame;
}

Bytes Truncated(Bytes Frame, std::size_t Size)
{
    // Shortens the frame alone; the headers go on claiming the original size.
    Frame.resize(Size);
    return Frame;
}

TEST_F(UdpTest, ReceiveChecksAndLengths)
{
    SetDefaultUDPListen(Udp, DefaultHandler);
    const Bytes ZeroSum = ZeroSumData(Peer, Own, 5000, 7000);

    Bytes Corrupted = DatagramTo(7000, {1, 2, 3});
    Corrupted[udp::Data + 1] ^= 0x01;
    Bytes Padded = DatagramTo(7000, {1, 2}, false);
    Padded.resize(60, 0x00);  // Ethernet padding behind a 30-byte IPv4 datagram

    struct Case {
        const char* Name;
        Bytes Frame;
        std::optional<Bytes> Delivered;
    };
    const Case Cases[] = {
        {"valid checksum, odd length", DatagramTo(7000, {1, 2, 3}), Bytes{1, 2, 3}},
        {"no checksum", DatagramTo(7000, {9, 8}, false), Bytes{9, 8}},
        {"computed zero carried as FFFF", DatagramTo(7000, ZeroSum), ZeroSum},
        {"checksum mismatch", Corrupted, std::nullopt},
        {"no data, right checksum", DatagramTo(7000, {}), std::nullopt},
        {"length below header", WithUdpLength(DatagramTo(7000, {1, 2}, false), 4), std::nullopt},
        {"length beyond the IPv4 datagram into padding", WithUdpLength(Padded, 14), std::nullopt},
        {"length beyond the frame", WithUdpLength(DatagramTo(7000, {1, 2}, false), 40), std::nullopt},
        {"header cut short", Truncated(DatagramTo(7000, {1, 2}), 38), std::nullopt},
        {"length shorter than datagram", WithUdpLength(DatagramTo(7000, {1, 2, 3}, false), 9), Bytes{1}},
    };
    ASSERT_EQ(ZeroSum.size(), 2u);
    ASSERT_EQ(DatagramTo(7000, ZeroSum)[40], 0xFF);
    ASSERT_EQ(DatagramTo(7000, ZeroSum)[41], 0xFF);

    TakeConsole();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Deliveries.clear();
        Receive(C.Frame);
        // Every datagram is traced on arrival, before any check drops it.
        const std::string Console = TakeConsole();
        if constexpr (TraceBuild) {
            EXPECT_EQ(Console.rfind("\r\nNaglowek UDP:\r\nSRCPORT=05000 DSTPORT=07000", 0), 0u) << Console;
        } else {
            EXPECT_EQ(Console, "");
        }
        if (C.Delivered) {
            ASSERT_EQ(Deliveries.size(), 1u);
            EXPECT_EQ(Deliveries[0].Data, *C.Delivered);
        } else {
            EXPECT_TRUE(Deliveries.empty());
        }
    }
}

// --- send --------------------------------------------------------------------------------------

TEST_F(UdpTest, LimitedBroadcastWithoutAddressGoesStraightOut)
{
    IPLayer->MyLocalIPAddress = 0;
    IPLayer->MyLocalNetMask = 0;
    IPLayer->MyDefaultGWIPAddress = 0;
    PtrUDPSocketDescriptionRecT S = CreateUDPSocket(Udp);
    BindUDPSocket(S, 68);
    const Bytes Data{'a', 'b', 'c'};
    const USHORT Identification = AutoIdentyficationCounter;

    EXPECT_EQ(UDPSendData(S, 0xFFFFFFFF, 67, Data.data(), 3), UDP_SendOK);
    ASSERT_EQ(SentFrames().size(), 1u);
    const Bytes Expected = Ipv4Frame(BroadcastMAC, DeviceMAC, 0, 0xFFFFFFFF, Prot_UDP,
                                     UdpSegment(0, 0xFFFFFFFF, 68, 67, Data), Identification);
    EXPECT_EQ(SentFrames()[0], AsSent(Expected));
    EXPECT_TRUE(RoutedSends.empty());
}

TEST_F(UdpTest, SendRoutes)
{
    PtrUDPSocketDescriptionRecT S = CreateUDPSocket(Udp);
    const Bytes Data{'x', 'y', 'z', 'w', 'v'};  // odd UDP length
    struct Case {
        ULONG Dest;
        ULONG Gateway;
        USHORT Result;
        bool Broadcast;
        ULONG NextHop;  // for routed sends
    };
    const Case Cases[] = {
        {IP(192, 168, 1, 255), Gateway, UDP_SendOK, true, 0},
        {IP(192, 168, 1, 7), Gateway, UDP_SendOK, false, IP(192, 168, 1, 7)},
        {IP(10, 0, 0, 1), Gateway, UDP_SendOK, false, Gateway},
        {IP(10, 0, 0, 1), 0, UDP_SendRouteFailed, false, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Dest);
        SentFrames().clear();
        RoutedSends.clear();
        IPLayer->MyDefaultGWIPAddress = C.Gateway;
        const USHORT Identification = AutoIdentyficationCounter;

        EXPECT_EQ(UDPSendData(S, C.Dest, 9000, Data.data(), static_cast<USHORT>(Data.size())), C.Result);
        if (C.Result != UDP_SendOK) {
            EXPECT_TRUE(SentFrames().empty());
            EXPECT_TRUE(RoutedSends.empty());
            EXPECT_EQ(AutoIdentyficationCounter, Identification);
            continue;
        }
        const Bytes Segment = UdpSegment(Own, C.Dest, 2048, 9000, Data);
        if (C.Broadcast) {
            ASSERT_EQ(SentFrames().size(), 1u);
            EXPECT_TRUE(RoutedSends.empty());
            EXPECT_EQ(SentFrames()[0],
                      AsSent(Ipv4Frame(BroadcastMAC, DeviceMAC, Own, C.Dest, Prot_UDP, Segment, Identification)));
        } else {
            ASSERT_EQ(RoutedSends.size(), 1u);
            EXPECT_TRUE(SentFrames().empty());
            EXPECT_EQ(RoutedSends[0].NextHop, C.NextHop);
            // The Ethernet destination is left for the IP layer to fill in.
            EXPECT_EQ(RoutedSends[0].Frame, Ipv4Frame(MAC{}, DeviceMAC, Own, C.Dest, Prot_UDP,
                                                                     Segment, Identification));
            EXPECT_TRUE(UdpChecksumOk(RoutedSends[0].Frame));
        }
    }
}

TEST_F(UdpTest, ComputedZeroChecksumIsSentAsFFFF)
{
    PtrUDPSocketDescriptionRecT S = CreateUDPSocket(Udp);
    // Addresses and ports must be exactly those of the send below, 2048 being the automatic port
    // of S, or the checksum would not come out as zero. A zero on the wire would tell the receiver
    // that there is no checksum.
    const Bytes Data = ZeroSumData(Own, IP(192, 168, 1, 255), 2048, 9000);
    ASSERT_EQ(UDPSendData(S, IP(192, 168, 1, 255), 9000, Data.data(), 2), UDP_SendOK);
    ASSERT_EQ(SentFrames().size(), 1u);
    EXPECT_EQ(SentFrames()[0][40], 0xFF);
    EXPECT_EQ(SentFrames()[0][41], 0xFF);
}

// velmora traces the UDP header of every datagram it sends, and the frame of a broadcast, which
// leaves without the IP layer (whose send path traces the frames it sends).
TEST_F(UdpTest, SendsAreTracedInVelmora)
{
    PtrUDPSocketDescriptionRecT S = CreateUDPSocket(Udp);
    const Bytes Data{'a', 'b', 'c'};
    const auto HeaderTrace = [](const Bytes& Frame) {
        char Sum[5];
        // The checksum is taken from the frame that was sent, so the trace is compared with the
        // actual bytes. Length 11 is the 8-byte header and 3 bytes of data.
        std::snprintf(Sum, sizeof Sum, "%04X", Get16(Frame, 40));
        return std::string("\r\nNaglowek UDP:\r\nSRCPORT=02048 DSTPORT=09000\r\nLGTH=00011 UDPSUM=") + Sum + "\r\n";
    };

    ASSERT_EQ(UDPSendData(S, IP(192, 168, 1, 255), 9000, Data.data(), 3), UDP_SendOK);
    // Taken between the two sends to keep their traces apart.
    const std::string Broadcast = TakeConsole();
    ASSERT_EQ(UDPSendData(S, Peer, 9000, Data.data(), 3), UDP_SendOK);
    const std::string Routed = TakeConsole();
    ASSERT_EQ(SentFrames().size(), 1u);
    ASSERT_EQ(RoutedSends.size(), 1u);
    if constexpr (TraceBuild) {
        EXPECT_EQ(Broadcast, HeaderTrace(SentFrames()[0]) +
                                 "Ramka ETH, DEST=FF-FF-FF-FF-FF-FF SRC=08-14-16-22-28-2D\r\nPakiet IP/UDP\r\n");
        // Just the UDP header is expected here: the captured service stands in for the IP layer's
        // send, so no frame trace follows.
        EXPECT_EQ(Routed, HeaderTrace(RoutedSends[0].Frame));
    } else {
        EXPECT_EQ(Broadcast, "");
        EXPECT_EQ(Routed, "");
    }
}

TEST_F(UdpTest, SendSizeLimitsAndRefusals)
{
    PtrUDPSocketDescriptionRecT S = CreateUDPSocket(Udp);
    const Bytes Big(MaxUDPSegmentSize + 1, 0x5A);
    const ULONG Bcast = IP(192, 168, 1, 255);

    // A null socket and a size of zero give the general failure code, while too much data has a
    // code of its own. None of the three may put a frame on the wire.
    EXPECT_EQ(UDPSendData(nullptr, Bcast, 9000, Big.data(), 1), UDP_SendFailed);
    EXPECT_EQ(UDPSendData(S, Bcast, 9000, Big.data(), 0), UDP_SendFailed);
    EXPECT_EQ(UDPSendData(S, Bcast, 9000, Big.data(), MaxUDPSegmentSize + 1), UDP_SendSegmentToBig);
    EXPECT_TRUE(SentFrames().empty());

    EXPECT_EQ(UDPSendData(S, Bcast, 9000, Big.data(), MaxUDPSegmentSize), UDP_SendOK);
    ASSERT_EQ(SentFrames().size(), 1u);
    // The largest segment fills the Ethernet frame exactly, so one more byte would not fit.
    EXPECT_EQ(SentFrames()[0].size(), EthMaxFrameSzie);
    EXPECT_TRUE(UdpChecksumOk(SentFrames()[0]));

    std::vector<PtrOSFrameRecT> Held;
    // Takes buffers until the pool returns null, so the next send cannot get a frame. It must
    // report failure and transmit nothing.
    while (PtrOSFrameRecT F = FrameMemoryAllocate(0)) {
        Held.push_back(F);
    }
    EXPECT_EQ(UDPSendData(S, Bcast, 9000, Big.data(), 1), UDP_SendFailed);
    EXPECT_EQ(SentFrames().size(), 1u);
    // All the buffers go back, leaving the pool as it was before the loop.
    for (PtrOSFrameRecT F : Held) {
        FrameMemoryDeallocate(F);
    }
}

}  // namespace

// --- through the whole stack -------------------------------------------------------------------

namespace {

PtrUDPSocketDescriptionRecT ReplySocket = nullptr;
std::vector<ULONG> ReplyDestinations;

// Answers every datagram from inside the handler, as the echo responder does.
void ReplyHandler(PtrUDPSocketDescriptionRecT Socket, ULONG SenderIP, USHORT SenderPort, ULONG DestIP, USHORT,
                  void* Buffer, USHORT Size)
{
    // Kept so that the test can check that a broadcast arrives with its broadcast address and not
    // the device's own.
    ReplyDestinations.push_back(DestIP);
    Bytes Answer{'r', 'e', ':'};
    const auto* In = static_cast<const std::uint8_t*>(Buffer);
    // The text is copied out of the received frame behind the "re:" prefix. That frame is still
    // held while the handler runs, so the send needs a second buffer from the pool.
    Answer.insert(Answer.end(), In, In + Size);
    EXPECT_EQ(UDPSendData(Socket, SenderIP, SenderPort, Answer.data(), static_cast<USHORT>(Answer.size())),
              UDP_SendOK);
}

// Unlike UdpTest, this keeps the IP layer's real send service, so a reply passes through address
// resolution and out as a complete Ethernet frame.
class UdpStackTest : public StackTest {
protected:
    StackConfigT Config() const override { return {.Udp = true}; }
    void SetUp() override
    {
        StackTest::SetUp();
        ReplyDestinations.clear();
        ReplySocket = CreateUDPSocket(Udp);
        BindUDPSocket(ReplySocket, 20001);
        SetUDPListen(ReplySocket, ReplyHandler);
        // With the peer's hardware address known beforehand, the answer leaves at once and no ARP
        // request comes before it. The list is then cleared, so each case counts just its own
        // frames.
        Learn(PeerMAC, PeerIP);
        SentFrames().clear();
    }
};

TEST_F(UdpStackTest, DatagramAnsweredFromItsHandlerReachesThePeer)
{
    struct Case {
        const char* Name;
        ULONG Dest;
    };
    const Case Cases[] = {{"own address", DeviceIP}, {"directed broadcast", IP(192, 168, 1, 255)}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        SentFrames().clear();
        ReplyDestinations.clear();
        const USHORT Identification = AutoIdentyficationCounter;
        Deliver(UdpFrame(C.Dest == DeviceIP ? DeviceMAC : BroadcastMAC, PeerMAC, PeerIP, C.Dest, 5000, 20001,
                         {'p', 'i', 'n', 'g'}));
        EXPECT_EQ(ReplyDestinations, std::vector<ULONG>{C.Dest});
        ASSERT_EQ(SentFrames().size(), 1u);
        const Bytes Answer = UdpSegment(DeviceIP, PeerIP, 20001, 5000, {'r', 'e', ':', 'p', 'i', 'n', 'g'});
        EXPECT_EQ(SentFrames()[0],
                  AsSent(Ipv4Frame(PeerMAC, DeviceMAC, DeviceIP, PeerIP, Prot_UDP, Answer, Identification)));
    }
}

}  // namespace
