// A capture of Ethernet frames in libpcap's file format, each stamped with the time of day it was
// added (or with a time the program gives); a program's evidence of every frame it received and
// sent.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct timeval;

struct pcap;
struct pcap_dumper;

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

private:
    void Write(std::span<const std::uint8_t> Frame, const timeval& Stamp);
    pcap* Handle = nullptr;
    pcap_dumper* File = nullptr;
};

}  // namespace hostlib
