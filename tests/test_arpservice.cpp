// ARP: the packet parse alone, and through the whole stack replies on the wire, learning,
// eviction and ageing of the table.
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>

#include "net/arpservice.h"
#include "util/variant.h"
#include "tests/support/fixture.h"

using namespace testsupport;

namespace {

constexpr MAC HostMAC = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr ULONG HostIP = IP(192, 168, 1, 77);

class ARPTest : public StackTest {
protected:
    Bytes RequestFor(ULONG Target) const { return ArpFrame(1, HostMAC, HostIP, ZeroMAC, Target, BroadcastMAC); }

    const ARPTableElementRecT& Entry(unsigned i) const { return IPLayer->ARPTable[i]; }
};

TEST_F(ARPTest, RequestForOwnAddressIsAnsweredUnicastAndRequesterNotLearned)
{
    Deliver(RequestFor(DeviceIP));

    ASSERT_EQ(SentFrames().size(), 1u);
    EXPECT_EQ(TakeSent(), AsSent(ArpFrame(2, DeviceMAC, DeviceIP, HostMAC, HostIP, HostMAC)));
    EXPECT_EQ(LocateMACForIP(IPLayer, HostIP), nullptr);
}

// Each case spoils a request for the own address in one way; none may be answered.
TEST_F(ARPTest, ForeignOrMalformedRequestsGetNoReply)
{
    struct Case {
        const char* Name;
        std::function<void(Bytes&)> Spoil;
    };
    const Case Cases[] = {
        {"other target address", [](Bytes& F) { F[arp::TargetIP + 3] = 99; }},
        {"hardware type 6", [](Bytes& F) { Store16(F, arp::HardwareType, 6); }},
        {"protocol type 0x86DD", [](Bytes& F) { Store16(F, arp::ProtocolType, 0x86DD); }},
        {"address lengths 0x0610", [](Bytes& F) { F[arp::ProtocolSize] = 0x10; }},
        {"RARP request", [](Bytes& F) { Store16(F, arp::Operation, 3); }},
        {"unknown operation", [](Bytes& F) { Store16(F, arp::Operation, 9); }},
        // The buffer still holds the complete request delivered just before: a parser that
        // reads past Length would see a valid request.
        {"truncated to 41 bytes", [](Bytes& F) { F.resize(41); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Deliver(RequestFor(DeviceIP));
        ASSERT_EQ(SentFrames().size(), 1u);
        TakeSent();

        Bytes Spoilt = RequestFor(DeviceIP);
        C.Spoil(Spoilt);
        Deliver(Spoilt);
        EXPECT_TRUE(SentFrames().empty());
    }
}

// The parse alone: every field of the packet, and what is no Ethernet/IPv4 ARP packet at all.
TEST(ARPParse, DecodesThePacketOrRefusesIt)
{
    const Bytes Request = ArpFrame(1, HostMAC, HostIP, PeerMAC, DeviceIP, BroadcastMAC);
    struct Case {
        const char* Name;
        std::size_t Length;
        std::size_t Spoilt;  // the field whose first byte is set to 0xFF; 0: none
        bool Parsed;
    };
    const Case Cases[] = {
        {"request", 42, 0, true},
        {"with Ethernet padding", 60, 0, true},
        {"41 bytes", 41, 0, false},
        {"hardware type", 42, arp::HardwareType, false},
        {"protocol type", 42, arp::ProtocolType, false},
        {"hardware address length", 42, arp::HardwareSize, false},
        {"protocol address length", 42, arp::ProtocolSize, false},
        {"operation is not looked at", 42, arp::Operation, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        OSFrameRecT Frame;
        std::fill(std::begin(Frame.Data), std::end(Frame.Data), 0xEE);
        std::copy(Request.begin(), Request.end(), Frame.Data);
        if (C.Spoilt != 0) {
            Frame.Data[C.Spoilt] = 0xFF;
        }
        Frame.Length = static_cast<ULONG>(C.Length);
        Frame.Index = 0;
        ARPHeaderRecT Packed{};
        ASSERT_EQ(ParseARPPacked(&Frame, &Packed), C.Parsed);
        if (C.Parsed && C.Spoilt == 0) {
            EXPECT_EQ(Packed.Operation, 1);
            EXPECT_EQ(MAC(std::to_array(Packed.SenderMACAddress)), HostMAC);
            EXPECT_EQ(Packed.SenderIPAddress, HostIP);
            EXPECT_EQ(MAC(std::to_array(Packed.TargetMACAddress)), PeerMAC);
            EXPECT_EQ(Packed.TargetIPAddress, DeviceIP);
        }
    }
}

TEST_F(ARPTest, UnconfiguredDeviceAnswersOnlyForZeroAddress)
{
    SetIPAdresses(IPLayer, 0, 0, 0);

    Deliver(RequestFor(DeviceIP));
    EXPECT_TRUE(SentFrames().empty());

    Deliver(RequestFor(0));
    ASSERT_EQ(SentFrames().size(), 1u);
    EXPECT_EQ(TakeSent(), AsSent(ArpFrame(2, DeviceMAC, 0, HostMAC, HostIP, HostMAC)));
}

TEST_F(ARPTest, ReplyIsLearnedOnceAndNeverRedirected)
{
    // A reply meant for another address teaches nothing, broadcast or not.
    Deliver(ArpFrame(2, HostMAC, HostIP, ZeroMAC, 0, BroadcastMAC));
    Deliver(ArpFrame(2, HostMAC, HostIP, PeerMAC, DeviceIP + 1, DeviceMAC));
    EXPECT_EQ(LocateMACForIP(IPLayer, HostIP), nullptr);

    // Unsolicited but addressed to this device, even by broadcast: learned.
    Deliver(ArpFrame(2, HostMAC, HostIP, ZeroMAC, DeviceIP, BroadcastMAC));
    PtrARPTableElementRecT Found = LocateMACForIP(IPLayer, HostIP);
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(MAC(std::to_array(Found->MACAddress)), HostMAC);

    DiagARPTable(IPLayer);
    const USHORT LifeBefore = Found->LifeTime;
    Deliver(ArpFrame(2, PeerMAC, HostIP, DeviceMAC, DeviceIP, DeviceMAC));
    EXPECT_EQ(MAC(std::to_array(Found->MACAddress)), HostMAC);
    EXPECT_EQ(Found->LifeTime, LifeBefore);  // not even renewed
    for (unsigned i = 1; i < ARPTableSize; ++i) {
        EXPECT_EQ(Entry(i).ValidElement, 0) << "second mapping for one address in entry " << i;
    }
    EXPECT_TRUE(SentFrames().empty());

    // SetIPAdresses does not clear what has been learned.
    SetIPAdresses(IPLayer, 0, 0, 0);
    EXPECT_NE(LocateMACForIP(IPLayer, HostIP), nullptr);
}

TEST_F(ARPTest, FullTableEvictsLeastRemainingLifeLowestIndexFirst)
{
    const auto Host = [](unsigned i) { return IP(10, 0, 0, 1 + i); };
    const auto HostMac = [](unsigned i) { return MAC{0x02, 0, 0, 0, 0, static_cast<UCHAR>(i)}; };
    for (unsigned i = 0; i < ARPTableSize; ++i) {
        AddARPTabElement(IPLayer, HostMac(i).data(), Host(i));
    }
    // All lives equal: entry 0 goes.
    AddARPTabElement(IPLayer, HostMac(8).data(), Host(8));
    EXPECT_EQ(Entry(0).IPAddress, Host(8));
    EXPECT_EQ(LocateMACForIP(IPLayer, Host(0)), nullptr);

    // Age everything, renew all but entries 3 and 5: entry 3 is the lowest of the two oldest.
    DiagARPTable(IPLayer);
    for (unsigned i = 0; i < ARPTableSize; ++i) {
        if (i != 3 && i != 5) {
            LocateMACForIP(IPLayer, Entry(i).IPAddress);
        }
    }
    AddARPTabElement(IPLayer, HostMac(9).data(), Host(9));
    EXPECT_EQ(Entry(3).IPAddress, Host(9));
    EXPECT_EQ(Entry(3).LifeTime, StandardLifeTime);
    EXPECT_EQ(MAC(std::to_array(Entry(3).MACAddress)), HostMac(9));
    EXPECT_EQ(Entry(5).IPAddress, Host(5));

    // A free entry is taken before anything is evicted.
    DelARPTableElement(IPLayer, Host(6));
    AddARPTabElement(IPLayer, HostMac(10).data(), Host(10));
    EXPECT_EQ(Entry(6).IPAddress, Host(10));
    EXPECT_EQ(Entry(5).IPAddress, Host(5));
}

TEST_F(ARPTest, UnusedEntryLivesFor1280TimeEventsAndGoesOnThe1281st)
{
    Learn(HostMAC, HostIP);
    RunTimeEvents(StandardLifeTime);
    EXPECT_EQ(Entry(0).ValidElement, 1);
    EXPECT_EQ(Entry(0).IPAddress, HostIP);

    RunTimeEvents(1);
    EXPECT_EQ(Entry(0).ValidElement, 0);
    EXPECT_EQ(LocateMACForIP(IPLayer, HostIP), nullptr);
}

TEST_F(ARPTest, LookupRenewsEntryLife)
{
    Learn(HostMAC, HostIP);
    RunTimeEvents(1000);
    ASSERT_NE(LocateMACForIP(IPLayer, HostIP), nullptr);
    RunTimeEvents(1000);
    EXPECT_EQ(Entry(0).ValidElement, 1);
    EXPECT_EQ(Entry(0).LifeTime, StandardLifeTime - 1000);
}

TEST_F(ARPTest, TracesOnlyInVelmora)
{
    Deliver(RequestFor(DeviceIP));
    const std::string Console = TakeConsole();
    if constexpr (TraceBuild) {
        EXPECT_EQ(Console.rfind("Odebrano ramke eth:\r\n", 0), 0u);
        EXPECT_NE(Console.find("Ramka ARP\r\n"), std::string::npos);
    } else {
        EXPECT_EQ(Console, "");
    }
}

}  // namespace
