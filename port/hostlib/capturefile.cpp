#include "port/hostlib/capturefile.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "port/hostlib/tapdevice.h"

namespace hostlib {

namespace {

// libpcap's file format as its own writer lays it out: every field in the byte order of the
// host that wrote it, times in microseconds, Ethernet frames without their check sequence.
constexpr std::uint32_t PcapMagic = 0xA1B2C3D4;
constexpr std::uint16_t PcapVersionMajor = 2, PcapVersionMinor = 4;
constexpr std::uint32_t LinkTypeEthernet = 1;
constexpr std::size_t FileHeaderSize = 24, RecordHeaderSize = 16;
constexpr std::size_t RecordLengthAt = 8;  // caplen within a record header
constexpr std::size_t WriteOutAt = 64 * 1024;

template <class T>
void Append(std::vector<std::uint8_t>& Out, T Value)
{
    const auto* Bytes = reinterpret_cast<const std::uint8_t*>(&Value);
    Out.insert(Out.end(), Bytes, Bytes + sizeof Value);
}

}  // namespace

bool CaptureFile::Open(const std::string& Name, std::string& Error)
{
    Close();
    const int Handle = open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (Handle < 0) {
        Error = "cannot write capture file '" + Name + "': " + std::strerror(errno);
        return false;
    }
    Fd = Handle;
    FileName = Name;
    Committed = 0;
    Records = 0;
    WriteFailed = false;
    Pending.clear();
    Append(Pending, PcapMagic);
    Append(Pending, PcapVersionMajor);
    Append(Pending, PcapVersionMinor);
    Append(Pending, std::int32_t{0});   // time zone: UTC
    Append(Pending, std::uint32_t{0});  // accuracy of the stamps: not stated
    Append(Pending, static_cast<std::uint32_t>(TapFrameRoom));
    Append(Pending, LinkTypeEthernet);
    return true;
}

void CaptureFile::Add(std::span<const std::uint8_t> Frame)
{
    timeval Now{};
    gettimeofday(&Now, nullptr);
    Write(Frame, static_cast<std::uint32_t>(Now.tv_sec), static_cast<std::uint32_t>(Now.tv_usec));
}

void CaptureFile::Add(std::span<const std::uint8_t> Frame, std::uint64_t UnixNanoseconds)
{
    Write(Frame, static_cast<std::uint32_t>(UnixNanoseconds / 1000000000ULL),
          static_cast<std::uint32_t>(UnixNanoseconds % 1000000000ULL / 1000ULL));
}

void CaptureFile::Write(std::span<const std::uint8_t> Frame, std::uint32_t Seconds, std::uint32_t Microseconds)
{
    if (Fd < 0) {
        return;
    }
    if (Pending.size() + RecordHeaderSize + Frame.size() > WriteOutAt) {
        WriteOut();
        if (Fd < 0) {
            return;
        }
    }
    const auto Length = static_cast<std::uint32_t>(Frame.size());
    Append(Pending, Seconds);
    Append(Pending, Microseconds);
    Append(Pending, Length);  // captured
    Append(Pending, Length);  // on the wire
    Pending.insert(Pending.end(), Frame.begin(), Frame.end());
}

// Pending holds whole records (the file header first while the file is empty). After a write
// that took only part of them, the file is cut back to the end of the last record it holds
// whole; a failure ends the capture.
void CaptureFile::WriteOut()
{
    std::size_t Done = 0;
    int Code = 0;
    while (Done < Pending.size()) {
        const ssize_t Got = write(Fd, Pending.data() + Done, Pending.size() - Done);
        if (Got < 0 && errno == EINTR) {
            continue;
        }
        if (Got <= 0) {
            Code = Got < 0 ? errno : ENOSPC;
            break;
        }
        Done += static_cast<std::size_t>(Got);
    }
    // The file header is a boundary, and so is the end of every record after it.
    const bool HeaderPending = Committed == 0;
    std::size_t Whole = 0;
    std::uint64_t WholeRecords = 0;
    if (!HeaderPending || Done >= FileHeaderSize) {
        Whole = HeaderPending ? FileHeaderSize : 0;
        while (Whole + RecordHeaderSize <= Pending.size()) {
            std::uint32_t Length;
            std::memcpy(&Length, Pending.data() + Whole + RecordLengthAt, sizeof Length);
            const std::size_t Next = Whole + RecordHeaderSize + Length;
            if (Next > Done) {
                break;
            }
            Whole = Next;
            ++WholeRecords;
        }
    }
    Committed += Whole;
    Records += WholeRecords;
    Pending.clear();
    if (Code == 0) {
        return;
    }
    // Not every file can be cut (a device cannot); one that cannot took nothing beyond the
    // records written whole.
    if (Whole < Done) {
        [[maybe_unused]] const int Ignored = ftruncate(Fd, static_cast<off_t>(Committed));
    }
    close(Fd);
    Fd = -1;
    WriteFailed = true;
    const std::string Line = std::string(program_invocation_short_name) + ": cannot write capture file '" + FileName +
                             "': " + std::strerror(Code) + "; the capture stops after " + std::to_string(Records) +
                             " whole frames\n";
    [[maybe_unused]] const ssize_t Ignored = write(STDERR_FILENO, Line.data(), Line.size());
}

void CaptureFile::Flush()
{
    if (Fd >= 0 && !Pending.empty()) {
        WriteOut();
    }
}

void CaptureFile::Close()
{
    Flush();
    if (Fd >= 0) {
        close(Fd);
        Fd = -1;
    }
}

}  // namespace hostlib
