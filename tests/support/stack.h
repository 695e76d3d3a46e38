// The one way the tests, the fuzz harness and the benchmark bring the stack up: StartNet's steps
// on the test stand-ins, as far as a test needs them, with or without DHCP; and the few steps
// they all repeat on it.
#pragma once

#include "net/dhcpservice.h"
#include "net/ipservice.h"
#include "net/udpservice.h"
#include "tests/support/testif.h"

namespace testsupport {

// What to build on the IP layer, and the addresses the IP layer starts with (installed as the
// DHCP client would). A layer that a later one needs comes with it: a DHCP client brings the
// UDP layer, a started client the client.
struct StackConfigT {
    bool Udp = false;                                     // the UDP layer
    bool DhcpClient = false;                              // a DHCP client allocated for "LPC2378"
    RecVDHCPDataNotifyServProcT DhcpStarted = nullptr;    // started with this callback: DHCPDISCOVER sent
    SocketUDPRecvEventServProcT EchoService = nullptr;    // a socket on port 20001 listening with it
    ULONG Address = DeviceIP;
    ULONG Mask = DeviceMask;
    ULONG Gateway = GatewayIP;
    ULONG StartTick = 0;                                  // the tick count the stack starts at
    // Called once the IP layer has hooked into the interface record, before anything is sent:
    // for a harness that watches the record's entries.
    void (*InterfaceReady)(PtrEMACInstanceRecT Interface) = nullptr;
};

// A client allocated and at rest on a device without an address, as StartNet leaves it just
// before StartDHCPService.
inline constexpr StackConfigT DhcpClientStack{.DhcpClient = true, .Address = 0, .Mask = 0, .Gateway = 0};

struct StackT {
    PtrEMACInstanceRecT Emac = nullptr;
    PtrIPLayerInstanceRecT IPLayer = nullptr;
    PtrUDPLayerInstanceRecT Udp = nullptr;
    PtrDHCPLayerInstanceRecT Client = nullptr;
    PtrUDPSocketDescriptionRecT Echo = nullptr;

    ULONG Address() const { return IPLayer->MyLocalIPAddress; }
    bool Bound() const { return Client != nullptr && Address() != 0 && Client->Command == 0; }
};

// Resets the seams (tick and timers, interface record, console), then builds as StartNet does,
// bottom-up: interface record, IP layer, then what Config asks for. What the bring-up sends
// and prints is left for the caller to look at.
StackT BringUp(const StackConfigT& Config);

// One main-loop pass that receives Frame.
void Deliver(const StackT& S, const Bytes& Frame);
// Count IP time events, each followed by the pass that serves it.
void RunTimeEvents(const StackT& S, unsigned Count);
// A host announces itself with an unsolicited ARP reply to the device; the table learns it.
void Learn(const StackT& S, const MAC& HostMAC, ULONG HostIP);
// Answers the client's negotiation in whatever state it is in with Server's replies, a client
// at rest renewed first, until it holds a lease. True when it does.
bool Bind(const StackT& S, const DhcpServer& Server = {});

}  // namespace testsupport
