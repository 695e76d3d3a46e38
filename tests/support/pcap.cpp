// The libpcap file format: a global header, then a record header and the bytes of each frame,
// every field little-endian (the magic number tells readers the byte order).
#include "tests/support/pcap.h"

#include <cstdint>
#include <fstream>

#include "sys/systime.h"

namespace testsupport {

namespace {

void Put(std::string& Out, std::uint64_t Value, unsigned Bytes)
{
    for (unsigned i = 0; i < Bytes; ++i) {
        Out.push_back(static_cast<char>((Value >> (8 * i)) & 0xFF));
    }
}

constexpr std::uint32_t PcapMagic = 0xA1B2C3D4;  // microsecond time stamps
constexpr std::uint32_t LinkTypeEthernet = 1;
constexpr std::uint32_t SnapLength = 65535;

}  // namespace

bool WritePcap(const std::string& Path, const std::vector<LoggedFrameT>& Frames)
{
    std::string Out;
    Put(Out, PcapMagic, 4);
    Put(Out, 2, 2);  // format 2.4
    Put(Out, 4, 2);
    Put(Out, 0, 4);  // time zone, accuracy
    Put(Out, 0, 4);
    Put(Out, SnapLength, 4);
    Put(Out, LinkTypeEthernet, 4);
    for (const LoggedFrameT& Frame : Frames) {
        const std::uint64_t Microseconds = std::uint64_t{Frame.Tick} * TickPeriodMicroseconds;
        Put(Out, Microseconds / 1000000, 4);
        Put(Out, Microseconds % 1000000, 4);
        Put(Out, Frame.Data.size(), 4);
        Put(Out, Frame.Data.size(), 4);
        Out.append(Frame.Data.begin(), Frame.Data.end());
    }
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(Out.data(), static_cast<std::streamsize>(Out.size()));
    return static_cast<bool>(File);
}

}  // namespace testsupport
