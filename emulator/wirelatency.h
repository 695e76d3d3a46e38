// A frame's round trip through the board as the wire sees it, for --stats: for each request the
// board answers (the kinds of Statistics), the board's own time from the frame entering its wire
// to the reply leaving it, which is what the board's capture shows, and the wall-clock time from
// the frame read from the TAP device to the reply written to it, which is what a peer sees less
// its own kernel's part.
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "emulator/stats.h"

namespace emu {

class WireLatency {
public:
    void Received(const FrameBytes& Frame, u64 BoardNs, u64 WallNs);
    void Sent(const FrameBytes& Frame, u64 BoardNs, u64 WallNs);
    // Empty when no request was answered.
    std::string Report() const;

private:
    std::map<FrameKey, std::vector<std::pair<u64, u64>>> Waiting;
    std::size_t WaitingCount = 0;
    std::array<std::vector<u64>, FrameKinds> Board;
    std::array<std::vector<u64>, FrameKinds> Wall;
};

}  // namespace emu
