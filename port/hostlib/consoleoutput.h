// The console of the host programs and of the board emulator: standard output that never holds
// the device up. On the chip the UART's reader cannot stop the network; here the reader is a
// terminal, a pipe or a file, and a reader that stops reading (a pager on hold, a full pipe, a
// terminal paused with Ctrl-S) would block every write. So bytes go into a buffer of
// ConsoleRoom bytes and a thread of their own writes them out: only that thread ever waits on
// the reader. A reader that keeps up gets every byte, in order, unchanged. Behind one that
// stops, the buffer keeps the first ConsoleRoom bytes it has not taken; what finds no room is
// counted as lost, and said once on standard error. A reader that is gone (a pipe closed by
// `head`) is said once too, and the console's output is dropped from then on. The descriptor's
// own mode is left as it is: a terminal shared with the shell stays blocking.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace hostlib {

inline constexpr std::size_t ConsoleRoom = std::size_t{1} << 20;

class ConsoleOutput {
public:
    // Starts the writer on Descriptor, which stays the caller's to keep open.
    explicit ConsoleOutput(int Descriptor);
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;
    // Lets the writer go; a write it has under way finishes on its own, the rest is dropped.
    ~ConsoleOutput();

    // Never waits for the reader.
    void Put(std::span<const std::uint8_t> Bytes);
    // Wakes the writer for what is buffered, without waiting for it to go out.
    void Flush();
    // Waits until every byte put has gone out, for as long as the reader keeps taking bytes
    // (ten times Patience at most): once none has moved for Patience, what is left counts as
    // lost, and the count of bytes lost is said. True when nothing was left.
    bool Drain(std::chrono::milliseconds Patience);
    // Bytes that found no room, or were left over by Drain.
    std::uint64_t Lost() const;
    // Whether the reader has gone.
    bool Closed() const;

private:
    struct Shared;
    // The writer's thread; it keeps the state alive for as long as it runs.
    static void WriteOut(std::shared_ptr<Shared> Owned);
    std::shared_ptr<Shared> State;
};

// Opens each of descriptors 0, 1 and 2 that is closed onto /dev/null, so that no file or device
// the program opens later takes its place (a TAP device as standard output would put the
// console on the wire). The first thing a program does.
void OpenClosedStandardDescriptors();

}  // namespace hostlib
