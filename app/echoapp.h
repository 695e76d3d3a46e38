// The application: start-up sequence and main loop, the UDP echo responder on port 20001 and
// the console report of the DHCP result.
#pragma once

#include "net/dhcpservice.h"
#include "net/ipservice.h"
#include "net/udpservice.h"
#include "sys/seams.h"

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
    // DHCPNewDataNotify stores the three addresses below before setting this to 1, which ends the
    // wait in StartNet.
    volatile USHORT DHCPReady;
    ULONG MachineIPAddress;
    ULONG MachineIPSubnet;
    ULONG MachineGWIPAddress;
};
using PtrUDPExampleInstanceRecT = UDPExampleInstanceRecT*;

// The bounds count the terminating zero, and a static_assert beside the definitions rejects spare
// bytes, so text and bound change together.
extern const UCHAR Hello1[48];
extern const UCHAR Hello2[43];
extern const UCHAR Hello3[40];

void SoftwareInit();
// Returns only after DHCP has granted an address. Instance must be the record DHCPNewDataNotify
// writes to, or the wait never ends.
void StartNet(PtrUDPExampleInstanceRecT Instance);
void HelloMessage();
[[noreturn]] void Halt(const UCHAR* Message);
void DHCPNewDataNotify(PtrUDPSocketDescriptionRecT DHCPSocket, ULONG NewIPAddress, ULONG NewNetMask,
                       ULONG NewGWAddress);
// The console report comes first, even for a sender that gets no reply. 200 bytes without a zero
// are answered with 6 + 120 = 126.
void UDPStreamService(PtrUDPSocketDescriptionRecT UDPSocket, ULONG SenderIPAddress, USHORT SenderPortNo,
                      ULONG DestIPAddress, USHORT DestPortNo, void* UDPDataBuffer, USHORT UDPDataSize);

// Timer1Tick (sys/seams.h) counts IRQCallCounter 0..499.
ULONG GetIRQCallCounter();
