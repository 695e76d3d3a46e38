// The interface record on a Linux TAP device. The poll hands received frames to the stack exactly
// as the EMAC poll does (one per pass, frames above a buffer dropped); the send writes the frame
// padded to the Ethernet minimum. Both directions can be captured into a pcap file.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "console/trace.h"
#include "drivers/emacdriver.h"
#include "drivers/uart0.h"
#include "port/host/hostport.h"
#include "util/variant.h"

EMACInstanceRecT EMACInstanceRec;

namespace {

int TapFd = -1;
std::string TapName;  // for the message when the device goes away
pcap_t* CaptureHandle = nullptr;
pcap_dumper_t* CaptureFile = nullptr;

// Room for anything the kernel may hand over, so that an oversized frame is seen whole and
// dropped rather than cut to fit.
constexpr std::size_t TapReadSize = 65536 + 64;
std::array<UCHAR, TapReadSize> ReadBuffer;
std::array<UCHAR, EthMaxFrameSzie> SendBuffer;

// Printed by velmora only.
[[maybe_unused]] const UCHAR BlockReceivedText[] = "\r\n\r\nBlok odebrany z sieci:\r\n";
[[maybe_unused]] const UCHAR BlockSentText[] = "\r\n\r\nBlok wyslany do sieci:\r\n";

void Capture(const UCHAR* Data, std::size_t Length)
{
    if (CaptureFile == nullptr) {
        return;
    }
    pcap_pkthdr Header{};
    gettimeofday(&Header.ts, nullptr);
    Header.caplen = static_cast<bpf_u_int32>(Length);
    Header.len = static_cast<bpf_u_int32>(Length);
    pcap_dump(reinterpret_cast<u_char*>(CaptureFile), &Header, Data);
}

// Whether the last pass received or sent a frame or was handed ticks. Its work may have left
// more for the next pass (parked packets go out one per pass, a timer due at the next one), so
// the poll sleeps only after a pass that did none of these: nothing can then be left to do
// until a frame arrives or something falls due.
bool PassDidWork = false;

// One frame at most: the rest stay in the kernel's queue for the next passes. A TAP that fails
// (deleted under the program) ends it: waiting on it would return at once, for ever.
bool ReadOneFrame()
{
    ssize_t Got;
    do {
        Got = read(TapFd, ReadBuffer.data(), ReadBuffer.size());
    } while (Got < 0 && errno == EINTR);
    if (Got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        const int Code = errno;
        hostport::Fail(Code == EBADFD ? "TAP device '" + TapName + "' was deleted"
                                      : "cannot read from TAP device '" + TapName + "': " + std::strerror(Code));
    }
    if (Got <= 0) {
        return false;
    }
    PassDidWork = true;
    const auto Length = static_cast<ULONG>(Got);
    Capture(ReadBuffer.data(), Length);
    if (Length > hostport::MaxReceivedFrame) {
        return true;
    }
    PtrOSFrameRecT Frame = EMACInstanceRec.InterfaceAllocFrameMemory(Length);
    if (Frame == NIL) {
        return true;
    }
    Frame->Length = Length;
    Frame->Index = 0;
    std::copy_n(ReadBuffer.data(), Length, Frame->Data);
    if constexpr (TraceBuild) {
        UART0SendString(BlockReceivedText);
        traceBlock(Frame->Data, static_cast<USHORT>(Frame->Length));
    }
    EMACInstanceRec.InterfaceProcessFrame(Frame);
    return true;
}

// Ticks first, so that a frame meets the tick count it would meet on the board; while ticks are
// still owed the pass serves what fell due and takes no frame.
bool CatchUpTicks()
{
    if (hostport::DeliverDueTicks()) {
        return true;
    }
    PassDidWork = true;
    return false;
}

void TapPoll()
{
    hostport::EndIfStopRequested();
    if (!CatchUpTicks() || TapFd < 0 || ReadOneFrame()) {
        return;
    }
    if (PassDidWork) {
        PassDidWork = false;
        return;
    }
    hostport::WaitForWork(true);
    if (CatchUpTicks()) {
        ReadOneFrame();
    }
}

// The caller keeps its frame untouched: the padding goes into a copy.
ULONG TapSend(PtrOSFrameRecT Frame)
{
    if (TapFd < 0 || Frame->Length > EthMaxFrameSzie) {
        return SendFrame_DescrOvl;
    }
    const ULONG Length = std::max(Frame->Length, hostport::MinSentFrame);
    std::copy_n(Frame->Data, Frame->Length, SendBuffer.data());
    std::fill(SendBuffer.begin() + Frame->Length, SendBuffer.begin() + Length, UCHAR{0});
    ssize_t Written;
    do {
        Written = write(TapFd, SendBuffer.data(), Length);
    } while (Written < 0 && errno == EINTR);
    if (Written != static_cast<ssize_t>(Length)) {
        return SendFrame_DescrOvl;
    }
    PassDidWork = true;
    Capture(SendBuffer.data(), Length);
    if constexpr (TraceBuild) {
        UART0SendString(BlockSentText);
        traceBlock(SendBuffer.data(), static_cast<USHORT>(Length));
    }
    return SendFrame_OK;
}

}  // namespace

void IgnoreFrame(PtrOSFrameRecT Frame) { EMACInstanceRec.InterfaceDeallocFrameMemory(Frame); }

PtrOSFrameRecT DefaultAllocation(ULONG) { return NIL; }

void DefaultDeallocation(PtrOSFrameRecT) {}

// The TAP itself was attached at start-up, so that a missing device is reported before the
// firmware starts; here the record gets the driver's defaults, as the board's set-up gives them.
PtrEMACInstanceRecT InitPHYLayerInstance(const UCHAR* MACAddress, EtherSpeedMode)
{
    std::copy_n(MACAddress, EthMACAddressSize, EMACInstanceRec.InterfaceMACAddress);
    EMACInstanceRec.CheckEthInterface = TapPoll;
    EMACInstanceRec.InterfaceProcessFrame = IgnoreFrame;
    EMACInstanceRec.InterfaceAllocFrameMemory = DefaultAllocation;
    EMACInstanceRec.InterfaceDeallocFrameMemory = DefaultDeallocation;
    EMACInstanceRec.InterfaceSendFrame = TapSend;
    return &EMACInstanceRec;
}

namespace hostport {

bool AttachTap(const std::string& Name, std::string& Error)
{
    // TUNSETIFF would create a missing device; the program only attaches to one that exists.
    if (if_nametoindex(Name.c_str()) == 0) {
        Error = "no network device '" + Name + "': create it first with 'ip tuntap add dev " + Name +
                " mode tap' and 'ip link set " + Name + " up'";
        return false;
    }
    const int Fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
        const int Code = errno;
        if (Code == EACCES || Code == EPERM) {
            Error = "cannot open /dev/net/tun: " + std::string(std::strerror(Code)) +
                    "; run as root or give the program CAP_NET_ADMIN";
        } else {
            Error = "cannot open /dev/net/tun: " + std::string(std::strerror(Code)) +
                    (Code == ENOENT ? "; load the tun module (modprobe tun)" : "");
        }
        return false;
    }
    ifreq Request{};
    Request.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(Request.ifr_name, Name.c_str(), IFNAMSIZ - 1);
    if (ioctl(Fd, TUNSETIFF, &Request) < 0) {
        const int Code = errno;
        close(Fd);
        switch (Code) {
        case EPERM:
        case EACCES:
            Error = "no permission to attach to TAP device '" + Name +
                    "': run as root or give the program CAP_NET_ADMIN";
            break;
        case EBUSY:
            Error = "TAP device '" + Name + "' is in use by another program";
            break;
        case EINVAL:
            Error = "'" + Name + "' is not a TAP device (create one with 'ip tuntap add dev " + Name +
                    " mode tap')";
            break;
        default:
            Error = "cannot attach to TAP device '" + Name + "': " + std::strerror(Code);
            break;
        }
        return false;
    }
    DetachTap();
    TapFd = Fd;
    TapName = Name;
    return true;
}

void DetachTap()
{
    if (TapFd >= 0) {
        close(TapFd);
        TapFd = -1;
    }
}

int TapDescriptor() { return TapFd; }

bool OpenCapture(const std::string& FileName, std::string& Error)
{
    CloseCapture();
    CaptureHandle = pcap_open_dead(DLT_EN10MB, static_cast<int>(TapReadSize));
    if (CaptureHandle == nullptr) {
        Error = "cannot start the capture";
        return false;
    }
    CaptureFile = pcap_dump_open(CaptureHandle, FileName.c_str());
    if (CaptureFile == nullptr) {
        Error = "cannot write capture file '" + FileName + "': " + pcap_geterr(CaptureHandle);
        pcap_close(CaptureHandle);
        CaptureHandle = nullptr;
        return false;
    }
    return true;
}

void FlushCapture()
{
    if (CaptureFile != nullptr) {
        pcap_dump_flush(CaptureFile);
    }
}

void CloseCapture()
{
    if (CaptureFile != nullptr) {
        pcap_dump_close(CaptureFile);
        CaptureFile = nullptr;
    }
    if (CaptureHandle != nullptr) {
        pcap_close(CaptureHandle);
        CaptureHandle = nullptr;
    }
}

}  // namespace hostport
