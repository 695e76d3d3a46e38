// The benchmark harness and the stacks it drives. One harness (frames, reply checks, the pass
// loop) is linked with one adapter per stack; the adapter brings the stack to the same state
// (address 192.168.1.2/24, gateway 192.168.1.1, the peer 192.168.1.10 resolved, an echo service
// on UDP port 20001, a second socket on port 68) and provides the functions callgrind collects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/identity.h"

namespace bench {

// Who is on the network: the tests' own device, gateway (also the DHCP server) and peer.
using testsupport::DeviceIP;
using testsupport::DeviceMAC;
using testsupport::DeviceMask;
using testsupport::GatewayIP;
using testsupport::PeerIP;
using testsupport::PeerMAC;
using testsupport::PeerPort;
inline constexpr std::uint16_t EchoPort = 20001;
inline constexpr std::size_t EchoDataLimit = 120;
inline constexpr std::size_t MaxFrame = 1536;

// --- provided by the harness to the adapters ----------------------------------------------

// The link: copies one frame (or, called repeatedly, the parts of one frame) into the transmit
// buffer, as a MAC copies it into its transmit ring. EndFrame closes the frame.
void TransmitPart(const void* Data, std::size_t Size);
void EndFrame();
inline void Transmit(const void* Data, std::size_t Size)
{
    TransmitPart(Data, Size);
    EndFrame();
}

// The frame waiting for the next receive poll, or null. The adapter's poll takes it (and sets
// the pointer to null), copying it into a buffer of the stack, as a MAC's receive poll does.
struct PendingFrame {
    const std::uint8_t* Data;
    std::size_t Size;
};
extern PendingFrame Pending;

// The console of the stack under test, when it has one (this stack prints its echo report):
// each byte stored once into a ring, about what a UART driver's output ring costs.
inline std::uint8_t ConsoleRing[16384];
inline std::size_t ConsoleHead = 0;
inline void ConsoleByte(std::uint8_t Byte) { ConsoleRing[ConsoleHead++ % sizeof ConsoleRing] = Byte; }
// A zero-terminated text, as a driver queues a string: the ring's index held in a register.
inline void ConsoleText(const std::uint8_t* Text)
{
    std::size_t Head = ConsoleHead;
    for (; *Text != 0; ++Text) {
        ConsoleRing[Head++ % sizeof ConsoleRing] = *Text;
    }
    ConsoleHead = Head;
}

// Runs Pass until the stack has sent a frame or MaxPasses passes are over; for the set-up
// (DHCP, ARP) before anything is counted. Returns the frame sent (null when none).
struct Frame {
    const std::uint8_t* Data;
    std::size_t Size;
};
Frame DeliverAndRun(const std::uint8_t* Data, std::size_t Size, int MaxPasses = 4);
// The frame sent last since then (null when none).
Frame LastSent();

// A DHCP server's offer or acknowledgement for the DHCPDISCOVER or DHCPREQUEST Request:
// 192.168.1.2/24 with gateway and server 192.168.1.1, a lease of an hour.
std::size_t DhcpReplyTo(const Frame& Request, std::uint8_t Type, std::uint8_t* Out);

// An ARP reply of the peer to the device, so that the stack learns the peer's address.
std::size_t PeerArpReply(std::uint8_t* Out);

// --- provided by each adapter -------------------------------------------------------------

// Brings the stack up into the state above. Frames it sends on the way are not counted.
void Setup();
// Name of the stack in the table.
const char* StackName();

}  // namespace bench

// The functions callgrind collects (plain names for --toggle-collect). BenchPass is one pass of
// the stack's main loop: the receive poll (taking bench::Pending, if any) and the timers.
extern "C" void BenchPass();
// Both return the checksum field as its two bytes read in network order.
extern "C" std::uint16_t BenchChecksumIP(const void* Data, std::size_t Size);
// The UDP form: pseudo-header of Source, Destination, protocol 17 and Size, then Data.
extern "C" std::uint16_t BenchChecksumUDP(std::uint32_t Source, std::uint32_t Destination, const void* Data,
                                          std::size_t Size);
