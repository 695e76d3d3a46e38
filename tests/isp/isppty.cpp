// isp-pty FLASH [--paced]: the boot loader's ISP engine on a pseudo-terminal, for the programming
// tools that serve a real board's serial port. It prints the terminal's path, serves the engine
// on it with the flash of FLASH (a new file: an erased chip) and the SRAM, and on Go or on
// SIGTERM or SIGINT saves the flash back and prints where Go would start. --paced sends at the
// speed the tool set on the line (10 bits a byte), so that a session takes about as long as on
// a serial line: the tools wait for the echo of each line before they send the next.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <string>
#include <vector>

#include "emulator/flashfile.h"
#include "emulator/models/isp.h"

namespace {

int Fail(const std::string& Text)
{
    std::fprintf(stderr, "isp-pty: %s\n", Text.c_str());
    return 1;
}

bool WriteAll(int Fd, const std::string& Bytes)
{
    for (std::size_t At = 0; At < Bytes.size();) {
        const ssize_t Put = write(Fd, Bytes.data() + At, Bytes.size() - At);
        if (Put < 0 && errno == EINTR) {
            continue;
        }
        if (Put < 0 && errno == EAGAIN) {
            pollfd Room{Fd, POLLOUT, 0};
            poll(&Room, 1, 100);
            continue;
        }
        if (Put <= 0) {
            return false;
        }
        At += static_cast<std::size_t>(Put);
    }
    return true;
}

// Waits as long as Bytes take on the line at the speed its far side is set to.
void LineTime(int Slave, std::size_t Bytes)
{
    termios Line{};
    if (tcgetattr(Slave, &Line) != 0) {
        return;
    }
    static constexpr std::pair<speed_t, long> Speeds[] = {{B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                                                          {B57600, 57600},   {B115200, 115200}, {B230400, 230400}};
    long Baud = 0;
    for (const auto& [Code, Rate] : Speeds) {
        Baud = cfgetospeed(&Line) == Code ? Rate : Baud;
    }
    if (Baud == 0) {
        return;
    }
    const long long Nanoseconds = static_cast<long long>(Bytes) * 10 * 1000000000LL / Baud;
    const timespec Wait{static_cast<time_t>(Nanoseconds / 1000000000LL), static_cast<long>(Nanoseconds % 1000000000LL)};
    nanosleep(&Wait, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool Paced = argc == 3 && std::string(argv[2]) == "--paced";
    if (argc != 2 && !Paced) {
        return Fail("usage: isp-pty FLASH [--paced]");
    }
    const std::string FlashPath = argv[1];
    std::vector<std::uint8_t> Flash;
    std::string Error;
    if (!emu::LoadFlashFile(FlashPath, Flash, Error)) {
        return Fail(Error);
    }
    std::vector<std::uint8_t> Ram(model::isp::RamSize, 0);

    const int Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) {
        return Fail(std::string("no pseudo-terminal: ") + std::strerror(errno));
    }
    const char* Name = ptsname(Master);
    // The far side held open here and raw from the start: nothing the engine sends is echoed
    // back before a tool sets the line up, and a tool that closes it does not end the line.
    const int Slave = Name ? open(Name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios Raw{};
    if (Slave < 0 || tcgetattr(Slave, &Raw) != 0) {
        return Fail(std::string("cannot open the terminal's far side: ") + std::strerror(errno));
    }
    cfmakeraw(&Raw);
    tcsetattr(Slave, TCSANOW, &Raw);

    sigset_t Stops;
    sigemptyset(&Stops);
    sigaddset(&Stops, SIGTERM);
    sigaddset(&Stops, SIGINT);
    sigprocmask(SIG_BLOCK, &Stops, nullptr);
    const int StopFd = signalfd(-1, &Stops, SFD_CLOEXEC);

    std::printf("%s\n", Name);
    std::fflush(stdout);

    model::IspEngine Engine(model::isp::FlashBytes(Flash.data(), Flash.size()),
                            model::isp::RamBytes(Ram.data(), Ram.size()));
    bool Stop = false;
    while (!Stop && !Engine.Started) {
        pollfd Fds[2] = {{Master, POLLIN, 0}, {StopFd, POLLIN, 0}};
        if (poll(Fds, 2, -1) < 0 && errno != EINTR) {
            return Fail(std::string("poll: ") + std::strerror(errno));
        }
        Stop = (Fds[1].revents & POLLIN) != 0;
        char Chunk[4096];
        const ssize_t Got = read(Master, Chunk, sizeof Chunk);
        if (Got > 0) {
            for (ssize_t i = 0; i < Got && !Engine.Started; ++i) {
                Engine.Receive(static_cast<std::uint8_t>(Chunk[i]));
                if (Engine.LineChange) {
                    std::fprintf(stderr, "isp-pty: line at %u baud, %u stop bits\n", Engine.LineChange->Baud,
                                 Engine.LineChange->StopBits);
                    Engine.LineChange.reset();
                }
            }
            if (!WriteAll(Master, Engine.Output)) {
                return Fail(std::string("cannot write to the terminal: ") + std::strerror(errno));
            }
            if (Paced) {
                LineTime(Slave, Engine.Output.size());
            }
            Engine.Output.clear();
        }
    }
    if (Engine.Started) {
        // Let the tool read Go's answer before the line goes.
        tcdrain(Master);
        std::printf("go 0x%08X %s\n", Engine.Started->Address, Engine.Started->Thumb ? "thumb" : "arm");
    }
    if (!emu::SaveFlashFile(FlashPath, Flash, Error)) {
        return Fail(Error);
    }
    std::fflush(stdout);
    close(Slave);
    close(Master);
    return 0;
}
