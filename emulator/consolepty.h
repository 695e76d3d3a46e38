// UART0's far end: standard output as the default console, or a pseudo-terminal that the tools
// serving a real board's serial port (a programmer, a terminal program) open as they would open
// /dev/ttyUSB0. The emulator holds the terminal's far side open itself, raw: nothing it sends is
// echoed back, a client that closes does not end the line, and with no client attached what the
// board sends waits in the console's bounded buffer (and the terminal's own) without any spin.
// What a client types arrives here; the caller paces it into the receiver at the line's speed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "port/hostlib/consoleoutput.h"

namespace emu {

class ConsoleLine {
public:
    ConsoleLine() = default;
    ~ConsoleLine();
    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    // Standard output; input from standard input only where Input is set (the boot loader's
    // ISP dialogue), so that a firmware run reads nothing it did not before.
    void UseStandard(bool Input);
    // A new pseudo-terminal; its path in Path(). False with a one-line reason.
    bool OpenPty(std::string& Error);
    bool IsPty() const { return Master >= 0; }
    const std::string& Path() const { return Name; }

    // The descriptor to wait on for input, -1 when there is none (or it has ended).
    int InputDescriptor() const { return Input; }
    // Reads what has arrived into the queue of received bytes; never waits.
    void ReadInput();
    // The bytes received and not yet taken, each due at the line's pace.
    std::deque<std::uint8_t> Received;

    // Never waits for the reader.
    void Put(std::string_view Bytes);
    hostlib::ConsoleOutput& Output() { return *Out; }

    // The speed the far side's terminal is set to (a client's tcsetattr), 0 when it has none of
    // the usual ones: the rate the boot loader's auto-baud finds.
    unsigned FarSideBaud() const;

private:
    int Master = -1;
    int Slave = -1;
    int Input = -1;
    std::string Name;
    std::unique_ptr<hostlib::ConsoleOutput> Out;
};

// The time one frame of Bits bits takes at Baud, in nanoseconds.
constexpr std::uint64_t ByteNanoseconds(unsigned Baud, unsigned Bits = 10)
{
    return Baud == 0 ? 0 : std::uint64_t{Bits} * 1000000000ULL / Baud;
}

}  // namespace emu
