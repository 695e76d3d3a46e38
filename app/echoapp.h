// The application: start-up sequence and main loop, the UDP echo responder on port 20001 and
// the console report of the DHCP result.
#pragma once

#include "drivers/emacdriver.h"
#include "net/dhcpservice.h"
#include "net/ipservice.h"
#include "net/udpservice.h"

inline constexpr USHORT UDPPortNumber = 20001;
inline constexpr USHORT NetBufferSize = 128;
inline constexpr ULONG IRQCallCntLimit = 500;
inline constexpr USHORT EchoDataLimit = 120;

struct UDPExampleInstanceRecT {
    EMACInstanceRecT* EMACLayer;
    IPLayerInstanceRecT* IPLayer;
    PtrUDPLayerInstanceRecT UDPLayer;
    PtrDHCPLayerInstanceRecT DHCPLayer;
    PtrUDPSocketDescriptionRecT UDPSocket;
    volatile USHORT DHCPReady;
    ULONG MachineIPAddress;
    ULONG MachineIPSubnet;
    ULONG MachineGWIPAddress;
};
using PtrUDPExampleInstanceRecT = UDPExampleInstanceRecT*;

extern UCHAR MachineMACAddr[EthMACAddressSize];
extern const UCHAR Hello1[48];
extern const UCHAR Hello2[43];
extern const UCHAR Hello3[40];

void SoftwareInit();
void StartNet(PtrUDPExampleInstanceRecT Instance);
void HelloMessage();
[[noreturn]] void Halt(const UCHAR* Message);
void DHCPNewDataNotify(PtrUDPSocketDescriptionRecT DHCPSocket, ULONG NewIPAddress, ULONG NewNetMask,
                       ULONG NewGWAddress);
void UDPStreamService(PtrUDPSocketDescriptionRecT UDPSocket, ULONG SenderIPAddress, USHORT SenderPortNo,
                      ULONG DestIPAddress, USHORT DestPortNo, void* UDPDataBuffer, USHORT UDPDataSize);

// The work of one Timer1 interrupt: counts IRQCallCounter 0..499. No register is touched.
void Timer1Tick();
ULONG GetIRQCallCounter();

// Provided by each build's board layer: Timer1 and the console pins and buffers on the board.
void HardwareInit();
// The endless wait of Halt. On the board an empty loop; a build without the board may end the
// program here instead.
[[noreturn]] void HaltLoop();
