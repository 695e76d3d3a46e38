// The host port's interface record, capture and tick against a real TAP device. Each test runs in
// a process of its own (one CTest case each) and moves that process into a fresh network
// namespace, so the TAP and the packet socket that plays the wire vanish with it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "drivers/emacdriver.h"
#include "net/ipservice.h"
#include "port/host/hostport.h"
#include "sys/systime.h"

namespace {

using Bytes = std::vector<UCHAR>;
constexpr const char* TapName = "ut-tap0";

Bytes Pattern(std::size_t Size, UCHAR Seed)
{
    Bytes Frame(Size);
    for (std::size_t i = 0; i < Size; ++i) {
        Frame[i] = static_cast<UCHAR>(Seed + i * 13);
    }
    // A unicast destination and a local source, so the kernel treats it as a plain frame.
    const UCHAR Header[14] = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2, 0x88, 0xB5};
    std::memcpy(Frame.data(), Header, sizeof Header);
    return Frame;
}

// What the stack would do with the frames the poll hands over: take buffers from a small pool,
// keep a copy of each delivered frame, give the buffer back.
OSFrameRecT Buffers[2];
bool AllocFails = false;
std::deque<Bytes> Delivered;
std::vector<std::pair<ULONG, ULONG>> DeliveredCursors;  // Length, Index as handed over
ULONG LastAllocSize = 0;

PtrOSFrameRecT TestAlloc(ULONG Size)
{
    LastAllocSize = Size;
    if (AllocFails) {
        return NIL;
    }
    Buffers[0].Length = 0xDEAD;
    Buffers[0].Index = 0xBEEF;
    return &Buffers[0];
}

void TestProcess(PtrOSFrameRecT Frame)
{
    Delivered.emplace_back(Frame->Data, Frame->Data + Frame->Length);
    DeliveredCursors.emplace_back(Frame->Length, Frame->Index);
}

void TestFree(PtrOSFrameRecT) {}

// A fresh file for a capture, and what a capture file holds when read back: its records and how
// the reading ended (PCAP_ERROR_BREAK after the last whole record). The file is removed.
std::string TemporaryCapturePath()
{
    std::string Path = (std::filesystem::temp_directory_path() / "hosttap-XXXXXX").string();
    const int Fd = mkstemp(Path.data());
    if (Fd >= 0) {
        close(Fd);
    }
    return Path;
}

struct CaptureReadT {
    std::vector<Bytes> Records;
    int EndStatus = 0;
    std::string Error;  // not empty when the file could not be opened as a capture
};

CaptureReadT ReadCapture(const std::string& Path)
{
    CaptureReadT Read;
    char PcapError[PCAP_ERRBUF_SIZE];
    pcap_t* Reader = pcap_open_offline(Path.c_str(), PcapError);
    if (Reader == nullptr) {
        Read.Error = PcapError;
    } else {
        pcap_pkthdr* Header;
        const u_char* Data;
        while ((Read.EndStatus = pcap_next_ex(Reader, &Header, &Data)) == 1) {
            Read.Records.emplace_back(Data, Data + Header->caplen);
        }
        pcap_close(Reader);
    }
    std::remove(Path.c_str());
    return Read;
}

class HostTap : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: a network namespace and a TAP device";
        }
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        // No IPv6 in the namespace: the kernel would otherwise send its own frames on the TAP.
        WriteProc("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
        WriteProc("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
        CreateTap();
        std::string Error;
        ASSERT_TRUE(hostport::AttachTap(TapName, Error)) << Error;
        OpenWire();
        // The tick bounds every idle wait of the poll, as it does in the programs; the IP layer
        // clears its timer and starts the tick.
        InitSysTime();
        InitTimerService();

        Delivered.clear();
        DeliveredCursors.clear();
        AllocFails = false;
        LastAllocSize = 0;
        const UCHAR MAC[6] = {0x02, 0x5E, 0x10, 0, 0, 9};
        Interface = InitPHYLayerInstance(MAC, Mode_AutoNeg);
        Interface->InterfaceAllocFrameMemory = TestAlloc;
        Interface->InterfaceProcessFrame = TestProcess;
        Interface->InterfaceDeallocFrameMemory = TestFree;
    }

    void TearDown() override
    {
        hostport::CloseCapture();
        hostport::DetachTap();
        if (Wire >= 0) {
            close(Wire);
        }
    }

    static void WriteProc(const char* Path, const char* Value)
    {
        if (FILE* File = std::fopen(Path, "w")) {
            std::fputs(Value, File);
            std::fclose(File);
        }
    }

    // A persistent TAP, up, with room for frames larger than any frame buffer.
    void CreateTap()
    {
        const int Fd = open("/dev/net/tun", O_RDWR);
        ASSERT_GE(Fd, 0) << std::strerror(errno);
        ifreq Request{};
        Request.ifr_flags = IFF_TAP | IFF_NO_PI;
        std::strncpy(Request.ifr_name, TapName, IFNAMSIZ - 1);
        ASSERT_EQ(ioctl(Fd, TUNSETIFF, &Request), 0) << std::strerror(errno);
        ASSERT_EQ(ioctl(Fd, TUNSETPERSIST, 1), 0) << std::strerror(errno);
        close(Fd);

        const int Control = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(Control, 0);
        ifreq Link{};
        std::strncpy(Link.ifr_name, TapName, IFNAMSIZ - 1);
        Link.ifr_mtu = 4000;
        ASSERT_EQ(ioctl(Control, SIOCSIFMTU, &Link), 0) << std::strerror(errno);
        ASSERT_EQ(ioctl(Control, SIOCGIFFLAGS, &Link), 0);
        Link.ifr_flags = static_cast<short>(Link.ifr_flags | IFF_UP);
        ASSERT_EQ(ioctl(Control, SIOCSIFFLAGS, &Link), 0) << std::strerror(errno);
        close(Control);
    }

    // The far end of the TAP: a packet socket on the interface sends frames to the device and
    // sees the frames the device writes.
    void OpenWire()
    {
        Wire = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
        ASSERT_GE(Wire, 0) << std::strerror(errno);
        sockaddr_ll Address{};
        Address.sll_family = AF_PACKET;
        Address.sll_protocol = htons(ETH_P_ALL);
        Address.sll_ifindex = static_cast<int>(if_nametoindex(TapName));
        ASSERT_EQ(bind(Wire, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0) << std::strerror(errno);
    }

    void SendOnWire(const Bytes& Frame)
    {
        ASSERT_EQ(send(Wire, Frame.data(), Frame.size(), 0), static_cast<ssize_t>(Frame.size()))
            << std::strerror(errno);
    }

    // The next frame the device wrote (frames the kernel itself sends are skipped); empty after 2 s.
    Bytes ReceiveFromWire()
    {
        for (int Attempt = 0; Attempt < 20; ++Attempt) {
            pollfd Watch{Wire, POLLIN, 0};
            if (poll(&Watch, 1, 100) <= 0) {
                continue;
            }
            Bytes Frame(8192);
            sockaddr_ll From{};
            socklen_t FromSize = sizeof From;
            const ssize_t Got = recvfrom(Wire, Frame.data(), Frame.size(), 0, reinterpret_cast<sockaddr*>(&From),
                                         &FromSize);
            if (Got > 0 && From.sll_pkttype != PACKET_OUTGOING) {
                Frame.resize(static_cast<std::size_t>(Got));
                return Frame;
            }
        }
        return {};
    }

    // Polls until a frame was delivered or 2 s passed; returns the number of polls it took.
    int PollUntilDelivered(std::size_t Count)
    {
        int Polls = 0;
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (Delivered.size() < Count && std::chrono::steady_clock::now() < Deadline) {
            Interface->CheckEthInterface();
            ++Polls;
        }
        return Polls;
    }

    PtrEMACInstanceRecT Interface = nullptr;
    int Wire = -1;
};

// The send contract of the board's driver: a short frame is padded in place to 64 bytes, and the
// padded frame is what goes out.
TEST_F(HostTap, SendPadsTheCallersFrameInPlaceToTheBoardsMinimum)
{
    OSFrameRecT Frame{};
    // A full frame first, so that stale bytes of it would show in the padding of the next one.
    const Bytes Large = Pattern(EthMaxFrameSzie, 5);
    std::memcpy(Frame.Data, Large.data(), Large.size());
    Frame.Length = EthMaxFrameSzie;
    ASSERT_EQ(Interface->InterfaceSendFrame(&Frame), SendFrame_OK);
    EXPECT_EQ(ReceiveFromWire(), Large);

    const Bytes Arp = Pattern(42, 1);
    std::memcpy(Frame.Data, Arp.data(), Arp.size());
    std::memset(Frame.Data + 42, 0xAA, 100);
    Frame.Length = 42;
    Frame.Index = 7;
    ASSERT_EQ(Interface->InterfaceSendFrame(&Frame), SendFrame_OK);
    Bytes Expected = Arp;
    Expected.resize(64, 0);
    EXPECT_EQ(ReceiveFromWire(), Expected);
    EXPECT_EQ(Frame.Length, 64u) << "padded in place, as the EMAC driver pads";
    EXPECT_EQ(Frame.Index, 7u);
    EXPECT_EQ(Bytes(Frame.Data, Frame.Data + 64), Expected);
    EXPECT_EQ(Frame.Data[64], 0xAA) << "the buffer beyond the minimum stays as it was";

    const Bytes Exact = Pattern(64, 3);
    std::memcpy(Frame.Data, Exact.data(), Exact.size());
    ASSERT_EQ(Interface->InterfaceSendFrame(&Frame), SendFrame_OK);
    EXPECT_EQ(ReceiveFromWire(), Exact) << "a frame of the minimum goes out as it is";
}

TEST_F(HostTap, SendFailsWhenTheFrameCannotGoOut)
{
    OSFrameRecT Frame{};
    Frame.Length = EthMaxFrameSzie + 1;
    EXPECT_EQ(Interface->InterfaceSendFrame(&Frame), SendFrame_DescrOvl) << "longer than any buffer";
    Frame.Length = 64;
    hostport::DetachTap();
    EXPECT_EQ(Interface->InterfaceSendFrame(&Frame), SendFrame_DescrOvl) << "no device";
}

TEST_F(HostTap, PollHandsOverOneFrameAtATimeAndDropsOversizedOnes)
{
    const Bytes Small = Pattern(60, 2);
    const Bytes Full = Pattern(EthMaxFrameSzie, 3);
    const Bytes TooLong = Pattern(EthMaxFrameSzie + 1, 4);
    const Bytes Last = Pattern(100, 6);
    // Nothing waiting: an idle pass sleeps until the next tick and then takes at most one frame.
    Interface->CheckEthInterface();
    EXPECT_TRUE(Delivered.empty());
    for (const Bytes* Frame : {&Small, &Full, &TooLong, &Last}) {
        SendOnWire(*Frame);
    }
    // All four are queued in the kernel now; each poll takes one.
    PollUntilDelivered(1);
    ASSERT_EQ(Delivered.size(), 1u);
    EXPECT_EQ(LastAllocSize, Small.size()) << "the allocator is asked for the frame's length";
    Interface->CheckEthInterface();
    ASSERT_EQ(Delivered.size(), 2u) << "one frame per poll";
    Interface->CheckEthInterface();
    EXPECT_EQ(Delivered.size(), 2u) << "the oversized frame is read and dropped";
    PollUntilDelivered(3);

    ASSERT_EQ(Delivered.size(), 3u);
    EXPECT_EQ(Delivered[0], Small);
    EXPECT_EQ(Delivered[1], Full);
    EXPECT_EQ(Delivered[2], Last);
    for (const auto& [Length, Index] : DeliveredCursors) {
        EXPECT_EQ(Index, 0u);
        EXPECT_NE(Length, 0xDEADu);
    }
}

TEST_F(HostTap, FrameDroppedWhileNoBufferIsFree)
{
    AllocFails = true;
    SendOnWire(Pattern(64, 7));
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (LastAllocSize == 0 && std::chrono::steady_clock::now() < Deadline) {
        Interface->CheckEthInterface();
    }
    EXPECT_EQ(LastAllocSize, 64u);
    EXPECT_TRUE(Delivered.empty());

    AllocFails = false;
    const Bytes Next = Pattern(70, 8);
    SendOnWire(Next);
    PollUntilDelivered(1);
    ASSERT_EQ(Delivered.size(), 1u) << "the dropped frame does not come back";
    EXPECT_EQ(Delivered[0], Next);
}

TEST_F(HostTap, CaptureHoldsEveryFrameAsReadAndAsWritten)
{
    std::string PathText = (std::filesystem::temp_directory_path() / "hosttap-XXXXXX").string();
    char* Path = PathText.data();
    const int Fd = mkstemp(Path);
    ASSERT_GE(Fd, 0);
    close(Fd);
    std::string Error;
    ASSERT_TRUE(hostport::OpenCapture(Path, Error)) << Error;

    const Bytes In = Pattern(80, 9);
    SendOnWire(In);
    const Bytes TooLong = Pattern(EthMaxFrameSzie + 10, 10);
    SendOnWire(TooLong);
    PollUntilDelivered(1);
    Interface->CheckEthInterface();
    OSFrameRecT Out{};
    const Bytes Short = Pattern(20, 11);
    std::memcpy(Out.Data, Short.data(), Short.size());
    Out.Length = 20;
    ASSERT_EQ(Interface->InterfaceSendFrame(&Out), SendFrame_OK);
    hostport::CloseCapture();

    char PcapError[PCAP_ERRBUF_SIZE];
    pcap_t* Reader = pcap_open_offline(Path, PcapError);
    ASSERT_NE(Reader, nullptr) << PcapError;
    EXPECT_EQ(pcap_datalink(Reader), DLT_EN10MB);
    std::vector<Bytes> Records;
    pcap_pkthdr* Header;
    const u_char* Data;
    while (pcap_next_ex(Reader, &Header, &Data) == 1) {
        EXPECT_EQ(Header->caplen, Header->len);
        Records.emplace_back(Data, Data + Header->caplen);
    }
    pcap_close(Reader);
    std::remove(Path);

    Bytes Padded = Short;
    Padded.resize(64, 0);
    ASSERT_EQ(Records.size(), 3u);
    EXPECT_EQ(Records[0], In);
    EXPECT_EQ(Records[1], TooLong) << "a dropped frame is still in the capture, whole";
    EXPECT_EQ(Records[2], Padded) << "as written: padded";
}

void CountFiring(void* Param) { ++*static_cast<int*>(Param); }

// Tickless idle: a quiet poll sleeps until the next tick at which something falls due (a timer,
// an IP time event every IPTimeEventTicks ticks), not until the next tick.
TEST_F(HostTap, IdlePollSleepsUntilSomethingFallsDueAndTicksFollowTheClock)
{
    int Firings = 0;
    ASSERT_NE(AttachTimer(7, CountFiring, &Firings), nullptr);
    const auto Began = std::chrono::steady_clock::now();
    Interface->CheckEthInterface();
    EXPECT_EQ(GetRandom(), 7u) << "woken at the timer's tick, not before or after";
    EXPECT_GE(std::chrono::steady_clock::now() - Began, std::chrono::microseconds(7 * TickPeriodMicroseconds - 500));
    SysTimerPool();
    EXPECT_EQ(Firings, 1);

    // No timer left: only the IP time events wake it, about two a second.
    int Polls = 0;
    while (std::chrono::steady_clock::now() - Began < std::chrono::milliseconds(1500)) {
        Interface->CheckEthInterface();
        ++Polls;
    }
    const double Elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - Began).count();
    EXPECT_NEAR(GetRandom(), Elapsed / TickPeriodMicroseconds, 2.0);
    EXPECT_LE(Polls, static_cast<int>(Elapsed / (IPTimeEventTicks * TickPeriodMicroseconds)) + 2);
    EXPECT_TRUE(Delivered.empty());
}

// The clock keeps no count of its own: the IP layer's says when its next time event falls due,
// whoever moved it.
TEST_F(HostTap, IdleWaitEndsAtTheIPLayersNextTimeEvent)
{
    constexpr ULONG ByHand = 60;
    for (ULONG i = 0; i < ByHand; ++i) {
        IPTimerTick();
    }
    ASSERT_EQ(TicksToNextTimeEvent(), IPTimeEventTicks - ByHand);
    timespec Remaining{};
    ASSERT_TRUE(hostport::TimeToNextDue(Remaining));
    const double Micros = Remaining.tv_sec * 1e6 + Remaining.tv_nsec / 1e3;
    const double Ticks = IPTimeEventTicks - ByHand;
    EXPECT_GT(Micros, (Ticks - 1) * TickPeriodMicroseconds - 1000);
    EXPECT_LE(Micros, Ticks * TickPeriodMicroseconds);
}

// A stretch without a poll: the ticks it owes come in order, the pass sees each timer and each
// IP time event at its own tick, and a frame waiting meanwhile is handed over only once the
// count has caught up, as it would meet it on the board.
TEST_F(HostTap, OwedTicksStopAtEveryDueTickAndAFrameWaitsUntilTheyHaveCaughtUp)
{
    int Firings = 0;
    const ULONG BeforeBusy = GetRandom();
    const ULONG Bell = BeforeBusy + 30;
    ASSERT_NE(AttachTimer(30, CountFiring, &Firings), nullptr);
    const Bytes Frame = Pattern(64, 1);
    SendOnWire(Frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));

    std::vector<ULONG> Stops;
    while (Delivered.empty() && Stops.size() < 20) {
        SysTimerPool();
        Interface->CheckEthInterface();
        Stops.push_back(GetRandom());
    }
    ASSERT_EQ(Delivered.size(), 1u);
    EXPECT_EQ(Delivered[0], Frame);
    EXPECT_EQ(Firings, 1);
    const ULONG CaughtUp = Stops.back();
    EXPECT_GE(CaughtUp - BeforeBusy, 1200000 / TickPeriodMicroseconds);
    std::vector<ULONG> Expected{Bell};
    for (ULONG Tick = (BeforeBusy / IPTimeEventTicks + 1) * IPTimeEventTicks; Tick < CaughtUp; Tick += IPTimeEventTicks) {
        Expected.push_back(Tick);
    }
    std::sort(Expected.begin(), Expected.end());
    Stops.pop_back();
    EXPECT_EQ(Stops, Expected) << "one stop per tick at which something fell due, then the frame";
}

// Frames arriving back to back keep every poll busy, so the idle wait never comes; Ctrl-C must
// end the program all the same, between two polls, with the capture complete.
TEST_F(HostTap, StopSignalEndsABusyLoopAtTheNextPollWithTheCaptureComplete)
{
    const std::string PathText = TemporaryCapturePath();
    const Bytes First = Pattern(64, 12);
    const Bytes Second = Pattern(65, 13);
    EXPECT_EXIT(
        {
            std::string Error;
            if (!hostport::OpenCapture(PathText, Error) || !hostport::CatchStopSignals(Error)) {
                std::_Exit(2);
            }
            SendOnWire(First);
            SendOnWire(Second);
            for (int i = 0; i < 20; ++i) {
                SendOnWire(Pattern(100, static_cast<UCHAR>(i)));
            }
            PollUntilDelivered(2);
            raise(SIGINT);
            for (int i = 0; i < 5; ++i) {
                Interface->CheckEthInterface();
            }
            std::_Exit(3);  // still running: the stop was not seen while frames kept coming
        },
        ::testing::ExitedWithCode(0), "");

    const CaptureReadT Capture = ReadCapture(PathText);
    ASSERT_TRUE(Capture.Error.empty()) << Capture.Error;
    EXPECT_EQ(Capture.EndStatus, PCAP_ERROR_BREAK) << "the capture ends with a whole record";
    ASSERT_EQ(Capture.Records.size(), 2u) << "the two frames read before the stop, nothing after it";
    EXPECT_EQ(Capture.Records[0], First);
    EXPECT_EQ(Capture.Records[1], Second);
}

// A TAP deleted under the program leaves a descriptor that is always "ready" and never reads:
// the program must end with the reason, not spin, and its capture must still be complete.
TEST_F(HostTap, DeletedTapEndsTheProgramWithOneLineNamingItAndTheCaptureComplete)
{
    const std::string PathText = TemporaryCapturePath();
    const Bytes Before = Pattern(64, 21);
    EXPECT_EXIT(
        {
            std::string Error;
            if (!hostport::OpenCapture(PathText, Error)) {
                std::_Exit(2);
            }
            SendOnWire(Before);
            PollUntilDelivered(1);
            if (std::system("ip link del ut-tap0") != 0) {
                std::_Exit(4);
            }
            for (int i = 0; i < 50; ++i) {
                Interface->CheckEthInterface();
            }
            std::_Exit(3);  // still polling a device that is gone
        },
        ::testing::ExitedWithCode(1), "^[a-z_]+: TAP device 'ut-tap0' was deleted\n$");

    const CaptureReadT Capture = ReadCapture(PathText);
    ASSERT_TRUE(Capture.Error.empty()) << Capture.Error;
    EXPECT_EQ(Capture.EndStatus, PCAP_ERROR_BREAK) << "one whole record, nothing cut";
    EXPECT_EQ(Capture.Records, std::vector<Bytes>{Before});
}

TEST(HostTapAttach, MissingDeviceAndWrongKindOfDeviceAreToldApart)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: a network namespace";
    }
    ASSERT_EQ(unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    std::string Error;
    EXPECT_FALSE(hostport::AttachTap("nosuch0", Error));
    EXPECT_NE(Error.find("no network device 'nosuch0'"), std::string::npos) << Error;
    EXPECT_NE(Error.find("ip tuntap add dev nosuch0 mode tap"), std::string::npos) << Error;
    EXPECT_EQ(if_nametoindex("nosuch0"), 0u) << "attaching must not create the device";

    Error.clear();
    EXPECT_FALSE(hostport::AttachTap("lo", Error));
    EXPECT_NE(Error.find("'lo'"), std::string::npos) << Error;
    EXPECT_EQ(hostport::TapDescriptor(), -1);
}

}  // namespace
