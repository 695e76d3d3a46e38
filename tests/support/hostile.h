// Hostile frames through the stack and the rules every main-loop pass must keep whatever the
// frame held: the frame pool comes back whole, every frame sent carries valid checksums, and no
// stale buffer byte reaches the wire or the console. Shared by the hostile-frame test and the
// fuzz harness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/stack.h"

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

// Fills every free pool buffer with the marker. The pool hands buffers out lowest free first and
// resets only their cursors, so the next frame received or built lands in marked bytes.
void PoisonPool();

// What is wrong with one frame the stack sent, or empty when nothing is; InjectedRun is the
// longest run of marker bytes the received frame itself carried.
std::string SentFrameFault(const Bytes& Frame, std::size_t InjectedRun);

// Checks everything sent and printed since the last check, and that the pool is whole once
// the pending-send queue has given its copies back. Empty when every rule held. Every frame
// checked is appended to Sent when given.
std::string CheckPass(const StackT& S, const Bytes& Injected, std::vector<Bytes>* Sent = nullptr);

// One hostile frame through one pass, with the pool marked first. Empty when every rule held.
std::string ReceiveHostile(const StackT& S, const Bytes& Frame, std::vector<Bytes>* Sent = nullptr);

// The peer and the gateway announce themselves, so that replies to them leave at once.
void LearnPeerAndGateway(const StackT& S);

}  // namespace testsupport
