// Test stand-ins for the three seams, so that tests drive the whole stack in one process:
// a test interface record (its poll delivers queued frames, its send captures the bytes),
// a console whose bytes a test reads back, and a tick the test steps by hand.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "net/ipservice.h"
#include "util/types.h"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// --- interface record -------------------------------------------------------------------
// The test build's InitPHYLayerInstance fills EMACInstanceRec with the MAC address given, a
// poll that hands at most one queued frame per call to InterfaceProcessFrame (in a buffer from
// InterfaceAllocFrameMemory, Length = frame size, Index = 0, exactly as the EMAC poll does) and a
// send that records Data[0..Length) and returns SendFrame_OK (or SendFrame_DescrOvl when told to).
void ResetInterface();                  // forget queued and captured frames
void InjectFrame(const Bytes& Frame);   // delivered by a later poll, in order
std::size_t PendingInjected();
std::vector<Bytes>& SentFrames();       // every frame sent, oldest first
Bytes TakeSent();                       // removes and returns the oldest sent frame (empty if none)
void FailSends(bool Fail);              // InterfaceSendFrame returns SendFrame_DescrOvl while set

// --- console -----------------------------------------------------------------------------
// Every byte the firmware sends to the console, in order.
std::string TakeConsole();              // returns and clears
const std::string& ConsoleText();

// --- tick ----------------------------------------------------------------------------------
void StepTicks(ULONG Ticks);            // that many timer interrupts (IPTimerTick)

// --- main loop ---------------------------------------------------------------------------
// One pass of the main loop: SysTimerPool, then the IP layer's IPLayerPoolService entry,
// called with that same instance, exactly as the application's loops do.
void RunPass(PtrIPLayerInstanceRecT IPLayer);
void RunPasses(PtrIPLayerInstanceRecT IPLayer, unsigned Count);

// Number of free frame-pool buffers (allocates them all and gives them back; a frame-pool
// allocation resets only the cursors, so this leaves the pool as it was).
unsigned FreePoolBuffers();

// --- frame builders ----------------------------------------------------------------------
// Well-formed frames with correct checksums; addresses as ULONG, first octet most significant.
using MAC = std::array<std::uint8_t, 6>;
Bytes EthHeader(const MAC& Dst, const MAC& Src, std::uint16_t Type);
Bytes ArpFrame(std::uint16_t Operation, const MAC& SenderMAC, ULONG SenderIP, const MAC& TargetMAC,
               ULONG TargetIP, const MAC& EthDst);
// IPv4 datagram (20-byte header, checksum filled) inside an Ethernet frame.
Bytes Ipv4Frame(const MAC& Dst, const MAC& Src, ULONG SrcIP, ULONG DstIP, std::uint8_t Protocol,
                const Bytes& Payload, std::uint16_t Identification = 0x1234, std::uint8_t TTL = 64);
Bytes IcmpEcho(std::uint8_t Type, std::uint8_t Code, std::uint16_t Id, std::uint16_t Seq, const Bytes& Data);
// UDP header and data with the checksum over the pseudo-header (0 when WithChecksum is false).
Bytes UdpSegment(ULONG SrcIP, ULONG DstIP, std::uint16_t SrcPort, std::uint16_t DstPort, const Bytes& Data,
                 bool WithChecksum = true);
Bytes UdpFrame(const MAC& Dst, const MAC& Src, ULONG SrcIP, ULONG DstIP, std::uint16_t SrcPort,
               std::uint16_t DstPort, const Bytes& Data, bool WithChecksum = true);

constexpr ULONG IP(unsigned A, unsigned B, unsigned C, unsigned D) { return (A << 24) | (B << 16) | (C << 8) | D; }

// Standard checksum verification helpers for captured frames.
bool Ipv4HeaderChecksumOk(const Bytes& Frame);
bool UdpChecksumOk(const Bytes& Frame);
bool IcmpChecksumOk(const Bytes& Frame);

}  // namespace testsupport
