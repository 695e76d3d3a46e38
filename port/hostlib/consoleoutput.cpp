#include "port/hostlib/consoleoutput.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostlib {

namespace {

// The largest piece the writer hands the reader at once, and how much may pile up before a
// Put wakes it without waiting for the next Flush.
constexpr std::size_t WritePiece = 64 * 1024;
constexpr std::size_t WakeAt = 16 * 1024;
// A reader that takes bytes but slowly (a serial line) holds the program's end up no longer
// than this many times Drain's patience.
constexpr int DrainPatienceTimes = 10;

// One line on standard error, written at once: the program's stdio buffers are not this
// thread's to touch.
void Say(const std::string& Text)
{
    const std::string Line = std::string(program_invocation_short_name) + ": " + Text + "\n";
    [[maybe_unused]] const ssize_t Ignored = write(STDERR_FILENO, Line.data(), Line.size());
}

}  // namespace

// The ring of bytes not yet written: Used bytes from Tail on. The writer takes a piece from
// Tail and releases it only once written, so Put fills only the free part meanwhile.
struct ConsoleOutput::Shared {
    explicit Shared(int Descriptor) : Fd(Descriptor), Ring(ConsoleRoom) {}

    const int Fd;
    std::vector<std::uint8_t> Ring;
    std::mutex Lock;
    std::condition_variable Wake;   // the writer: bytes to write, or stop
    std::condition_variable Moved;  // Drain: the writer made progress or gave up
    std::size_t Tail = 0;
    std::size_t Used = 0;
    std::uint64_t Written = 0;
    std::uint64_t Lost = 0;
    bool LossSaid = false;
    bool Closed = false;
    bool Abandoned = false;  // Drain gave up on the reader: the program is ending
    bool Stop = false;
};

ConsoleOutput::ConsoleOutput(int Descriptor) : State(std::make_shared<Shared>(Descriptor))
{
    // The program's signals are its main thread's: stop signals are read from a signalfd, and a
    // closed pipe must be an error of the write, not the end of the program.
    sigset_t All, Before;
    sigfillset(&All);
    pthread_sigmask(SIG_SETMASK, &All, &Before);
    std::thread(WriteOut, State).detach();
    pthread_sigmask(SIG_SETMASK, &Before, nullptr);
}

ConsoleOutput::~ConsoleOutput()
{
    const std::lock_guard<std::mutex> Guard(State->Lock);
    State->Stop = true;
    State->Wake.notify_one();
}

void ConsoleOutput::Put(std::span<const std::uint8_t> Bytes)
{
    Shared& S = *State;
    bool SayLoss = false;
    {
        const std::lock_guard<std::mutex> Guard(S.Lock);
        if (S.Closed) {
            return;
        }
        const std::size_t Taken = S.Abandoned ? 0 : std::min(Bytes.size(), ConsoleRoom - S.Used);
        std::size_t Head = (S.Tail + S.Used) % ConsoleRoom;
        const std::size_t First = std::min(Taken, ConsoleRoom - Head);
        std::memcpy(S.Ring.data() + Head, Bytes.data(), First);
        std::memcpy(S.Ring.data(), Bytes.data() + First, Taken - First);
        S.Used += Taken;
        if (Taken < Bytes.size()) {
            S.Lost += Bytes.size() - Taken;
            SayLoss = !S.LossSaid && !S.Abandoned;
            S.LossSaid = true;
        }
        if (S.Used >= WakeAt) {
            S.Wake.notify_one();
        }
    }
    if (SayLoss) {
        Say("the console's reader has fallen " + std::to_string(ConsoleRoom / 1024) +
            " KiB behind: console output is lost until it catches up (the count is given at the end)");
    }
}

void ConsoleOutput::Flush()
{
    const std::lock_guard<std::mutex> Guard(State->Lock);
    if (State->Used > 0) {
        State->Wake.notify_one();
    }
}

bool ConsoleOutput::Drain(std::chrono::milliseconds Patience)
{
    Shared& S = *State;
    std::unique_lock<std::mutex> Guard(S.Lock);
    S.Wake.notify_one();
    std::uint64_t Seen = S.Written;
    const auto GiveUp = std::chrono::steady_clock::now() + DrainPatienceTimes * Patience;
    while (S.Used > 0 && !S.Closed && !S.Abandoned) {
        const bool Moving = S.Moved.wait_for(Guard, Patience, [&] { return S.Used == 0 || S.Closed || S.Written != Seen; });
        if (!Moving || std::chrono::steady_clock::now() >= GiveUp) {
            S.Lost += S.Used;
            S.Abandoned = true;
        }
        Seen = S.Written;
    }
    const std::uint64_t Lost = S.Lost;
    const bool Complete = !S.Abandoned;
    Guard.unlock();
    if (Lost > 0) {
        Say(std::to_string(Lost) + " bytes of console output lost");
    }
    return Complete;
}

std::uint64_t ConsoleOutput::Lost() const
{
    const std::lock_guard<std::mutex> Guard(State->Lock);
    return State->Lost;
}

bool ConsoleOutput::Closed() const
{
    const std::lock_guard<std::mutex> Guard(State->Lock);
    return State->Closed;
}

void ConsoleOutput::WriteOut(std::shared_ptr<Shared> Owned)
{
    Shared& S = *Owned;
    std::unique_lock<std::mutex> Guard(S.Lock);
    for (;;) {
        S.Wake.wait(Guard, [&] { return S.Stop || S.Abandoned || (S.Used > 0 && !S.Closed); });
        if (S.Stop || S.Abandoned) {
            return;
        }
        const std::size_t Piece = std::min({S.Used, ConsoleRoom - S.Tail, WritePiece});
        const std::uint8_t* From = S.Ring.data() + S.Tail;
        Guard.unlock();
        const ssize_t Got = write(S.Fd, From, Piece);
        const int Code = errno;
        if (Got < 0 && (Code == EAGAIN || Code == EWOULDBLOCK)) {
            // Someone else made the descriptor non-blocking: wait here, where waiting is harmless.
            pollfd Ready{S.Fd, POLLOUT, 0};
            poll(&Ready, 1, -1);
        }
        Guard.lock();
        if (Got > 0) {
            S.Tail = (S.Tail + static_cast<std::size_t>(Got)) % ConsoleRoom;
            S.Used -= static_cast<std::size_t>(Got);
            S.Written += static_cast<std::uint64_t>(Got);
        } else if (Got == 0 || (Code != EINTR && Code != EAGAIN && Code != EWOULDBLOCK)) {
            S.Closed = true;
            S.Used = 0;
            Guard.unlock();
            Say(std::string("the console's reader is gone (") + std::strerror(Got == 0 ? EIO : Code) +
                "): console output is dropped from here on");
            Guard.lock();
        }
        S.Moved.notify_all();
    }
}

void OpenClosedStandardDescriptors()
{
    for (int Fd = STDIN_FILENO; Fd <= STDERR_FILENO; ++Fd) {
        if (fcntl(Fd, F_GETFD) < 0 && errno == EBADF) {
            // open gives the lowest free descriptor: this one, as the ones below it are open.
            const int Null = open("/dev/null", Fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (Null >= 0 && Null != Fd) {
                close(Null);
            }
        }
    }
}

}  // namespace hostlib
