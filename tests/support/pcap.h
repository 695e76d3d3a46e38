// A failed test's frames as a capture file that Wireshark and tshark read, as the end-to-end
// runs keep theirs.
#pragma once

#include <string>
#include <vector>

#include "tests/support/testif.h"

namespace testsupport {

// Writes the frames as a libpcap file (link type Ethernet), each stamped with its tick count
// at the stack's tick period, so that the capture runs on the stack's own time. False when the
// file cannot be written.
bool WritePcap(const std::string& Path, const std::vector<LoggedFrameT>& Frames);

}  // namespace testsupport
