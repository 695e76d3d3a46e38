// A failed test's frames, or a failed fuzz life's, as a capture file that Wireshark and tshark
// read, as the end-to-end runs keep theirs.
#pragma once

#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace testsupport {

// A frame that crossed the interface and the tick count at which it crossed.
struct LoggedFrameT {
    bool Received;  // true: the poll delivered it to the device; false: the device sent it
    ULONG Tick;
    Bytes Data;
};

// Writes the frames as a libpcap file (link type Ethernet), each stamped with its tick count
// at the stack's tick period, so that the capture runs on the stack's own time. False when the
// file cannot be written.
bool WritePcap(const std::string& Path, const std::vector<LoggedFrameT>& Frames);

}  // namespace testsupport
