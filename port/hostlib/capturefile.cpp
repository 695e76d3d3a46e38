/*
 * Writes Ethernet frames to a pcap file through libpcap. Open pairs a handle that captures
 * nothing, and only supplies link type and frame limit, with the dumper that writes the file;
 * between calls both are set or both are null. The two ways to add a frame differ only in where
 * the time comes from and meet in Write.
 */
#include "port/hostlib/capturefile.h"

#include <pcap/pcap.h>
#include <sys/time.h>

#include "port/hostlib/tapdevice.h"

namespace hostlib {

bool CaptureFile::Open(const std::string& FileName, std::string& Error)
{
    Close();
    Handle = pcap_open_dead(DLT_EN10MB, static_cast<int>(TapFrameRoom));
    if (Handle == nullptr) {
        Error = "cannot start the capture";
        return false;
    }
    File = pcap_dump_open(Handle, FileName.c_str());
    if (File == nullptr) {
        // The error text belongs to the handle, so the message is built before the handle is
        // closed.
        Error = "cannot write capture file '" + FileName + "': " + pcap_geterr(Handle);
        pcap_close(Handle);
        Handle = nullptr;
        return false;
    }
    return true;
}

void CaptureFile::Add(std::span<const std::uint8_t> Frame)
{
    timeval Now{};
    gettimeofday(&Now, nullptr);
    Write(Frame, Now);
}

void CaptureFile::Add(std::span<const std::uint8_t> Frame, std::uint64_t UnixNanoseconds)
{
    timeval Stamp{};
    Stamp.tv_sec = static_cast<time_t>(UnixNanoseconds / 1000000000ULL);
    // Whole microseconds, the rest cut off: 1700000000123456789 gives 1700000000 s and 123456 us.
    Stamp.tv_usec = static_cast<suseconds_t>(UnixNanoseconds % 1000000000ULL / 1000ULL);
    Write(Frame, Stamp);
}

void CaptureFile::Write(std::span<const std::uint8_t> Frame, const timeval& Stamp)
{
    if (File == nullptr) {
        return;
    }
    pcap_pkthdr Header{};
    Header.ts = Stamp;
    Header.caplen = static_cast<bpf_u_int32>(Frame.size());
    Header.len = static_cast<bpf_u_int32>(Frame.size());
    pcap_dump(reinterpret_cast<u_char*>(File), &Header, Frame.data());
}

void CaptureFile::Flush()
{
    if (File != nullptr) {
        pcap_dump_flush(File);
    }
}

void CaptureFile::Close()
{
    // Nulling both pointers makes a second Close harmless, which Open and the destructor rely on.
    if (File != nullptr) {
        pcap_dump_close(File);
        File = nullptr;
    }
    if (Handle != nullptr) {
        pcap_close(Handle);
        Handle = nullptr;
    }
}

}  // namespace hostlib
