// The IP layer through the whole stack: construction, the receive queue, dispatch by EtherType
// and protocol with the acceptance rules, the send path with its pending-send queue, and the
// IP time event.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "net/arpservice.h"
#include "net/icmpservice.h"
#include "tests/support/fixture.h"
#include "util/variant.h"

using namespace testsupport;

namespace {

// What the recording services saw, the view they were handed as an offset into the frame.
struct Seen {
    std::string Service;
    ULONG Destination = 0;
    ULONG FrameLength = 0;
    long ViewAt = 0;
    USHORT ViewLength = 0;
};
std::vector<Seen> Calls;
unsigned ExtraTimeCalls;

void Record(const char* Service, ULONG Destination, PtrOSFrameRecT Frame, const FrameViewRecT& View)
{
    Calls.push_back({Service, Destination, Frame->Length, View.Data - Frame->Data, View.Length});
}
void RecordOther(PtrIPLayerInstanceRecT, PtrOSFrameRecT F, const FrameViewRecT& P) { Record("other", 0, F, P); }
void RecordIP(PtrIPLayerInstanceRecT, PtrOSFrameRecT F, const FrameViewRecT& P) { Record("ip", 0, F, P); }
void RecordARP(PtrIPLayerInstanceRecT, PtrOSFrameRecT F, const FrameViewRecT& P) { Record("arp", 0, F, P); }
void RecordICMP(PtrIPLayerInstanceRecT, IPHeaderRecT* H, PtrOSFrameRecT F, const FrameViewRecT& P)
{
    Record("icmp", H->DestinationIPAddress, F, P);
}
void RecordUDP(PtrIPLayerInstanceRecT, IPHeaderRecT* H, PtrOSFrameRecT F, const FrameViewRecT& P)
{
    Record("udp", H->DestinationIPAddress, F, P);
}
void RecordTCP(PtrIPLayerInstanceRecT, IPHeaderRecT* H, PtrOSFrameRecT F, const FrameViewRecT& P)
{
    Record("tcp", H->DestinationIPAddress, F, P);
}
void CountExtraTime(PtrIPLayerInstanceRecT) { ++ExtraTimeCalls; }
std::vector<void*> TCPTimerArguments;
void RecordTCPTimer(void* TCPInstance) { TCPTimerArguments.push_back(TCPInstance); }

class IPLayerTest : public StackTest {
protected:
    void SetUp() override
    {
        StackTest::SetUp();
        Calls.clear();
        ExtraTimeCalls = 0;
    }

    // An outgoing datagram as the upper layers hand it over: a placeholder destination address.
    PtrOSFrameRecT Outgoing(ULONG Destination, const Bytes& Payload = Bytes(100, 0xA5))
    {
        const Bytes Wire = UdpFrame(ZeroMAC, DeviceMAC, DeviceIP, Destination, 2048, 7, Payload);
        PtrOSFrameRecT Frame = Allocate();
        std::copy(Wire.begin(), Wire.end(), Frame->Data);
        Frame->Length = static_cast<ULONG>(Wire.size());
        return Frame;
    }

    // Sends the datagram through the IP layer and frees it, as every sender does.
    void Send(ULONG Destination, const Bytes& Payload = Bytes(100, 0xA5))
    {
        PtrOSFrameRecT Frame = Outgoing(Destination, Payload);
        IPLayer->SendIPPackedService(IPLayer, Frame, Destination);
        Emac->InterfaceDeallocFrameMemory(Frame);
    }

    static Bytes Resolved(const MAC& NextHop, ULONG Destination, const Bytes& Payload = Bytes(100, 0xA5))
    {
        return UdpFrame(NextHop, DeviceMAC, DeviceIP, Destination, 2048, 7, Payload);
    }

    static Bytes ARPRequest(ULONG Sender, ULONG Target) { return ArpFrame(1, DeviceMAC, Sender, ZeroMAC, Target, BroadcastMAC); }
};

TEST_F(IPLayerTest, ConstructorHooksIntoInterfaceAndStartsClean)
{
    Learn(PeerMAC, PeerIP);
    Send(IP(192, 168, 1, 20));  // parks a copy
    ASSERT_LT(FreePoolBuffers(), PoolSize);

    PtrIPLayerInstanceRecT Again = InitIPLayerInstance(Emac, 0, 0);
    EXPECT_EQ(Again, IPLayer);
    EXPECT_EQ(Emac->InterfaceProcessFrame, &AddFrameToQueue);
    EXPECT_EQ(Emac->InterfaceAllocFrameMemory, &FrameMemoryAllocate);
    EXPECT_EQ(Emac->InterfaceDeallocFrameMemory, &FrameMemoryDeallocate);
    EXPECT_EQ(FreePoolBuffers(), PoolSize);
    EXPECT_EQ(IPLayer->MyDefaultGWIPAddress, 0u);
    for (const ARPTableElementRecT& Entry : IPLayer->ARPTable) {
        EXPECT_EQ(Entry.ValidElement, 0);
    }
    EXPECT_EQ(IPLayer->UDPProcessService, nullptr);
    EXPECT_EQ(IPLayer->TCPProcessService, nullptr);
    EXPECT_EQ(IPLayer->ICMPEchoProcessService, nullptr);
    EXPECT_EQ(IPLayer->TCPTimerPoolService, nullptr);
    EXPECT_EQ(IPLayer->ExtraTimeService, nullptr);

    // The parked packet is gone with the old state: a reply for its host releases nothing.
    SetIPAdresses(IPLayer, DeviceIP, DeviceMask, GatewayIP);
    TakeConsole();
    SentFrames().clear();
    Learn(PeerMAC, IP(192, 168, 1, 20));
    RunPasses(IPLayer, 2);
    EXPECT_TRUE(SentFrames().empty());
}

TEST_F(IPLayerTest, DispatchByEtherTypeAndBufferAlwaysReturned)
{
    IPLayer->OthFrameProcessSerevice = RecordOther;
    IPLayer->IPProcessService = RecordIP;
    IPLayer->ARPProcessService = RecordARP;
    struct Case {
        std::uint16_t Type;
        const char* Service;
    };
    const Case Cases[] = {
        {0x0800, "ip"}, {0x0806, "arp"}, {0x86DD, "other"}, {0x05DC, "other"}, {0x05FF, "other"}, {0x8035, "other"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Type);
        Calls.clear();
        Bytes Frame = EthHeader(DeviceMAC, PeerMAC, C.Type);
        Frame.resize(60, 0);
        Deliver(Frame);
        ASSERT_EQ(Calls.size(), 1u);
        EXPECT_EQ(Calls[0].Service, C.Service);
        EXPECT_EQ(Calls[0].FrameLength, 60u);
    }

    // A runt without a whole Ethernet header reaches nobody, even with a typed frame left in
    // its buffer by the frame before.
    Calls.clear();
    Deliver(EthHeader(DeviceMAC, PeerMAC, 0x0806));
    Deliver(Bytes(DeviceMAC.begin(), DeviceMAC.end()));
    ASSERT_EQ(Calls.size(), 1u);
}

TEST_F(IPLayerTest, ProtocolDispatchAndAcceptedDestinations)
{
    IPLayer->ICMPProcessService = RecordICMP;
    IPLayer->UDPProcessService = RecordUDP;
    struct Case {
        const char* Name;
        ULONG Address, Mask;
        std::uint8_t Protocol;
        ULONG Destination;
        const char* Service;  // nullptr: dropped
    };
    constexpr ULONG Unset = 0;
    const Case Cases[] = {
        {"udp to own address", DeviceIP, DeviceMask, 17, DeviceIP, "udp"},
        {"udp to limited broadcast", DeviceIP, DeviceMask, 17, 0xFFFFFFFF, "udp"},
        {"udp to subnet broadcast", DeviceIP, DeviceMask, 17, IP(192, 168, 1, 255), "udp"},
        {"udp broadcast of another net: host part only", DeviceIP, DeviceMask, 17, IP(10, 1, 2, 255), "udp"},
        {"udp to another host", DeviceIP, DeviceMask, 17, PeerIP, nullptr},
        {"icmp to own address", DeviceIP, DeviceMask, 1, DeviceIP, "icmp"},
        {"icmp to subnet broadcast", DeviceIP, DeviceMask, 1, IP(192, 168, 1, 255), nullptr},
        {"icmp to another host", DeviceIP, DeviceMask, 1, PeerIP, nullptr},
        {"tcp without a TCP layer", DeviceIP, DeviceMask, 6, DeviceIP, nullptr},
        {"unknown protocol", DeviceIP, DeviceMask, 2, DeviceIP, nullptr},
        {"unconfigured: udp to limited broadcast", Unset, Unset, 17, 0xFFFFFFFF, "udp"},
        {"unconfigured: udp to 0.0.0.0", Unset, Unset, 17, 0, "udp"},
        {"unconfigured: udp to the future address", Unset, Unset, 17, DeviceIP, nullptr},
        {"unconfigured: udp to a subnet broadcast", Unset, Unset, 17, IP(192, 168, 1, 255), nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Calls.clear();
        SetIPAdresses(IPLayer, C.Address, C.Mask, 0);
        Deliver(Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, C.Destination, C.Protocol, Bytes(16, 0)));
        if (C.Service == nullptr) {
            EXPECT_TRUE(Calls.empty());
        } else {
            ASSERT_EQ(Calls.size(), 1u);
            EXPECT_EQ(Calls[0].Service, C.Service);
            EXPECT_EQ(Calls[0].Destination, C.Destination);
        }
    }

    Calls.clear();
    SetIPAdresses(IPLayer, DeviceIP, DeviceMask, 0);
    IPLayer->TCPProcessService = RecordTCP;
    Deliver(Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 6, Bytes(20, 0)));
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Service, "tcp");
}

// Datagrams whose header does not fit the frame, or that claim bytes the frame lacks, never
// reach a protocol. Each is delivered right after a complete datagram that filled the same
// buffer, so bytes read past Length would look valid.
TEST_F(IPLayerTest, HeaderAndLengthChecksBeforeDispatch)
{
    IPLayer->UDPProcessService = RecordUDP;
    const Bytes Good = Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 17, Bytes(26, 0x11));  // 60 bytes
    struct Case {
        const char* Name;
        void (*Spoil)(Bytes&);
        bool Delivered;
    };
    const Case Cases[] = {
        {"version 6", [](Bytes& F) { F[ipv4::VersionAndLength] = 0x65; }, false},
        {"header length 6 words", [](Bytes& F) { F[ipv4::VersionAndLength] = 0x46; }, false},
        {"frame shorter than the header", [](Bytes& F) { F.resize(33); }, false},
        {"total length below the header", [](Bytes& F) { Store16(F, ipv4::TotalLength, 19); }, false},
        {"total length beyond the frame", [](Bytes& F) { F.resize(59); }, false},
        {"total length 20, no payload", [](Bytes& F) { Store16(F, ipv4::TotalLength, 20); }, true},
        {"Ethernet padding behind the datagram", [](Bytes& F) { Store16(F, ipv4::TotalLength, 30); }, true},
        {"wrong header checksum", [](Bytes& F) { F[ipv4::Checksum] ^= 0xFF; }, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Deliver(Good);
        ASSERT_EQ(Calls.size(), 1u);
        Calls.clear();
        Bytes Frame = Good;
        C.Spoil(Frame);
        Deliver(Frame);
        EXPECT_EQ(Calls.size(), C.Delivered ? 1u : 0u);
        Calls.clear();
    }
}

// Each handler is handed the bytes it may read, bounded once below it: behind the Ethernet header
// up to the frame's end, and for a protocol the IPv4 payload as far as the total length reaches,
// so that Ethernet padding behind a datagram is out of its view.
TEST_F(IPLayerTest, HandlersSeeTheirPayloadAsTheLayerBelowBoundsIt)
{
    IPLayer->ARPProcessService = RecordARP;
    IPLayer->ICMPProcessService = RecordICMP;
    IPLayer->UDPProcessService = RecordUDP;
    const auto Padded = [](Bytes Frame) {
        Frame.resize(60, 0);
        return Frame;
    };
    struct Case {
        const char* Name;
        Bytes Frame;
        const char* Service;
        long ViewAt;
        USHORT ViewLength;
    };
    const Case Cases[] = {
        {"arp request with padding", Padded(EthHeader(BroadcastMAC, PeerMAC, 0x0806)), "arp", 14, 46},
        {"udp with padding", Padded(Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 17, Bytes(10, 1))), "udp", 34, 10},
        {"icmp with padding", Padded(Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 1, Bytes(6, 1))), "icmp", 34, 6},
        {"udp of a full frame", Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 17, Bytes(1502, 1)), "udp", 34, 1502},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Calls.clear();
        Deliver(C.Frame);
        ASSERT_EQ(Calls.size(), 1u);
        EXPECT_EQ(Calls[0].Service, C.Service);
        EXPECT_EQ(Calls[0].ViewAt, C.ViewAt);
        EXPECT_EQ(Calls[0].ViewLength, C.ViewLength);
    }
}

TEST_F(IPLayerTest, QueueKeepsOrderHoldsSevenAndReturnsRefusedFrame)
{
    PtrOSFrameRecT Frames[StaticQueueSize];
    for (PtrOSFrameRecT& Frame : Frames) {
        Frame = Allocate();
        ASSERT_NE(Frame, nullptr);
        AddFrameToQueue(Frame);
    }
    EXPECT_EQ(FreePoolBuffers(), 1u);  // the eighth went back to the pool
    for (unsigned i = 0; i + 1 < StaticQueueSize; ++i) {
        EXPECT_EQ(ExcludeFromQueue(), Frames[i]);
        Emac->InterfaceDeallocFrameMemory(Frames[i]);
    }
    EXPECT_EQ(ExcludeFromQueue(), nullptr);
}

TEST_F(IPLayerTest, KnownOnLinkHostIsSentAtOnceAndRenewed)
{
    Learn(PeerMAC, PeerIP);
    DiagARPTable(IPLayer);
    Send(PeerIP);

    ASSERT_EQ(SentFrames().size(), 1u);
    EXPECT_EQ(TakeSent(), Resolved(PeerMAC, PeerIP));
    EXPECT_EQ(IPLayer->ARPTable[0].LifeTime, StandardLifeTime);
}

// Which address is asked for by ARP, and so becomes the next hop, for each configuration.
TEST_F(IPLayerTest, NextHopChoice)
{
    struct Case {
        const char* Name;
        ULONG Address, Mask, Gateway, Destination;
        std::optional<ULONG> Asked;  // none: nothing goes out and nothing is parked
    };
    const Case Cases[] = {
        {"on link", DeviceIP, DeviceMask, GatewayIP, PeerIP, PeerIP},
        {"off link via gateway", DeviceIP, DeviceMask, GatewayIP, IP(8, 8, 8, 8), GatewayIP},
        {"off link without gateway", DeviceIP, DeviceMask, 0, IP(8, 8, 8, 8), std::nullopt},
        {"unconfigured: everything on link", 0, 0, 0, IP(8, 8, 8, 8), IP(8, 8, 8, 8)},
        {"unconfigured: 0.0.0.0 on link too", 0, 0, 0, 0, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Restart();
        SetIPAdresses(IPLayer, C.Address, C.Mask, C.Gateway);
        Send(C.Destination);
        if (!C.Asked) {
            EXPECT_TRUE(SentFrames().empty());
            continue;
        }
        ASSERT_EQ(SentFrames().size(), 1u);
        EXPECT_EQ(TakeSent(), AsSent(ARPRequest(C.Address, *C.Asked)));
        EXPECT_EQ(FreePoolBuffers(), PoolSize - 1u);  // the parked copy

        const MAC HopMAC = *C.Asked == GatewayIP ? GatewayMAC : PeerMAC;
        Deliver(ArpFrame(2, HopMAC, *C.Asked, DeviceMAC, C.Address, DeviceMAC));
        ASSERT_EQ(SentFrames().size(), 1u);  // released in the pass that learned the address
        Bytes Expected = UdpFrame(HopMAC, DeviceMAC, DeviceIP, C.Destination, 2048, 7, Bytes(100, 0xA5));
        EXPECT_EQ(TakeSent(), Expected);
    }
}

TEST_F(IPLayerTest, ParkedPacketDroppedByTheTwentyFifthTimeEvent)
{
    Send(PeerIP);
    TakeSent();
    RunTimeEvents(SendQMaxLifeTime);
    EXPECT_EQ(FreePoolBuffers(), PoolSize - 1u);
    RunTimeEvents(1);
    EXPECT_EQ(FreePoolBuffers(), PoolSize);

    Learn(PeerMAC, PeerIP);
    RunPass(IPLayer);
    EXPECT_TRUE(SentFrames().empty());
}

TEST_F(IPLayerTest, ResolvedParkedPacketsLeaveOnePerPassLowestSlotFirst)
{
    const ULONG Other = IP(192, 168, 1, 11);
    Send(Other, Bytes(12, 0x01));   // slot 0, resolved second
    Send(PeerIP, Bytes(12, 0x02));  // slot 1
    Send(Other, Bytes(12, 0x03));   // slot 2
    SentFrames().clear();

    Learn(PeerMAC, PeerIP);
    ASSERT_EQ(SentFrames().size(), 1u);
    EXPECT_EQ(TakeSent(), AsSent(Resolved(PeerMAC, PeerIP, Bytes(12, 0x02))));

    const MAC OtherMAC = {0x02, 0, 0, 0, 0, 0x0B};
    Learn(OtherMAC, Other);
    ASSERT_EQ(SentFrames().size(), 1u);
    EXPECT_EQ(TakeSent(), AsSent(Resolved(OtherMAC, Other, Bytes(12, 0x01))));
    RunPass(IPLayer);
    ASSERT_EQ(SentFrames().size(), 1u);
    EXPECT_EQ(TakeSent(), AsSent(Resolved(OtherMAC, Other, Bytes(12, 0x03))));
}

// Copies of packets for hosts nobody resolves hold at most five of the eight buffers: the newest
// five, each oldest giving way. The others stay free for a pass that answers someone new.
TEST_F(IPLayerTest, ParkedCopiesLeaveThreeBuffersAndTheNewestStay)
{
    constexpr unsigned Sent = 7;
    const auto Host = [](unsigned i) { return IP(192, 168, 1, 100 + i); };
    const auto HostMAC = [](unsigned i) { return MAC{0x02, 0, 0, 0, 1, static_cast<std::uint8_t>(i)}; };
    for (unsigned i = 0; i < Sent; ++i) {
        Send(Host(i), Bytes(12, static_cast<std::uint8_t>(i)));
        EXPECT_EQ(TakeSent(), AsSent(ARPRequest(DeviceIP, Host(i))));
        EXPECT_EQ(FreePoolBuffers(), PoolSize - std::min(i + 1, 5u));
    }
    for (unsigned i = 0; i < Sent; ++i) {
        SCOPED_TRACE(i);
        Learn(HostMAC(i), Host(i));
        if (i < Sent - 5) {
            EXPECT_TRUE(SentFrames().empty());
        } else {
            EXPECT_EQ(TakeSent(), AsSent(Resolved(HostMAC(i), Host(i), Bytes(12, static_cast<std::uint8_t>(i)))));
        }
    }
    EXPECT_EQ(FreePoolBuffers(), PoolSize);
}

TEST_F(IPLayerTest, TimeEventEvery100TicksAndPendingEventsMerge)
{
    IPLayer->ExtraTimeService = CountExtraTime;
    // The layer tells the ticks left to its next event; a tick source that sleeps relies on it.
    InitTimerService();
    EXPECT_EQ(TicksToNextTimeEvent(), IPTimeEventTicks);
    StepTicks(1);
    EXPECT_EQ(TicksToNextTimeEvent(), IPTimeEventTicks - 1u);
    StepTicks(IPTimeEventTicks - 2);
    EXPECT_EQ(TicksToNextTimeEvent(), 1u);
    RunPass(IPLayer);
    EXPECT_EQ(ExtraTimeCalls, 0u);
    StepTicks(1);
    EXPECT_EQ(TicksToNextTimeEvent(), IPTimeEventTicks) << "counts from the event on";
    RunPass(IPLayer);
    EXPECT_EQ(ExtraTimeCalls, 1u);

    StepTicks(3 * IPTimeEventTicks);
    RunPasses(IPLayer, 3);
    EXPECT_EQ(ExtraTimeCalls, 2u);

    // The TCP timer gets the TCP instance, not the IP layer.
    int TCPInstance = 0;
    IPLayer->TCPInstanceEntry = &TCPInstance;
    IPLayer->TCPTimerPoolService = RecordTCPTimer;
    TCPTimerArguments.clear();
    RunTimeEvents(1);
    ASSERT_EQ(TCPTimerArguments.size(), 1u);
    EXPECT_EQ(TCPTimerArguments[0], &TCPInstance);
    IPLayer->TCPTimerPoolService = nullptr;
}

// The IPv4 header is traced as it arrived, before the checks that drop it: the trace ends with
// the header, and nothing behind it is traced.
TEST_F(IPLayerTest, HeaderOfADroppedDatagramIsTracedInVelmora)
{
    struct Case {
        const char* Name;
        std::uint8_t VersionAndLength;
        std::uint16_t TotalLength;  // of a 44-byte datagram
        const char* Fields;
    };
    const Case Cases[] = {
        {"version 6", 0x65, 44, "\r\nNaglowek IP:\r\nVERS=06 HLEN=05 TOS=00 TOTAL=002C"},
        {"header length 6 words", 0x46, 44, "\r\nNaglowek IP:\r\nVERS=04 HLEN=06 TOS=00 TOTAL=002C"},
        {"total length beyond the frame", 0x45, 45, "\r\nNaglowek IP:\r\nVERS=04 HLEN=05 TOS=00 TOTAL=002D"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Bytes Frame = UdpFrame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 5000, 7, Bytes(16, 0));
        Frame[ipv4::VersionAndLength] = C.VersionAndLength;
        Store16(Frame, ipv4::TotalLength, C.TotalLength);
        Deliver(Frame);
        const std::string Console = TakeConsole();
        if constexpr (TraceBuild) {
            EXPECT_NE(Console.find(C.Fields), std::string::npos) << Console;
            EXPECT_TRUE(Console.ends_with("\r\nDST=192.168.1.2\r\n")) << Console;
        } else {
            EXPECT_EQ(Console, "");
        }
    }
}

// Every frame sent or received is traced in velmora, and nothing at all in quistel.
TEST_F(IPLayerTest, TracesOnlyInVelmora)
{
    Deliver(Ipv4Frame(DeviceMAC, PeerMAC, PeerIP, DeviceIP, 17, Bytes(8, 0)));
    const std::string Received = TakeConsole();
    Deliver(Bytes(DeviceMAC.begin(), DeviceMAC.end()));  // a runt is traced too, from its own bytes only
    const std::string Runt = TakeConsole();

    Send(PeerIP);                 // ARP request, packet parked
    Learn(PeerMAC, PeerIP);       // reply received, parked packet sent
    Send(PeerIP);                 // sent at once
    const std::string SendPath = TakeConsole();

    if constexpr (TraceBuild) {
        EXPECT_EQ(Received.rfind("Odebrano ramke eth:\r\nRamka ETH, DEST=08-14-16-22-28-2D SRC=02-00-5E-10-00-0A"
                                 "\r\nPakiet IP/UDP\r\n\r\nNaglowek IP:",
                                 0),
                  0u);
        EXPECT_EQ(Runt, "Odebrano ramke eth:\r\n\r\nPakiet ???\r\n");
        const std::string Request = "Ramka ETH, DEST=FF-FF-FF-FF-FF-FF SRC=08-14-16-22-28-2D\r\nPakiet ARP\r\n";
        const std::string Reply = "Odebrano ramke eth:\r\nRamka ETH, DEST=08-14-16-22-28-2D SRC=02-00-5E-10-00-0A"
                                  "\r\nPakiet ARP\r\nRamka ARP\r\n";
        const std::string Datagram = "Ramka ETH, DEST=02-00-5E-10-00-0A SRC=08-14-16-22-28-2D\r\nPakiet IP/UDP\r\n";
        EXPECT_EQ(SendPath, Request + Reply + Datagram + Datagram);
    } else {
        EXPECT_EQ(Received, "");
        EXPECT_EQ(Runt, "");
        EXPECT_EQ(SendPath, "");
    }
}

}  // namespace
