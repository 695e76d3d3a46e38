// Who is on the test network, the one set of names every test uses: the device, the gateway
// (which is also the DHCP server) and one peer, on 192.168.1.0/24.
#pragma once

#include "tests/support/bytes.h"

namespace testsupport {

inline constexpr MAC DeviceMAC = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};  // the firmware's own
inline constexpr MAC GatewayMAC = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
inline constexpr MAC PeerMAC = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x0A};
inline constexpr MAC BroadcastMAC = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr MAC ZeroMAC = {};

inline constexpr ULONG DeviceIP = IP(192, 168, 1, 2);
inline constexpr ULONG DeviceMask = IP(255, 255, 255, 0);
inline constexpr ULONG GatewayIP = IP(192, 168, 1, 1);
inline constexpr ULONG PeerIP = IP(192, 168, 1, 10);
inline constexpr ULONG LimitedBroadcast = 0xFFFFFFFF;
inline constexpr std::uint16_t PeerPort = 40000;

// The host name the firmware announces, and the xid of its first DHCPDISCOVER: bytes 2 to 5 of
// its MAC address at tick 0, plus one.
inline constexpr const char* DeviceName = "LPC2378";
inline constexpr ULONG FirstXID = 0x1622282D + 1;

}  // namespace testsupport
