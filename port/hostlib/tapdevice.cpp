/*
 * Opens the kernel's TUN/TAP control device, binds the descriptor to an existing TAP interface by
 * name, and then moves one Ethernet frame per system call. Attach finishes the new descriptor
 * before it gives up the old one, so a failed attempt leaves an earlier attachment as it was. Read
 * and Write share that descriptor and repeat a call that a signal interrupted.
 */
#include "port/hostlib/tapdevice.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hostlib {

bool TapDevice::Attach(const std::string& Name, std::string& Error)
{
    // TUNSETIFF would create a missing device; a program here is only plugged into one that exists.
    if (if_nametoindex(Name.c_str()) == 0) {
        Error = "no network device '" + Name + "': create it first with 'ip tuntap add dev " + Name +
                " mode tap' and 'ip link set " + Name + " up'";
        return false;
    }
    const int Handle = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (Handle < 0) {
        // Saved at once, because building the message may itself change errno.
        const int Code = errno;
        Error = "cannot open /dev/net/tun: " + std::string(std::strerror(Code));
        if (Code == EACCES || Code == EPERM) {
            Error += "; run as root or give the program CAP_NET_ADMIN";
        } else if (Code == ENOENT) {
            Error += "; load the tun module (modprobe tun)";
        }
        return false;
    }
    ifreq Request{};
    // Without IFF_NO_PI the kernel would put a four-byte header before each frame.
    Request.ifr_flags = IFF_TAP | IFF_NO_PI;
    // At most 15 characters are copied into the zeroed field, so the name stays terminated.
    std::strncpy(Request.ifr_name, Name.c_str(), IFNAMSIZ - 1);
    if (ioctl(Handle, TUNSETIFF, &Request) < 0) {
        const int Code = errno;
        close(Handle);
        switch (Code) {
        case EPERM:
        case EACCES:
            Error = "no permission to attach to TAP device '" + Name +
                    "': run as root or give the program CAP_NET_ADMIN";
            break;
        case EBUSY: Error = "TAP device '" + Name + "' is in use by another program"; break;
        case EINVAL:
            Error = "'" + Name + "' is not a TAP device (create one with 'ip tuntap add dev " + Name + " mode tap')";
            break;
        default: Error = "cannot attach to TAP device '" + Name + "': " + std::strerror(Code); break;
        }
        return false;
    }
    // Nothing can fail from here on, so the old descriptor can go.
    Detach();
    Fd = Handle;
    DeviceName = Name;
    return true;
}

void TapDevice::Detach()
{
    // A second call does nothing. DeviceName is kept, so Name() still gives the last device after
    // a detach.
    if (Fd >= 0) {
        close(Fd);
        Fd = -1;
    }
}

long TapDevice::Read(std::span<std::uint8_t> Buffer)
{
    ssize_t Got;
    do {
        Got = read(Fd, Buffer.data(), Buffer.size());
    } while (Got < 0 && errno == EINTR);
    // The descriptor is non-blocking: an empty queue is reported as an error, which becomes 0
    // here.
    if (Got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    return Got;
}

bool TapDevice::Write(std::span<const std::uint8_t> Frame)
{
    ssize_t Written;
    do {
        Written = write(Fd, Frame.data(), Frame.size());
    } while (Written < 0 && errno == EINTR);
    // A short write counts as failure, since the remainder would go out as a separate frame.
    return Written == static_cast<ssize_t>(Frame.size());
}

}  // namespace hostlib
