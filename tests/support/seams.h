// The seams of the builds without a board (the tests and the benchmark), as far as they share
// them: the receive step of a poll, a console that only records its set-up, and a tick and board
// that do nothing. Defined here once; each build brings its own poll, send, console output and
// HaltLoop, and fills the interface record with FillInterfaceRecord (sys/seams.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sys/seams.h"

namespace testsupport {

// What UART0HardwInit was last asked for, and how often: the console's line settings are the
// operator's terminal's, and nothing else would show them without a board.
struct ConsoleSetUpT {
    unsigned Calls = 0;
    ULONG PeriphClk = 0;
    UCHAR SerialMode = 0;
    ULONG SerialSpeed = 0;
};
extern ConsoleSetUpT ConsoleSetUp;

// Hands the bytes of one received frame to InterfaceProcessFrame in a buffer from
// InterfaceAllocFrameMemory, with Length the frame's size and Index 0, as the EMAC poll does;
// a frame larger than a buffer, or one for which no buffer is free, is dropped. Data is never
// null, not even for an empty frame. Inline, so that the benchmark's poll costs what a MAC's
// poll costs and no call more.
inline void DeliverReceived(const std::uint8_t* Data, std::size_t Size)
{
    if (Size > EthMaxFrameSzie) {
        return;
    }
    PtrOSFrameRecT Buffer = EMACInstanceRec.InterfaceAllocFrameMemory(static_cast<ULONG>(Size));
    if (Buffer == NIL) {
        return;
    }
    Buffer->Length = static_cast<ULONG>(Size);
    Buffer->Index = 0;
    std::memcpy(Buffer->Data, Data, Size);
    EMACInstanceRec.InterfaceProcessFrame(Buffer);
}

}  // namespace testsupport
