// What the host programs and the emulator write besides frames: the console on standard output,
// which a reader that stops reading must never hold up, and the capture file, which must end on
// a whole record when the disk fills up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "port/hostlib/capturefile.h"
#include "port/hostlib/consoleoutput.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A counting pattern that no reordering, doubling or gap leaves unchanged.
Bytes Pattern(std::size_t Size, std::size_t From = 0)
{
    Bytes Out(Size);
    for (std::size_t i = 0; i < Size; ++i) {
        Out[i] = static_cast<std::uint8_t>((From + i) * 7 + (From + i) / 251);
    }
    return Out;
}

std::size_t CountOf(const std::string& Text, const std::string& Part)
{
    std::size_t Count = 0;
    for (auto At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) {
        ++Count;
    }
    return Count;
}

// A pipe as the console's reader sees it; Small: the smallest buffer the kernel gives, so
// that a reader that stops shows at once.
struct Pipe {
    explicit Pipe(bool Small = true)
    {
        int Ends[2];
        EXPECT_EQ(pipe2(Ends, O_CLOEXEC), 0);
        Read = Ends[0];
        Write = Ends[1];
        if (Small) {
            fcntl(Write, F_SETPIPE_SZ, 4096);
        }
    }
    ~Pipe()
    {
        if (Read >= 0) {
            close(Read);
        }
        close(Write);
    }
    // Reads until Count bytes have come; fewer if none comes for a second.
    Bytes Take(std::size_t Count) const
    {
        Bytes Got(Count);
        std::size_t Done = 0;
        const int Flags = fcntl(Read, F_GETFL);
        fcntl(Read, F_SETFL, Flags | O_NONBLOCK);
        auto LastByte = std::chrono::steady_clock::now();
        while (Done < Count && std::chrono::steady_clock::now() - LastByte < 1s) {
            const ssize_t N = read(Read, Got.data() + Done, Count - Done);
            if (N > 0) {
                Done += static_cast<std::size_t>(N);
                LastByte = std::chrono::steady_clock::now();
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        fcntl(Read, F_SETFL, Flags);
        Got.resize(Done);
        return Got;
    }
    int Read = -1;
    int Write = -1;
};

// The device prints at 16 MB/s here, far above what velmora's traces reach; the reader takes
// every byte as soon as it can.
TEST(ConsoleOutput, AReaderThatKeepsUpGetsEveryByteInOrder)
{
    Pipe P(false);
    const Bytes Sent = Pattern(4 << 20);
    Bytes Received;
    std::thread Reader([&] { Received = P.Take(Sent.size()); });
    testing::internal::CaptureStderr();
    {
        hostlib::ConsoleOutput Console(P.Write);
        // Pieces of every size, as lines and traces come, and a flush now and then.
        std::size_t Paced = 0;
        for (std::size_t At = 0, Piece = 1; At < Sent.size(); At += Piece, Piece = Piece % 3989 + 17) {
            Console.Put({Sent.data() + At, std::min(Piece, Sent.size() - At)});
            if (Piece % 5 == 0) {
                Console.Flush();
            }
            if (At - Paced >= 32768) {
                Paced = At;
                std::this_thread::sleep_for(2ms);
            }
        }
        EXPECT_TRUE(Console.Drain(5s));
        EXPECT_EQ(Console.Lost(), 0u);
    }
    Reader.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(Received == Sent) << "got " << Received.size() << " of " << Sent.size() << " bytes, or not these";
}

// Behind a reader that takes nothing, Put returns at once: the buffer keeps the first bytes the
// reader has not taken (the pipe's and ConsoleRoom), the rest is counted and said once. Once
// the reader reads again it gets what was kept, unchanged, and then what follows.
TEST(ConsoleOutput, AStoppedReaderHoldsNothingUpAndLosesOnlyWhatFindsNoRoom)
{
    Pipe P;
    const Bytes Sent = Pattern(3 * hostlib::ConsoleRoom);
    testing::internal::CaptureStderr();
    hostlib::ConsoleOutput Console(P.Write);
    const auto Began = std::chrono::steady_clock::now();
    for (std::size_t At = 0; At < Sent.size(); At += 1000) {
        Console.Put({Sent.data() + At, std::min<std::size_t>(1000, Sent.size() - At)});
        Console.Flush();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - Began, 2s) << "Put waited for the reader";
    std::this_thread::sleep_for(200ms);
    const std::uint64_t Lost = Console.Lost();
    EXPECT_LE(Lost, Sent.size() - hostlib::ConsoleRoom) << "at least ConsoleRoom bytes are kept";
    EXPECT_GE(Lost, Sent.size() - hostlib::ConsoleRoom - 65536) << "only the pipe holds more";
    const std::size_t Kept = Sent.size() - Lost;
    EXPECT_TRUE(P.Take(Kept) == Bytes(Sent.begin(), Sent.begin() + static_cast<std::ptrdiff_t>(Kept)));

    const Bytes After = Pattern(100000, 5);
    Console.Put(After);
    Bytes Received;
    std::thread Reader([&] { Received = P.Take(After.size()); });
    EXPECT_TRUE(Console.Drain(5s));
    Reader.join();
    EXPECT_TRUE(Received == After) << "a reader that caught up misses nothing after the gap";
    EXPECT_EQ(Console.Lost(), Lost);
    const std::string Said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(Said, "the console's reader has fallen 1024 KiB behind"), 1u) << Said;
    EXPECT_EQ(CountOf(Said, std::to_string(Lost) + " bytes of console output lost"), 1u) << Said;
    EXPECT_EQ(CountOf(Said, "\n"), 2u) << Said;
}

// A reader that went away: no SIGPIPE ends the program (the writer takes the error), it is said
// once, and what follows is dropped without a word and without waiting.
TEST(ConsoleOutput, AReaderThatIsGoneIsSaidOnceAndTheRestDropped)
{
    Pipe P;
    close(P.Read);
    P.Read = -1;
    testing::internal::CaptureStderr();
    hostlib::ConsoleOutput Console(P.Write);
    Console.Put(Pattern(10));
    Console.Flush();
    for (int i = 0; i < 200 && !Console.Closed(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(Console.Closed());
    for (int i = 0; i < 100; ++i) {
        Console.Put(Pattern(100000));
        Console.Flush();
    }
    const auto Began = std::chrono::steady_clock::now();
    EXPECT_TRUE(Console.Drain(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - Began, 1s);
    EXPECT_EQ(Console.Lost(), 0u) << "dropped after the reader left, not lost behind it";
    const std::string Said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(Said, "the console's reader is gone (Broken pipe): console output is dropped from here on"), 1u)
        << Said;
    EXPECT_EQ(CountOf(Said, "\n"), 1u) << Said;
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOntoDevNullAndOpenOnesLeftAlone)
{
    const int SavedOut = dup(STDOUT_FILENO);
    ASSERT_GE(SavedOut, 0);
    close(STDOUT_FILENO);
    hostlib::OpenClosedStandardDescriptors();
    const int Next = open("/dev/zero", O_RDONLY);
    char Target[64] = {};
    const ssize_t Length = readlink("/proc/self/fd/1", Target, sizeof Target - 1);
    dup2(SavedOut, STDOUT_FILENO);
    close(SavedOut);
    EXPECT_EQ(std::string(Target, Length > 0 ? static_cast<std::size_t>(Length) : 0), "/dev/null");
    EXPECT_NE(Next, STDOUT_FILENO) << "a file opened afterwards does not become standard output";
    close(Next);
    EXPECT_EQ(fcntl(STDERR_FILENO, F_GETFD), 0) << "an open one stays as it was";
}

// --- capture -------------------------------------------------------------------------------

struct CaptureRead {
    std::vector<Bytes> Records;
    int EndStatus = 0;
    std::string Error;
};

CaptureRead ReadCapture(const std::string& Path)
{
    CaptureRead Read;
    char Error[PCAP_ERRBUF_SIZE];
    pcap_t* Reader = pcap_open_offline(Path.c_str(), Error);
    if (Reader == nullptr) {
        Read.Error = Error;
        return Read;
    }
    pcap_pkthdr* Header;
    const u_char* Data;
    while ((Read.EndStatus = pcap_next_ex(Reader, &Header, &Data)) == 1) {
        Read.Records.emplace_back(Data, Data + Header->caplen);
    }
    pcap_close(Reader);
    return Read;
}

constexpr std::size_t FileHeader = 24, RecordHeader = 16, FrameSize = 100;

struct FullDiskCase {
    const char* What;
    std::size_t Room;  // bytes the file may grow to
    bool FlushEach;
    std::size_t WholeRecords;
};

// A disk that fills up (a file size limit stands in for it): the first failed write is said
// once, the file is cut back to its last whole record and capturing stops.
TEST(CaptureFile, AFullDiskEndsTheFileOnItsLastWholeRecordAndIsSaidOnce)
{
    const FullDiskCase Cases[] = {
        {"records written one by one, the third cut", FileHeader + 2 * (RecordHeader + FrameSize) + 50, true, 2},
        {"all in one write, cut inside a record header", FileHeader + 3 * (RecordHeader + FrameSize) + 7, false, 3},
    };
    const std::string Path = (std::filesystem::temp_directory_path() / ("outputs-" + std::to_string(getpid()))).string();
    const auto Ignored = signal(SIGXFSZ, SIG_IGN);
    rlimit Before{};
    getrlimit(RLIMIT_FSIZE, &Before);
    for (const FullDiskCase& Case : Cases) {
        hostlib::CaptureFile Capture;
        std::string Error;
        ASSERT_TRUE(Capture.Open(Path, Error)) << Error;
        testing::internal::CaptureStderr();
        rlimit Limit = Before;
        Limit.rlim_cur = Case.Room;
        setrlimit(RLIMIT_FSIZE, &Limit);
        for (std::size_t i = 0; i < 6; ++i) {
            Capture.Add(Pattern(FrameSize, i), 1700000000000000000ULL + i);
            if (Case.FlushEach) {
                Capture.Flush();
            }
        }
        Capture.Flush();
        Capture.Add(Pattern(FrameSize, 9));  // after the failure: nothing
        Capture.Close();
        setrlimit(RLIMIT_FSIZE, &Before);
        const std::string Said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Capture.Failed()) << Case.What;
        EXPECT_EQ(CountOf(Said, "cannot write capture file '" + Path + "': File too large; the capture stops after " +
                                    std::to_string(Case.WholeRecords) + " whole frames"),
                  1u)
            << Case.What << ": " << Said;
        EXPECT_EQ(CountOf(Said, "\n"), 1u) << Case.What << ": " << Said;
        const std::size_t Whole = Case.WholeRecords == 0 ? 0 : FileHeader + Case.WholeRecords * (RecordHeader + FrameSize);
        EXPECT_EQ(std::filesystem::file_size(Path), Whole) << Case.What;
        if (Case.WholeRecords > 0) {
            const CaptureRead Read = ReadCapture(Path);
            ASSERT_TRUE(Read.Error.empty()) << Read.Error;
            EXPECT_EQ(Read.EndStatus, PCAP_ERROR_BREAK) << Case.What << ": the file ends with a whole record";
            ASSERT_EQ(Read.Records.size(), Case.WholeRecords) << Case.What;
            for (std::size_t i = 0; i < Case.WholeRecords; ++i) {
                EXPECT_EQ(Read.Records[i], Pattern(FrameSize, i)) << Case.What;
            }
        }
    }
    signal(SIGXFSZ, Ignored);
    std::remove(Path.c_str());
}

TEST(CaptureFile, ADeviceThatTakesNothingFailsAtTheFirstWriteAndAReopenStartsAfresh)
{
    hostlib::CaptureFile Capture;
    std::string Error;
    ASSERT_TRUE(Capture.Open("/dev/full", Error)) << Error;
    testing::internal::CaptureStderr();
    Capture.Add(Pattern(60));
    Capture.Flush();
    Capture.Add(Pattern(60));
    Capture.Close();
    const std::string Said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Capture.Failed());
    EXPECT_EQ(CountOf(Said, "cannot write capture file '/dev/full': No space left on device"), 1u) << Said;
    EXPECT_EQ(CountOf(Said, "\n"), 1u) << Said;

    ASSERT_TRUE(Capture.Open("/dev/null", Error)) << Error;
    Capture.Add(Pattern(60));
    Capture.Close();
    EXPECT_FALSE(Capture.Failed());
}

}  // namespace
