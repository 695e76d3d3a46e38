// An existing Linux TAP device as the wire of a program that plays an Ethernet device: frames
// without their check sequence and without packet information, read and written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hostlib {

// Room for anything the kernel may hand over, so that an oversized frame is seen whole (and can
// be dropped as too long) rather than cut to fit.
inline constexpr std::size_t TapFrameRoom = 65536 + 64;

class TapDevice {
public:
    TapDevice() = default;
    TapDevice(const TapDevice&) = delete;
    TapDevice& operator=(const TapDevice&) = delete;
    ~TapDevice() { Detach(); }

    // Attaches, non-blocking, to the TAP device Name, which must exist; a device attached before
    // is let go. False with a one-line reason that says what to do.
    bool Attach(const std::string& Name, std::string& Error);
    void Detach();
    int Descriptor() const { return Fd; }  // -1 when none is attached
    const std::string& Name() const { return DeviceName; }

    // One waiting frame into Buffer (TapFrameRoom holds any): its length, 0 when none is
    // waiting, -1 when the device failed, with errno saying why (EBADFD: deleted under the
    // program).
    long Read(std::span<std::uint8_t> Buffer);
    // The whole frame or false.
    bool Write(std::span<const std::uint8_t> Frame);

private:
    int Fd = -1;
    std::string DeviceName;
};

}  // namespace hostlib
