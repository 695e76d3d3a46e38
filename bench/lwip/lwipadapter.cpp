// lwIP 2.1.3 in the benchmark, driven without an operating system as firmware drives it: one
// Ethernet interface with a static address (the state DHCP leaves this device in), a raw UDP
// pcb answering "Echo: " and at most 120 bytes of the data up to its first zero byte, a second
// pcb on port 68 where the DHCP client's socket would be, and time frozen on a tick variable.
// Built twice: against the bare-metal build of the source package (pool pbufs on receive) and
// against Debian's shared library (RAM pbufs: its pool blocks are smaller than a full frame).
#include <cstring>

#include "harness.h"
#include "lwip/etharp.h"
#include "lwip/inet_chksum.h"
#include "lwip/init.h"
#include "lwip/ip4_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"
#include "netif/ethernet.h"

#ifndef BENCH_LWIP_RX_PBUF
#error "BENCH_LWIP_RX_PBUF names the pbuf type of received frames"
#endif
#ifndef BENCH_LWIP_NAME
#error "BENCH_LWIP_NAME names the build in the table"
#endif

namespace {

struct netif Interface;
u32_t Ticks = 1000;

err_t LinkOutput(struct netif*, struct pbuf* Frame)
{
    for (const struct pbuf* Part = Frame; Part != nullptr; Part = Part->next) {
        bench::TransmitPart(Part->payload, Part->len);
    }
    bench::EndFrame();
    return ERR_OK;
}

err_t InterfaceInit(struct netif* Netif)
{
    Netif->hwaddr_len = ETH_HWADDR_LEN;
    std::memcpy(Netif->hwaddr, bench::DeviceMAC, ETH_HWADDR_LEN);
    Netif->mtu = 1500;
    Netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET;
    Netif->name[0] = 'e';
    Netif->name[1] = '0';
    Netif->output = etharp_output;
    Netif->linkoutput = LinkOutput;
    return ERR_OK;
}

// The receive poll: a cheap look for a frame first (a MAC's poll reads two ring indices), the
// copy out of line.
[[gnu::noinline]] void TakePending()
{
    const bench::PendingFrame Received = bench::Pending;
    bench::Pending.Data = nullptr;
    struct pbuf* Frame = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(Received.Size), BENCH_LWIP_RX_PBUF);
    if (Frame == nullptr) {
        return;
    }
    if (Frame->next == nullptr) {
        std::memcpy(Frame->payload, Received.Data, Received.Size);
    } else {
        pbuf_take(Frame, Received.Data, static_cast<u16_t>(Received.Size));
    }
    if (Interface.input(Frame, &Interface) != ERR_OK) {
        pbuf_free(Frame);
    }
}

void Poll()
{
    if (bench::Pending.Data != nullptr) {
        TakePending();
    }
}

constexpr char EchoPrefix[] = "Echo: ";
constexpr u16_t EchoPrefixSize = sizeof(EchoPrefix) - 1;

void EchoReceive(void*, struct udp_pcb* Pcb, struct pbuf* Datagram, const ip_addr_t* Sender, u16_t Port)
{
    const u16_t Limit = Datagram->tot_len < bench::EchoDataLimit ? Datagram->tot_len : bench::EchoDataLimit;
    u8_t Copy[bench::EchoDataLimit];
    const u8_t* Data = static_cast<const u8_t*>(Datagram->payload);
    if (Datagram->len < Limit) {
        pbuf_copy_partial(Datagram, Copy, Limit, 0);
        Data = Copy;
    }
    const void* Zero = std::memchr(Data, 0, Limit);
    const u16_t Size = Zero != nullptr ? static_cast<u16_t>(static_cast<const u8_t*>(Zero) - Data) : Limit;
    struct pbuf* Reply = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(EchoPrefixSize + Size), PBUF_RAM);
    if (Reply != nullptr) {
        std::memcpy(Reply->payload, EchoPrefix, EchoPrefixSize);
        std::memcpy(static_cast<u8_t*>(Reply->payload) + EchoPrefixSize, Data, Size);
        udp_sendto(Pcb, Reply, Sender, Port);
        pbuf_free(Reply);
    }
    pbuf_free(Datagram);
}

void DropDatagram(void*, struct udp_pcb*, struct pbuf* Datagram, const ip_addr_t*, u16_t) { pbuf_free(Datagram); }

struct udp_pcb* OpenPcb(u16_t Port, udp_recv_fn Receive)
{
    struct udp_pcb* Pcb = udp_new();
    udp_bind(Pcb, IP_ANY_TYPE, Port);
    udp_recv(Pcb, Receive, nullptr);
    return Pcb;
}

}  // namespace

// The stack's time: frozen, so that no timer falls due while passes are counted.
extern "C" u32_t sys_now(void) { return Ticks; }

const char* bench::StackName() { return BENCH_LWIP_NAME; }

void bench::Setup()
{
    lwip_init();
    ip4_addr_t Address;
    ip4_addr_t Mask;
    ip4_addr_t Gateway;
    Address.addr = lwip_htonl(bench::DeviceIP);
    Mask.addr = lwip_htonl(bench::DeviceMask);
    Gateway.addr = lwip_htonl(bench::GatewayIP);
    netif_add(&Interface, &Address, &Mask, &Gateway, nullptr, InterfaceInit, ethernet_input);
    netif_set_default(&Interface);
    bench::DeliverAndRun(nullptr, 0, 0);
    netif_set_up(&Interface);
    netif_set_link_up(&Interface);
    OpenPcb(68, DropDatagram);
    OpenPcb(bench::EchoPort, EchoReceive);

    static std::uint8_t Reply[bench::MaxFrame];
    bench::DeliverAndRun(Reply, bench::PeerArpReply(Reply), 1);
}

extern "C" [[gnu::noinline]] void BenchPass()
{
    Poll();
    sys_check_timeouts();
}

extern "C" [[gnu::noinline]] std::uint16_t BenchChecksumIP(const void* Data, std::size_t Size)
{
    return lwip_ntohs(inet_chksum(Data, static_cast<u16_t>(Size)));
}

extern "C" [[gnu::noinline]] std::uint16_t BenchChecksumUDP(std::uint32_t Source, std::uint32_t Destination,
                                                            const void* Data, std::size_t Size)
{
    struct pbuf Segment;
    std::memset(&Segment, 0, sizeof Segment);
    Segment.payload = const_cast<void*>(Data);
    Segment.tot_len = static_cast<u16_t>(Size);
    Segment.len = static_cast<u16_t>(Size);
    ip4_addr_t From;
    ip4_addr_t To;
    From.addr = lwip_htonl(Source);
    To.addr = lwip_htonl(Destination);
    return lwip_ntohs(inet_chksum_pseudo(&Segment, IP_PROTO_UDP, static_cast<u16_t>(Size), &From, &To));
}
