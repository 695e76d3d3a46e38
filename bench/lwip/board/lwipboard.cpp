// lwIP on the board, for the comparison with this stack: lwIP 2.1.3 built bare (bench/lwip/bare)
// on the board's own start-up code, EMAC driver and UART0 console, running the application of
// app/echoapp.cpp as lwIP's user would write it: the same greeting, the address from a DHCP
// server through lwIP's own client, the same report of it, and the UDP echo responder on port
// 20001 with the same console report and reply ("Echo: " and at most 120 bytes of the data up
// to its first zero byte). lwIP's time is Timer0 counting milliseconds; no interrupt serves it.
#include <cstddef>
#include <cstring>

#include "drivers/emacdriver.h"
#include "drivers/lpc2378.h"
#include "drivers/regaccess.h"
#include "drivers/uart0.h"
#include "startup/system.h"
#include "util/strings.h"

#include "lwip/dhcp.h"
#include "lwip/etharp.h"
#include "lwip/init.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/timeouts.h"
#include "lwip/udp.h"
#include "netif/ethernet.h"

using namespace lpc2378;

// Found by symbol by the emulator's --mac, as in the product images.
UCHAR MachineMACAddr[EthMACAddressSize] = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};

namespace {

constexpr UCHAR Hello1[] = "\r\nHello: serwer UDP z konfiguracja poprzez DHCP";
constexpr UCHAR Hello2[] = "\r\nTo co wiadomo, to jedynie moj adres MAC=";
constexpr UCHAR Hello3[] = "\r\nOczekiwanie na przydzial adresow...\r\n";
constexpr UCHAR DHCPMessage12[] = "\r\nParametry przydzielone przez DHCP:\r\nAdres IP=";
constexpr UCHAR DHCPMessage3[] = "\r\nMaska podsieci=";
constexpr UCHAR DHCPMessage4[] = "\r\nAdres bramy domyslnej=";
constexpr UCHAR DHCPMessage5[] = "\r\n************************\r\n";
constexpr UCHAR EchoMessage1[] = "\r\nPrzyszedl pakiet UDP od IP=";
constexpr UCHAR EchoMessage2[] = ", port=";
constexpr UCHAR EchoMessage3[] = " odeslano te echo.\r\n";
constexpr char EchoPrefix[] = "Echo: ";
constexpr u16_t EchoPrefixSize = sizeof(EchoPrefix) - 1;
constexpr u16_t EchoPort = 20001;
constexpr u16_t EchoDataLimit = 120;

constexpr ULONG PINSEL10_TraceOff = 0;
constexpr ULONG PeripheralClockHz = 12000000;
constexpr ULONG TimerMilliseconds = PeripheralClockHz / 1000 - 1;  // prescale: one count a millisecond
constexpr USHORT TextSize = 128;

struct netif Interface;

// --- the network interface over the driver's interface record --------------------------------

// A received frame goes straight into a pool pbuf: the driver's frame record is laid over the
// pbuf's payload, its Length and Index in the headroom in front of it.
constexpr u16_t FrameHeadroom = offsetof(OSFrameRecT, Data);
struct pbuf* Receiving;

PtrOSFrameRecT FrameOver(void* Payload)
{
    return reinterpret_cast<PtrOSFrameRecT>(static_cast<u8_t*>(Payload) - FrameHeadroom);
}

// The driver copies whole steps of 16 bytes (drivers/regaccess.h): a frame whose rounded size
// passes the pool buffer behind its headroom is dropped (no Ethernet frame is that long).
constexpr ULONG PoolCapacity = PBUF_POOL_BUFSIZE - FrameHeadroom;

PtrOSFrameRecT AllocReceived(ULONG Size)
{
    if (((Size + 15) & ~ULONG{15}) > PoolCapacity) {
        return NIL;
    }
    struct pbuf* Frame = pbuf_alloc(static_cast<pbuf_layer>(FrameHeadroom), static_cast<u16_t>(Size), PBUF_POOL);
    if (Frame != nullptr && Frame->next != nullptr) {
        pbuf_free(Frame);
        Frame = nullptr;
    }
    Receiving = Frame;
    return Frame != nullptr ? FrameOver(Frame->payload) : NIL;
}

void FreeReceived(PtrOSFrameRecT)
{
    if (Receiving != nullptr) {
        pbuf_free(Receiving);
        Receiving = nullptr;
    }
}

void InputReceived(PtrOSFrameRecT)
{
    struct pbuf* Frame = Receiving;
    Receiving = nullptr;
    if (Interface.input(Frame, &Interface) != ERR_OK) {
        pbuf_free(Frame);
    }
}

// A frame in one piece of at least the minimum size is sent from where it is (the eight bytes in
// front of it lent to the record and given back); others are gathered into one frame first.
err_t LinkOutput(struct netif*, struct pbuf* Frame)
{
    ULONG Status;
    if (Frame->next == nullptr && Frame->len >= EthMinFrameSize && Frame->len <= EthMaxFrameSzie &&
        (Frame->type_internal & PBUF_TYPE_FLAG_STRUCT_DATA_CONTIGUOUS) != 0 &&
        reinterpret_cast<std::uintptr_t>(Frame->payload) % 4 == 0) {
        const PtrOSFrameRecT View = FrameOver(Frame->payload);
        ULONG Lent[2];
        std::memcpy(Lent, View, sizeof Lent);
        View->Length = Frame->len;
        View->Index = 0;
        Status = EMACInstanceRec.InterfaceSendFrame(View);
        std::memcpy(View, Lent, sizeof Lent);
    } else {
        static OSFrameRecT Gathered;
        Gathered.Length = pbuf_copy_partial(Frame, Gathered.Data, sizeof Gathered.Data, 0);
        Gathered.Index = 0;
        Status = EMACInstanceRec.InterfaceSendFrame(&Gathered);
    }
    return Status == SendFrame_OK ? ERR_OK : ERR_IF;
}

err_t InterfaceInit(struct netif* Netif)
{
    Netif->hwaddr_len = ETH_HWADDR_LEN;
    std::memcpy(Netif->hwaddr, MachineMACAddr, ETH_HWADDR_LEN);
    Netif->mtu = 1500;
    Netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET;
    Netif->name[0] = 'e';
    Netif->name[1] = '0';
    Netif->output = etharp_output;
    Netif->linkoutput = LinkOutput;
    return ERR_OK;
}

void Pass()
{
    EMACInstanceRec.CheckEthInterface();
    sys_check_timeouts();
}

// --- the application ------------------------------------------------------------------------

void SendMAC(const UCHAR* Address)
{
    UCHAR Text[3 * EthMACAddressSize];
    for (ULONG i = 0; i < EthMACAddressSize; ++i) {
        WordToHexStr(&Text[3 * i], 2, '0', Address[i]);
        Text[3 * i + 2] = '-';
    }
    Text[sizeof Text - 1] = 0;
    UART0SendString(Text);
}

void SendIP(const ip4_addr_t* Address)
{
    UCHAR Text[32];
    IPToString(Text, lwip_ntohl(ip4_addr_get_u32(Address)));
    UART0SendString(Text);
}

// As app/echoapp.cpp: no echo to 0.0.0.0, a broadcast address or another echo responder.
bool EchoSenderRefused(ULONG Sender, u16_t Port)
{
    if (Port == EchoPort || Sender == 0 || Sender == 0xFFFFFFFF) {
        return true;
    }
    const ULONG NetMask = lwip_ntohl(ip4_addr_get_u32(netif_ip4_netmask(&Interface)));
    const ULONG HostMask = ~NetMask;
    if (NetMask == 0 || HostMask <= 1) {
        return false;
    }
    return Sender == ((lwip_ntohl(ip4_addr_get_u32(netif_ip4_addr(&Interface))) & NetMask) | HostMask);
}

void EchoReceive(void*, struct udp_pcb* Pcb, struct pbuf* Datagram, const ip_addr_t* Sender, u16_t Port)
{
    UCHAR Text[TextSize];
    const ULONG SenderIP = lwip_ntohl(ip4_addr_get_u32(Sender));
    UART0SendString(EchoMessage1);
    IPToString(Text, SenderIP);
    UART0SendString(Text);
    UART0SendString(EchoMessage2);
    DecimalToStr(Text, Port);
    UART0SendString(Text);
    UART0SendString(EchoMessage3);
    if (!EchoSenderRefused(SenderIP, Port)) {
        const u16_t Limit = Datagram->tot_len < EchoDataLimit ? Datagram->tot_len : EchoDataLimit;
        u8_t Copy[EchoDataLimit];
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
    }
    pbuf_free(Datagram);
}

}  // namespace

// lwIP's clock: Timer0's counter, one step a millisecond.
extern "C" u32_t sys_now(void) { return RegRead32(Timer0Base + TimerTC); }

int main()
{
    SysInit();
    RegWrite32(Timer0Base + TimerPR, TimerMilliseconds);
    RegWrite32(Timer0Base + TimerTCR, TimerTCR_Enable);
    RegWrite32(PINSEL10, PINSEL10_TraceOff);
    UART0InitEnvir();
    UART0HardwInit(PeripheralClockHz, 3, 9600);
    UART0SendString(Hello1);
    UART0SendString(Hello2);
    SendMAC(MachineMACAddr);
    UART0SendString(Hello3);

    const PtrEMACInstanceRecT Record = InitPHYLayerInstance(MachineMACAddr, Mode_AutoNeg);
    Record->InterfaceAllocFrameMemory = AllocReceived;
    Record->InterfaceDeallocFrameMemory = FreeReceived;
    Record->InterfaceProcessFrame = InputReceived;

    lwip_init();
    netif_add(&Interface, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4, nullptr, InterfaceInit, ethernet_input);
    netif_set_default(&Interface);
    netif_set_up(&Interface);
    netif_set_link_up(&Interface);
    dhcp_start(&Interface);
    while (dhcp_supplied_address(&Interface) == 0) {
        Pass();
    }
    UART0SendString(DHCPMessage12);
    SendIP(netif_ip4_addr(&Interface));
    UART0SendString(DHCPMessage3);
    SendIP(netif_ip4_netmask(&Interface));
    UART0SendString(DHCPMessage4);
    SendIP(netif_ip4_gw(&Interface));
    UART0SendString(DHCPMessage5);

    struct udp_pcb* Echo = udp_new();
    udp_bind(Echo, IP_ANY_TYPE, EchoPort);
    udp_recv(Echo, EchoReceive, nullptr);
    for (;;) {
        Pass();
    }
}
