// Hostile frames through the stack and the rules every main-loop pass must keep whatever the
// frame held: the frame pool comes back whole, every frame sent keeps the wire rules (valid
// checksums, ends with its packet), and no stale buffer byte reaches the wire or the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/stack.h"
#include "tests/support/wirerules.h"

namespace testsupport {

// Fills every free pool buffer with the marker. The pool hands buffers out lowest free first and
// resets only their cursors, so the next frame received or built lands in marked bytes.
void PoisonPool();

// Checks everything sent and printed since the last check, and that the pool is whole once
// the pending-send queue has given its copies back. Empty when every rule held. Every frame
// checked is appended to Sent when given.
std::string CheckPass(const StackT& S, const Bytes& Injected, std::vector<Bytes>* Sent = nullptr);

// One hostile frame through one pass, with the pool marked first. Empty when every rule held.
std::string ReceiveHostile(const StackT& S, const Bytes& Frame, std::vector<Bytes>* Sent = nullptr);

// The peer and the gateway announce themselves, so that replies to them leave at once.
void LearnPeerAndGateway(const StackT& S);

}  // namespace testsupport
