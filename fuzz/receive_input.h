// The input format of fuzz_receive, shared with the seed writer: one byte of flags, then up to
// MaxFrames frames separated by Delimiter.
#pragma once

#include <array>
#include <cstdint>

namespace fuzzinput {

inline constexpr std::array<std::uint8_t, 4> Delimiter{0xDE, 0xAD, 0xBE, 0xEF};
inline constexpr unsigned MaxFrames = 16;

// bit 0: the IPv4 header, UDP and ICMP checksums are made right before a frame is received;
// bit 1: with bit 0, the UDP checksum covers what the UDP length claims, the marked buffer
//        bytes beyond the frame included;
// bit 2: the client is bound (negotiation answered, peer and gateway resolved) first;
// bit 3: a DHCP response time-out passes after each frame.
enum Flag : std::uint8_t { FixSums = 1, StaleSums = 2, BindFirst = 4, TimePasses = 8 };

}  // namespace fuzzinput
