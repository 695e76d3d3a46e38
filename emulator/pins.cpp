/*
 * Turns pin arguments into checked levels, holds those levels at the board's inputs and prints pin
 * changes. Text becomes a PinLevel only when port, bit and level all pass, and ConnectPins applies
 * such values with no range check of its own. The trace handler it installs keeps a reference to
 * the machine, so the machine must outlive it.
 */
#include "emulator/pins.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "emulator/machine.h"

namespace emu {

namespace {

// Decimal digits only, at most two of them.
std::optional<unsigned> SmallNumber(std::string_view Text)
{
    unsigned Value = 0;
    if (Text.empty() || Text.size() > 2 || Text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // Two digits cannot overflow, so the result needs no check; "07" gives 7.
    std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return Value;
}

}  // namespace

std::optional<PinLevel> ParsePinLevel(std::string_view Text)
{
    const std::size_t Point = Text.find('.');
    const std::size_t Equals = Text.find('=');
    if (!Text.starts_with('P') || Point == std::string_view::npos || Equals == std::string_view::npos ||
        Equals < Point) {
        return std::nullopt;
    }
    // The point comes before the equals sign here, so neither length wraps: "P2.10=0" splits into
    // "2", "10" and "0".
    const auto Port = SmallNumber(Text.substr(1, Point - 1));
    const auto Bit = SmallNumber(Text.substr(Point + 1, Equals - Point - 1));
    const std::string_view Level = Text.substr(Equals + 1);
    if (!Port || *Port >= model::GpioModel::Ports || !Bit || *Bit >= 32 || (Level != "0" && Level != "1")) {
        return std::nullopt;
    }
    return PinLevel{*Port, *Bit, Level == "1"};
}

std::string GpioTraceLine(std::uint64_t Nanoseconds, unsigned Port, unsigned Bit, bool High)
{
    char Line[64];
    std::snprintf(Line, sizeof Line, "gpio %" PRIu64 ".%09" PRIu64 " P%u.%u %d\n", Nanoseconds / 1000000000U,
                  Nanoseconds % 1000000000U, Port, Bit, High ? 1 : 0);
    return Line;
}

void ConnectPins(Machine& M, const std::vector<PinLevel>& Inputs, bool Trace)
{
    for (const PinLevel& Pin : Inputs) {
        M.Board().Gpio.SetInput(Pin.Port, Pin.Bit, Pin.High);
    }
    if (Trace) {
        M.Board().Gpio.OnPinChange = [&M](unsigned Port, unsigned Bit, bool High) {
            std::fputs(GpioTraceLine(M.VirtualNanoseconds(), Port, Bit, High).c_str(), stderr);
        };
    }
}

}  // namespace emu
