// A test fixture that brings the stack up exactly as StartNet does (test interface record, IP
// layer) with a configured address, and the few steps a frame-level test repeats: deliver a
// frame through one main-loop pass, let a peer's address be learned, run IP time events.
#pragma once

#include <gtest/gtest.h>

#include "net/ipmemservice.h"
#include "net/ipservice.h"
#include "sys/systime.h"
#include "tests/support/testif.h"

namespace testsupport {

inline constexpr MAC OwnMAC = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
inline constexpr MAC PeerMAC = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x0A};
inline constexpr MAC GatewayMAC = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
inline constexpr MAC BroadcastMAC = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr MAC ZeroMAC = {};

inline constexpr ULONG OwnIP = IP(192, 168, 1, 2);
inline constexpr ULONG OwnMask = IP(255, 255, 255, 0);
inline constexpr ULONG GatewayIP = IP(192, 168, 1, 1);
inline constexpr ULONG PeerIP = IP(192, 168, 1, 10);

class StackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitSysTime();
        ResetInterface();
        Emac = InitPHYLayerInstance(OwnMAC.data(), Mode_AutoNeg);
        IPLayer = InitIPLayerInstance(Emac, 0, 0);
        SetIPAdresses(IPLayer, OwnIP, OwnMask, GatewayIP);
        TakeConsole();
    }

    // One main-loop pass that receives Frame.
    void Deliver(const Bytes& Frame)
    {
        InjectFrame(Frame);
        RunPass(IPLayer);
    }

    // The peer announces itself with an unsolicited ARP reply; the table learns it.
    void Learn(const MAC& PeerAddress, ULONG PeerIPAddress)
    {
        Deliver(ArpFrame(2, PeerAddress, PeerIPAddress, OwnMAC, OwnIP, OwnMAC));
    }

    // Count IP time events, each followed by the pass that serves it.
    void RunTimeEvents(unsigned Count)
    {
        for (unsigned i = 0; i < Count; ++i) {
            StepTicks(IPTimeEventTicks);
            RunPass(IPLayer);
        }
    }

    PtrOSFrameRecT Allocate() { return Emac->InterfaceAllocFrameMemory(8); }

    PtrEMACInstanceRecT Emac = nullptr;
    PtrIPLayerInstanceRecT IPLayer = nullptr;
};

}  // namespace testsupport
