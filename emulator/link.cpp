/*
 * Connects to an existing TAP device for exchanging Ethernet frames with the host, and writes
 * frames to a pcap file. The two classes share no state: the caller passes a frame to each of
 * them. Attach must succeed before frames are read or written, whereas adding to a capture that is
 * not open does nothing.
 */
#include "emulator/link.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu {

TapDevice::~TapDevice()
{
    if (Fd >= 0) {
        close(Fd);
    }
}

bool TapDevice::Attach(const std::string& Name, std::string& Error)
{
    // TUNSETIFF would create a missing device; the board is only plugged into one that exists.
    if (if_nametoindex(Name.c_str()) == 0) {
        Error = "no network device '" + Name + "': create it first with 'ip tuntap add dev " + Name +
                " mode tap' and 'ip link set " + Name + " up'";
        return false;
    }
    // O_NONBLOCK makes Read return at once when no frame is waiting.
    const int Handle = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (Handle < 0) {
        // Kept in a variable because building the message may change errno.
        const int Code = errno;
        Error = "cannot open /dev/net/tun: " + std::string(std::strerror(Code)) +
                (Code == EACCES || Code == EPERM ? "; run as root or give the program CAP_NET_ADMIN" : "");
        return false;
    }
    ifreq Request{};
    Request.ifr_flags = IFF_TAP | IFF_NO_PI;
    // Request is zeroed and at most IFNAMSIZ - 1 characters are copied, so the name stays
    // terminated.
    std::strncpy(Request.ifr_name, Name.c_str(), IFNAMSIZ - 1);
    if (ioctl(Handle, TUNSETIFF, &Request) < 0) {
        const int Code = errno;
        close(Handle);
        if (Code == EPERM || Code == EACCES) {
            Error =
                "no permission to attach to TAP device '" + Name + "': run as root or give the program CAP_NET_ADMIN";
        } else if (Code == EBUSY) {
            Error = "TAP device '" + Name + "' is in use by another program";
        } else if (Code == EINVAL) {
            Error = "'" + Name + "' is not a TAP device (create one with 'ip tuntap add dev " + Name + " mode tap')";
        } else {
            Error = "cannot attach to TAP device '" + Name + "': " + std::strerror(Code);
        }
        return false;
    }
    // Stored only after the attach succeeded; the failures above leave the object without a
    // descriptor.
    Fd = Handle;
    DeviceName = Name;
    return true;
}

bool TapDevice::Read(std::vector<std::uint8_t>& Frame, bool& Gone)
{
    Gone = false;
    ssize_t Got;
    do {
        Got = read(Fd, Buffer.data(), Buffer.size());
    } while (Got < 0 && errno == EINTR);
    if (Got < 0) {
        // EAGAIN only means that the queue is empty; any other error counts as the loss of the
        // device.
        Gone = errno != EAGAIN && errno != EWOULDBLOCK;
        return false;
    }
    // Each read from a TAP device delivers one whole frame, so Got is the frame's length.
    Frame.assign(Buffer.begin(), Buffer.begin() + Got);
    return Got > 0;
}

bool TapDevice::Write(const std::vector<std::uint8_t>& Frame)
{
    ssize_t Written;
    do {
        Written = write(Fd, Frame.data(), Frame.size());
    } while (Written < 0 && errno == EINTR);
    // False also when the device cannot take the frame now; it is not tried again here.
    return Written == static_cast<ssize_t>(Frame.size());
}

Capture::~Capture() { Close(); }

bool Capture::Open(const std::string& FileName, std::string& Error)
{
    Close();
    // A handle without a network interface, which only supplies the link type and maximum length
    // for the file header. The length equals the size of TapDevice's buffer, so no frame read
    // there exceeds it.
    Handle = pcap_open_dead(DLT_EN10MB, 65536 + 64);
    if (Handle == nullptr) {
        Error = "cannot start the capture";
        return false;
    }
    File = pcap_dump_open(Handle, FileName.c_str());
    if (File == nullptr) {
        Error = "cannot write capture file '" + FileName + "': " + pcap_geterr(Handle);
        pcap_close(Handle);
        Handle = nullptr;
        return false;
    }
    return true;
}

void Capture::Add(const std::vector<std::uint8_t>& Frame)
{
    if (File == nullptr) {
        return;
    }
    pcap_pkthdr Header{};
    // Stamped with the host's wall clock, not the board's virtual time.
    gettimeofday(&Header.ts, nullptr);
    // Both lengths are equal because frames are recorded whole.
    Header.caplen = static_cast<bpf_u_int32>(Frame.size());
    Header.len = static_cast<bpf_u_int32>(Frame.size());
    pcap_dump(reinterpret_cast<u_char*>(File), &Header, Frame.data());
}

void Capture::Flush()
{
    // Writes out what the library still buffers, so that the file can be read while the capture
    // goes on.
    if (File != nullptr) {
        pcap_dump_flush(File);
    }
}

void Capture::Close()
{
    // Both pointers are cleared, so Close may be repeated: Open calls it first, and the destructor
    // calls it again.
    if (File != nullptr) {
        pcap_dump_close(File);
        File = nullptr;
    }
    if (Handle != nullptr) {
        pcap_close(Handle);
        Handle = nullptr;
    }
}

}  // namespace emu
