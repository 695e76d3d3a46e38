// The idle wait of the main loop and the program's end. Ctrl-C, SIGTERM and SIGHUP (the
// terminal closed) are blocked and read from a signalfd in the same wait as the TAP, so no
// handler interrupts the firmware halfway through a pass; the program ends between passes with
// the console and the capture complete.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/host/hostport.h"

namespace {

int StopSignalFd = -1;

}  // namespace

namespace hostport {

bool CatchStopSignals(std::string& Error)
{
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGINT);
    sigaddset(&Signals, SIGTERM);
    sigaddset(&Signals, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &Signals, nullptr) != 0) {
        Error = std::string("cannot block SIGINT, SIGTERM and SIGHUP: ") + std::strerror(errno);
        return false;
    }
    // A console reader that went away (a pipe closed by Ctrl-C) must not end the program before
    // its capture is complete; the console then goes nowhere (see hostconsole).
    signal(SIGPIPE, SIG_IGN);
    StopSignalFd = signalfd(-1, &Signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (StopSignalFd < 0) {
        Error = std::string("cannot watch SIGINT, SIGTERM and SIGHUP: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void EndIfStopRequested()
{
    if (StopSignalFd < 0) {
        return;
    }
    signalfd_siginfo Info;
    if (read(StopSignalFd, &Info, sizeof Info) == static_cast<ssize_t>(sizeof Info)) {
        Shutdown(EXIT_SUCCESS);
    }
}

void WaitForWork(bool WithTap)
{
    FlushCapture();
    FlushConsole();
    pollfd Watched[2] = {
        {StopSignalFd, POLLIN, 0},
        {WithTap ? TapDescriptor() : -1, POLLIN, 0},
    };
    timespec Timeout{};
    const bool Timed = WithTap && TimeToNextDue(Timeout);
    if (Timed && Timeout.tv_sec == 0 && Timeout.tv_nsec == 0) {
        return;
    }
    int Ready;
    do {
        Ready = ppoll(Watched, 2, Timed ? &Timeout : nullptr, nullptr);
    } while (Ready < 0 && errno == EINTR);
    if (Ready > 0 && (Watched[0].revents & POLLIN) != 0) {
        Shutdown(EXIT_SUCCESS);
    }
}

void Shutdown(int ExitCode)
{
    CloseCapture();
    EndConsole();
    DetachTap();
    std::exit(ExitCode == EXIT_SUCCESS && CaptureFailed() ? EXIT_FAILURE : ExitCode);
}

void Fail(const std::string& Message, int ExitCode)
{
    // The console first, so that the reason is the last line a watcher sees.
    EndConsole();
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, Message.c_str());
    Shutdown(ExitCode);
}

}  // namespace hostport
