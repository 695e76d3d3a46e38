// The stack brought up on the test stand-ins, and the steps every kind of test repeats on it.
#include "tests/support/stack.h"

#include "app/echoapp.h"
#include "sys/systime.h"

namespace testsupport {

StackT BringUp(const StackConfigT& Config)
{
    InitSysTime();
    PresetSysTime(Config.StartTick);
    ResetInterface();
    // The returned text is dropped: this empties the capture, so what the console holds afterwards
    // comes from this bring-up.
    TakeConsole();

    // A start callback implies a client even when DhcpClient is false; DhcpClient alone leaves the
    // client allocated but not started.
    const bool Client = Config.DhcpClient || Config.DhcpStarted != nullptr;
    StackT S;
    S.Emac = InitPHYLayerInstance(DeviceMAC.data(), Mode_AutoNeg);
    S.IPLayer = InitIPLayerInstance(S.Emac, 0, 0);
    SetIPAdresses(S.IPLayer, Config.Address, Config.Mask, Config.Gateway);
    if (Config.InterfaceReady != nullptr) {
        Config.InterfaceReady(S.Emac);
    }
    if (Config.Udp || Client || Config.EchoService != nullptr) {
        S.Udp = StandardAddUDPInstance(S.IPLayer);
    }
    if (Client) {
        S.Client = AllocateDHCPClientInstance(S.Udp, reinterpret_cast<const UCHAR*>(DeviceName));
        if (Config.DhcpStarted != nullptr) {
            StartDHCPService(S.Client, Config.DhcpStarted);
        }
    }
    if (Config.EchoService != nullptr) {
        S.Echo = CreateUDPSocket(S.Udp);
        BindUDPSocket(S.Echo, UDPPortNumber);
        SetUDPListen(S.Echo, Config.EchoService);
    }
    return S;
}

void Deliver(const StackT& S, const Bytes& Frame)
{
    InjectFrame(Frame);
    RunPass(S.IPLayer);
}

void RunTimeEvents(const StackT& S, unsigned Count)
{
    for (unsigned i = 0; i < Count; ++i) {
        StepTicks(IPTimeEventTicks);
        RunPass(S.IPLayer);
    }
}

void Learn(const StackT& S, const MAC& HostMAC, ULONG HostIP)
{
    // Operation 2 is an ARP reply. The target address is read from the stack at each call, so the
    // reply still names the device after a lease has changed its address.
    Deliver(S, ArpFrame(2, HostMAC, HostIP, DeviceMAC, S.Address(), DeviceMAC));
}

// S must hold a client. Each step reads Command and XID afresh, since the previous pass may have
// moved the client on. The cap of four steps makes a client that never binds yield false; one
// already bound is left alone.
bool Bind(const StackT& S, const DhcpServer& Server)
{
    for (int Step = 0; Step < 4 && !S.Bound(); ++Step) {
        if (S.Client->Command == 0) {
            DHCPClientRenew(S.Client);
        } else if (S.Client->Command == DHCP_DHCPDISCOVER) {
            Deliver(S, DhcpServerFrame(Server.Reply(DHCP_DHCPOFFER, S.Client->XID)));
        } else {
            Deliver(S, DhcpServerFrame(Server.Reply(DHCP_DHCPACK, S.Client->XID)));
        }
    }
    return S.Bound();
}

}  // namespace testsupport
