// The application: start-up sequence, the wait for DHCP, the service loop, the UDP echo
// responder on port 20001 and the console report of the addresses DHCP has granted.
#include "app/echoapp.h"

#include <cstddef>

#include "console/trace.h"
#include "sys/seams.h"
#include "sys/systime.h"
#include "util/strings.h"

UCHAR MachineMACAddr[EthMACAddressSize] = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};

constexpr UCHAR Hello1[48] = "\r\nHello: serwer UDP z konfiguracja poprzez DHCP";
constexpr UCHAR Hello2[43] = "\r\nTo co wiadomo, to jedynie moj adres MAC=";
constexpr UCHAR Hello3[40] = "\r\nOczekiwanie na przydzial adresow...\r\n";

namespace {

// Each greeting array is exactly its text and the terminating zero.
template <std::size_t N>
constexpr bool ExactText(const UCHAR (&Text)[N])
{
    return N >= 2 && Text[N - 1] == 0 && Text[N - 2] != 0;
}
static_assert(ExactText(Hello1) && ExactText(Hello2) && ExactText(Hello3));

constexpr UCHAR Error1[] = "\r\nProblem z tworzeniem gniazdka\r\n";
constexpr UCHAR Error2[] = "\r\nProblem z nadaniem numeru gniazdku\r\n";
static_assert(sizeof(Error1) == 34 && sizeof(Error2) == 39);

// The title and the first line's label go out together.
constexpr UCHAR DHCPMessage12[] = "\r\nParametry przydzielone przez DHCP:\r\nAdres IP=";
constexpr UCHAR DHCPMessage3[] = "\r\nMaska podsieci=";
constexpr UCHAR DHCPMessage4[] = "\r\nAdres bramy domyslnej=";
constexpr UCHAR DHCPMessage5[] = "\r\n************************\r\n";

constexpr UCHAR EchoMessage1[] = "\r\nPrzyszedl pakiet UDP od IP=";
constexpr UCHAR EchoMessage2[] = ", port=";
constexpr UCHAR EchoMessage3[] = " odeslano te echo.\r\n";
// At an even address, so that it is copied two bytes at a time.
alignas(2) constexpr UCHAR EchoPrefix[] = "Echo: ";
constexpr USHORT EchoPrefixSize = sizeof(EchoPrefix) - 1;

constexpr UCHAR DeviceIdentifier[] = "LPC2378";

// The console: 12 MHz peripheral clock, 8 data bits, no parity, 1 stop bit, 9600 bit/s.
constexpr ULONG ConsolePeriphClk = 12000000;
constexpr UCHAR ConsoleSerialMode = 3;
constexpr ULONG ConsoleSerialSpeed = 9600;

constexpr ULONG AnyHostBroadcast = 0xFFFFFFFF;

UDPExampleInstanceRecT UDPDemoInstance;

// Written by the Timer1 interrupt.
volatile ULONG IRQCallCounter;

// A sender an echo must not go back to: no host has the address 0.0.0.0 or a broadcast
// address, and a peer on the echo port is another echo responder, which would answer the
// reply in turn for ever.
bool EchoSenderRefused(PtrUDPSocketDescriptionRecT UDPSocket, ULONG SenderIPAddress, USHORT SenderPortNo)
{
    if (SenderPortNo == UDPPortNumber || SenderIPAddress == 0 || SenderIPAddress == AnyHostBroadcast) {
        return true;
    }
    const PtrIPLayerInstanceRecT IPLayer = GetIPInstanceFromUDPInstance(GetUDPInstance(UDPSocket));
    const ULONG NetMask = IPLayer->MyLocalNetMask;
    const ULONG HostMask = ~NetMask;
    // Subnets of one or two addresses (/31, /32) have no broadcast address.
    if (NetMask == 0 || HostMask <= 1) {
        return false;
    }
    return SenderIPAddress == ((IPLayer->MyLocalIPAddress & NetMask) | HostMask);
}

}  // namespace

int main()
{
    SysInit();
    InitSysTime();
    HardwareInit();
    SoftwareInit();
    UART0HardwInit(ConsolePeriphClk, ConsoleSerialMode, ConsoleSerialSpeed);
    HelloMessage();
    StartNet(&UDPDemoInstance);

    UDPDemoInstance.UDPSocket = CreateUDPSocket(UDPDemoInstance.UDPLayer);
    if (UDPDemoInstance.UDPSocket == NIL) {
        Halt(Error1);
    }
    const USHORT BindStatus = BindUDPSocket(UDPDemoInstance.UDPSocket, UDPPortNumber);
    if (BindStatus != UDP_BindPortOK) {
        Halt(Error2);
    }
    SetUDPListen(UDPDemoInstance.UDPSocket, UDPStreamService);

    // The IP layer is entered through its service table, so the table decides what a pass does.
    for (;;) {
        SysTimerPool();
        UDPDemoInstance.IPLayer->IPLayerPoolService(UDPDemoInstance.IPLayer);
    }
}

void SoftwareInit()
{
    IRQCallCounter = 0;
    UDPDemoInstance.EMACLayer = NIL;
    UDPDemoInstance.IPLayer = NIL;
    UDPDemoInstance.UDPLayer = NIL;
    UDPDemoInstance.DHCPLayer = NIL;
    UDPDemoInstance.UDPSocket = NIL;
    UDPDemoInstance.DHCPReady = 0;
    UDPDemoInstance.MachineIPAddress = 0;
    UDPDemoInstance.MachineIPSubnet = 0;
    UDPDemoInstance.MachineGWIPAddress = 0;
}

void HelloMessage()
{
    UART0SendString(Hello1);
    UART0SendString(Hello2);
    TraceMAC(MachineMACAddr);
    UART0SendString(Hello3);
}

void StartNet(PtrUDPExampleInstanceRecT Instance)
{
    Instance->EMACLayer = InitPHYLayerInstance(MachineMACAddr, Mode_AutoNeg);
    Instance->IPLayer = InitIPLayerInstance(Instance->EMACLayer, 0, 0);
    Instance->UDPLayer = StandardAddUDPInstance(Instance->IPLayer);
    Instance->DHCPLayer = AllocateDHCPClientInstance(Instance->UDPLayer, DeviceIdentifier);
    StartDHCPService(Instance->DHCPLayer, DHCPNewDataNotify);
    Instance->DHCPReady = 0;
    // DHCPReady is set by DHCPNewDataNotify from inside a pass below.
    while (Instance->DHCPReady == 0) {
        SysTimerPool();
        Instance->IPLayer->IPLayerPoolService(Instance->IPLayer);
    }
}

void Halt(const UCHAR* Message)
{
    UART0SendString(Message);
    HaltLoop();
}

void DHCPNewDataNotify(PtrUDPSocketDescriptionRecT, ULONG NewIPAddress, ULONG NewNetMask, ULONG NewGWAddress)
{
    UCHAR Str[32];

    UDPDemoInstance.MachineIPAddress = NewIPAddress;
    UDPDemoInstance.MachineIPSubnet = NewNetMask;
    UDPDemoInstance.MachineGWIPAddress = NewGWAddress;
    UDPDemoInstance.DHCPReady = 1;

    UART0SendString(DHCPMessage12);
    IPToString(Str, UDPDemoInstance.MachineIPAddress);
    UART0SendString(Str);
    UART0SendString(DHCPMessage3);
    IPToString(Str, UDPDemoInstance.MachineIPSubnet);
    UART0SendString(Str);
    UART0SendString(DHCPMessage4);
    IPToString(Str, UDPDemoInstance.MachineGWIPAddress);
    UART0SendString(Str);
    UART0SendString(DHCPMessage5);
}

void UDPStreamService(PtrUDPSocketDescriptionRecT UDPSocket, ULONG SenderIPAddress, USHORT SenderPortNo, ULONG,
                      USHORT, void* UDPDataBuffer, USHORT UDPDataSize)
{
    UCHAR Buffer[NetBufferSize];

    UART0SendString(EchoMessage1);
    IPToString(Buffer, SenderIPAddress);
    UART0SendString(Buffer);
    UART0SendString(EchoMessage2);
    DecimalToStr(Buffer, SenderPortNo);
    UART0SendString(Buffer);
    UART0SendString(EchoMessage3);

    if (EchoSenderRefused(UDPSocket, SenderIPAddress, SenderPortNo)) {
        return;
    }

    // The reply is the prefix, then at most EchoDataLimit bytes of the data, which end at its
    // first zero byte: the data is measured here and copied once, straight into the reply frame.
    const USHORT EndLoop = UDPDataSize < EchoDataLimit ? UDPDataSize : EchoDataLimit;
    const USHORT Echoed = BoundedStrLen(static_cast<const UCHAR*>(UDPDataBuffer), EndLoop);
    UDPSendPrefixedData(UDPSocket, SenderIPAddress, SenderPortNo, EchoPrefix, EchoPrefixSize, UDPDataBuffer, Echoed);
}

void Timer1Tick()
{
    ULONG Count = IRQCallCounter + 1;
    if (Count >= IRQCallCntLimit) {
        Count = 0;
    }
    IRQCallCounter = Count;
}

ULONG GetIRQCallCounter() { return IRQCallCounter; }
