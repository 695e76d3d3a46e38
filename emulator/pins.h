// The board's GPIO pins from the command line: the levels held at inputs (`--pin P2.10=0`) and
// the trace of every output change with the board's time (`--gpio-trace`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

class Machine;

struct PinLevel {
    unsigned Port;  // 0 to 4
    unsigned Bit;   // 0 to 31
    bool High;
    bool operator==(const PinLevel&) const = default;
};

// "P<port>.<bit>=<0|1>", plain decimals; none when it is not one.
std::optional<PinLevel> ParsePinLevel(std::string_view Text);

// One line of the trace: the virtual time in seconds to the nanosecond, the pin, its new level,
// as "gpio 0.052000125 P2.0 1".
std::string GpioTraceLine(std::uint64_t Nanoseconds, unsigned Port, unsigned Bit, bool High);

// The levels held at the inputs, and with Trace every pin change on standard error.
void ConnectPins(Machine& M, const std::vector<PinLevel>& Inputs, bool Trace);

}  // namespace emu
