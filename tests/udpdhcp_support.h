// Shared pieces of the UDP and DHCP tests: a bare IP layer record whose routed sends are
// captured (so the next hop is visible), and a builder for DHCP replies.
#pragma once

#include <vector>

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

}  // namespace udpdhcptest
