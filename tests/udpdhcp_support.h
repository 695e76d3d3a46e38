// Shared pieces of the UDP and DHCP tests: a bare IP layer record whose routed sends are
// captured (so the next hop is visible), and a builder for DHCP replies.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/dhcpservice.h"
#include "net/ipmemservice.h"
#include "net/udpservice.h"
#include "sys/systime.h"
#include "tests/support/testif.h"

namespace udpdhcptest {

using testsupport::Bytes;
using testsupport::IP;
using testsupport::MAC;

inline constexpr MAC DeviceMAC{0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
inline constexpr MAC ServerMAC{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
inline constexpr MAC BroadcastMAC{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct RoutedSend {
    Bytes Frame;
    ULONG NextHop;
};

inline std::vector<RoutedSend>& RoutedSends()
{
    static std::vector<RoutedSend> Sends;
    return Sends;
}

inline void CaptureRoutedSend(PtrIPLayerInstanceRecT, PtrOSFrameRecT Frame, ULONG NextHop)
{
    RoutedSends().push_back({Bytes(Frame->Data, Frame->Data + Frame->Length), NextHop});
}

// An IP layer record with only what UDP and DHCP use: addresses, the interface (test record,
// allocating from the frame pool) and a send service that records instead of resolving.
struct StubIPLayer {
    IPLayerInstanceRecT Record{};

    PtrIPLayerInstanceRecT Init(ULONG Address = 0, ULONG Mask = 0, ULONG Gateway = 0)
    {
        InitSysTime();
        InitIPLayerMemoryService();
        testsupport::ResetInterface();
        testsupport::TakeConsole();
        RoutedSends().clear();
        PtrEMACInstanceRecT Interface = InitPHYLayerInstance(DeviceMAC.data(), Mode_AutoNeg);
        Interface->InterfaceAllocFrameMemory = FrameMemoryAllocate;
        Interface->InterfaceDeallocFrameMemory = FrameMemoryDeallocate;
        Record = IPLayerInstanceRecT{};
        Record.InterfaceInstance = Interface;
        Record.MyLocalIPAddress = Address;
        Record.MyLocalNetMask = Mask;
        Record.MyDefaultGWIPAddress = Gateway;
        Record.SendIPPackedService = CaptureRoutedSend;
        return &Record;
    }
};

// Ticks advanced by hand and the due timers fired, as the tick interrupt and the main loop do.
inline void AdvanceTicks(ULONG Ticks)
{
    for (ULONG i = 0; i < Ticks; ++i) {
        SysTimeEnevtService();
    }
    SysTimerPool();
}

inline void Put32(Bytes& Out, ULONG Value)
{
    for (int Shift = 24; Shift >= 0; Shift -= 8) {
        Out.push_back(static_cast<std::uint8_t>(Value >> Shift));
    }
}

inline ULONG Get32(const Bytes& In, std::size_t Offset)
{
    return (ULONG{In[Offset]} << 24) | (ULONG{In[Offset + 1]} << 16) | (ULONG{In[Offset + 2]} << 8) |
           ULONG{In[Offset + 3]};
}

// Option helpers: a 4-byte value option and the message type option.
inline Bytes Opt32(std::uint8_t Code, ULONG Value)
{
    Bytes Out{Code, 4};
    Put32(Out, Value);
    return Out;
}
inline Bytes OptType(std::uint8_t Type) { return Bytes{53, 1, Type}; }
inline Bytes Cat(std::initializer_list<Bytes> Parts)
{
    Bytes Out;
    for (const Bytes& Part : Parts) {
        Out.insert(Out.end(), Part.begin(), Part.end());
    }
    return Out;
}

// A server's message: the fixed 236 bytes, the cookie, then the option bytes as given.
inline Bytes DhcpReply(ULONG XID, ULONG YourIP, const Bytes& Options, std::uint8_t Op = 2,
                       ULONG Cookie = 0x63825363)
{
    Bytes Out{Op, 1, 6, 0};
    Put32(Out, XID);
    Out.insert(Out.end(), {0, 0, 0x80, 0});
    Put32(Out, 0);
    Put32(Out, YourIP);
    Put32(Out, IP(192, 168, 1, 1));
    Put32(Out, 0);
    Out.insert(Out.end(), DeviceMAC.begin(), DeviceMAC.end());
    Out.resize(236, 0);
    Put32(Out, Cookie);
    Out.insert(Out.end(), Options.begin(), Options.end());
    return Out;
}

// The message the client must send: the fixed fields with its own MAC address, the cookie, the
// given option bytes, zeros up to 300 bytes.
inline Bytes ClientMessage(ULONG XID, const Bytes& Options)
{
    Bytes Out{1, 1, 6, 0};
    Put32(Out, XID);
    Out.insert(Out.end(), {0, 0, 0x80, 0});
    Out.resize(28, 0);
    Out.insert(Out.end(), DeviceMAC.begin(), DeviceMAC.end());
    Out.resize(236, 0);
    Put32(Out, 0x63825363);
    Out.insert(Out.end(), Options.begin(), Options.end());
    Out.resize(300, 0);
    return Out;
}

inline Bytes HostNameOption(const std::string& Name)
{
    Bytes Out{12, static_cast<std::uint8_t>(Name.size())};
    Out.insert(Out.end(), Name.begin(), Name.end());
    return Out;
}

// Option bytes of the client's messages for the host name "LPC2378".
inline Bytes DiscoverOptions(ULONG RequestedIP = 0)
{
    return Cat({OptType(1), HostNameOption("LPC2378"), RequestedIP != 0 ? Opt32(50, RequestedIP) : Bytes{},
                Bytes{55, 2, 1, 3, 255}});
}
inline Bytes RequestOptions(ULONG RequestedIP, ULONG ServerID)
{
    return Cat({OptType(3), HostNameOption("LPC2378"), Opt32(50, RequestedIP), Opt32(54, ServerID),
                Bytes{55, 2, 1, 3, 255}});
}

struct Grant {
    PtrUDPSocketDescriptionRecT Socket;
    ULONG Address;
    ULONG Mask;
    ULONG Gateway;
    bool operator==(const Grant&) const = default;
};

inline std::vector<Grant>& Grants()
{
    static std::vector<Grant> List;
    return List;
}

inline void RecordGrant(PtrUDPSocketDescriptionRecT Socket, ULONG Address, ULONG Mask, ULONG Gateway)
{
    Grants().push_back({Socket, Address, Mask, Gateway});
}

inline constexpr ULONG ServerIP = IP(192, 168, 1, 1);
inline constexpr ULONG FirstXID = 0x1622282D + 1;  // MagicID at tick 0, plus one

// The whole stack as the start-up builds it (test interface record, IP layer, UDP layer) and a
// DHCP client allocated for "LPC2378", not yet started.
class DhcpStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitSysTime();
        testsupport::ResetInterface();
        Grants().clear();
        Emac = InitPHYLayerInstance(DeviceMAC.data(), Mode_AutoNeg);
        IPLayer = InitIPLayerInstance(Emac, 0, 0);
        Udp = StandardAddUDPInstance(IPLayer);
        Client = AllocateDHCPClientInstance(Udp, reinterpret_cast<const UCHAR*>("LPC2378"));
        testsupport::TakeConsole();
    }

    void Start() { ASSERT_EQ(StartDHCPService(Client, RecordGrant), 1); }

    // The DHCP payload of the next frame sent, checked to be a broadcast from port 68 to 67 with
    // valid checksums; empty when nothing (or something else) was sent.
    Bytes NextMessage()
    {
        const Bytes Frame = testsupport::TakeSent();
        const bool IsDhcp = Frame.size() == 42 + 300 && std::equal(BroadcastMAC.begin(), BroadcastMAC.end(), Frame.begin()) &&
                            Get32(Frame, 30) == 0xFFFFFFFF && Frame[23] == Prot_UDP && Frame[34] == 0 &&
                            Frame[35] == 68 && Frame[36] == 0 && Frame[37] == 67 &&
                            testsupport::Ipv4HeaderChecksumOk(Frame) && testsupport::UdpChecksumOk(Frame);
        EXPECT_TRUE(Frame.empty() || IsDhcp) << "frame of " << Frame.size() << " bytes is no DHCP message";
        return IsDhcp ? Bytes(Frame.begin() + 42, Frame.end()) : Bytes{};
    }

    // A server's reply, broadcast to port 68, received in one main-loop pass.
    void ServerSends(const Bytes& Message, USHORT SourcePort = 67)
    {
        testsupport::InjectFrame(
            testsupport::UdpFrame(BroadcastMAC, ServerMAC, ServerIP, 0xFFFFFFFF, SourcePort, 68, Message));
        testsupport::RunPass(IPLayer);
    }

    // That many ticks, then one main-loop pass.
    void Wait(ULONG Ticks)
    {
        testsupport::StepTicks(Ticks);
        testsupport::RunPass(IPLayer);
    }

    ULONG Address() const { return IPLayer->MyLocalIPAddress; }

    PtrEMACInstanceRecT Emac = nullptr;
    PtrIPLayerInstanceRecT IPLayer = nullptr;
    PtrUDPLayerInstanceRecT Udp = nullptr;
    PtrDHCPLayerInstanceRecT Client = nullptr;
};

}  // namespace udpdhcptest
