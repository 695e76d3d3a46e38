// A capture of Ethernet frames in libpcap's file format, each stamped with the time of day it was
// added (or with a time the program gives); a program's evidence of every frame it received and
// sent. Records collect in a buffer of whole records that goes out at Flush, when it fills and
// at Close. A write that fails (a full disk, a device that takes nothing) is said once on
// standard error; the file is cut back to its last whole record and nothing more is captured,
// so that a reader still sees a sound file, and the program ends with a failure status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hostlib {

class CaptureFile {
public:
    CaptureFile() = default;
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    ~CaptureFile() { Close(); }

    // Starts FileName afresh (a capture open before is completed first). False with a one-line
    // reason.
    bool Open(const std::string& FileName, std::string& Error);
    // Nothing while no capture is open.
    void Add(std::span<const std::uint8_t> Frame);
    // Stamped with the given time, in nanoseconds since the epoch.
    void Add(std::span<const std::uint8_t> Frame, std::uint64_t UnixNanoseconds);
    void Flush();
    // Completes the file; a reader sees every frame added.
    void Close();
    // Whether a write failed since the capture was opened (said on standard error when it did).
    bool Failed() const { return WriteFailed; }

private:
    void Write(std::span<const std::uint8_t> Frame, std::uint32_t Seconds, std::uint32_t Microseconds);
    void WriteOut();
    int Fd = -1;
    std::string FileName;
    std::vector<std::uint8_t> Pending;  // whole records (the file header first), not yet written
    std::uint64_t Committed = 0;       // bytes in the file, all of them whole records
    std::uint64_t Records = 0;         // records in the file
    bool WriteFailed = false;
};

}  // namespace hostlib
