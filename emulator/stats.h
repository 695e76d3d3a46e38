// The figures --stats prints at exit: instructions and virtual time, how close to real time and
// how fast the emulation ran, the deepest stack each processor mode used, and the instructions,
// cycles and microseconds from a frame's arrival in the receive ring to the moment the board
// hands its reply to the EMAC (transmit produce), by kind of frame.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "emulator/machine.h"

namespace emu {

class ElfImage;

enum class FrameKind : std::uint8_t { Arp, IcmpEcho, UdpEcho, Dhcp };
inline constexpr std::size_t FrameKinds = 4;

// A received frame that asks for a reply, or a sent frame that is one: its kind and what ties
// the two together (addresses, ports, identifiers, transaction).
struct FrameKey {
    FrameKind Kind;
    std::tuple<u32, u32, u32, u32> Tie;
    bool operator<(const FrameKey& Other) const { return std::tie(Kind, Tie) < std::tie(Other.Kind, Other.Tie); }
};
std::optional<FrameKey> RequestKey(const FrameBytes& Frame);
std::optional<FrameKey> ReplyKey(const FrameBytes& Frame);

class Statistics {
public:
    // The stack region of each mode from the image's symbols (Stack_Top and the start-up code's
    // per-mode sizes); false when the image does not have them, or when a stack would not lie
    // whole and word-aligned in the RAM (the report then says so in one line). The regions are
    // painted with a pattern before reset (the start-up code leaves the stacks as the RAM powers
    // up); the report takes each mode's deepest use from the lowest word no longer holding its
    // pattern.
    bool UseStackLayout(const ElfImage& Image);
    void PaintStacks(std::uint8_t* Ram) const;

    void FrameArrived(const FrameBytes& Frame, const Machine& M);
    void FrameSent(const FrameBytes& Frame, const Machine& M);

    // WallSeconds: time the board ran (halts in the debugger left out); BusySeconds: of that,
    // the time spent emulating (the rest was waiting for wall time to catch up).
    std::string Report(Machine& M, double WallSeconds, double BusySeconds) const;

private:
    struct ModeStack {
        Mode Which;
        u32 Top = 0;   // stack pointer the start-up code gives the mode
        u32 Size = 0;  // bytes the start-up code reserves for it
    };
    std::vector<ModeStack> Stacks;
    std::string StacksLeftOut;  // why the stack figures are left out, when the layout is unusable
    struct Moment {
        u64 Instructions, Cycles, Nanoseconds;
    };
    std::map<FrameKey, std::vector<Moment>> Waiting;
    std::array<std::vector<Moment>, FrameKinds> Latencies;
    std::size_t WaitingCount = 0;
};

}  // namespace emu
