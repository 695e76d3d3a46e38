// The rules every frame the device sends must keep, and the fix-ups with which a careful sender
// carries a changed frame past the receiver's checksums. They know the wire formats only, not
// the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/frames.h"

namespace testsupport {

// Every free pool buffer is filled with this byte before a frame arrives, so that a byte the
// stack takes from beyond the received frame, or from a buffer it never wrote, is recognisable.
inline constexpr std::uint8_t Marker = 0xA5;
inline constexpr std::size_t StaleRun = 8;

inline constexpr std::size_t IPStart = 14;
inline constexpr std::size_t L4Start = IPStart + 20;

// What a careful sender fixes up after changing a frame, so that the change reaches the checks
// behind the headers: the IPv4 header, UDP and ICMP checksums. The UDP checksum covers what the
// UDP length field claims; where the claim reaches beyond the frame, the bytes there are taken
// as the marker the buffer holds when Stale is set: stale bytes are no secret to a sender who
// put them there with an earlier frame.
void FixChecksums(Bytes& Frame, bool Stale = false);

// The longest run of marker bytes in Data.
std::size_t LongestMarkerRun(const Bytes& Data);

// What is wrong with one frame the stack sent, or empty when nothing is: its size, a stale run,
// a short ARP packet, an IPv4 datagram with a bad header, checksum or a length other than the
// frame's (the send's zero padding up to EthMinFrameSize aside). InjectedRun is the longest run of marker bytes the
// received frames themselves carried.
std::string SentFrameFault(const Bytes& Frame, std::size_t InjectedRun);

}  // namespace testsupport
