/*
 * Moves console bytes between the board and either the process's standard streams or a
 * pseudo-terminal. UseStandard or OpenPty must succeed before Put, which uses the writer they
 * create without checking for it. ReadInput appends to Received, which the boot loader's loop
 * empties from the front at line speed.
 */
#include "emulator/consolepty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace emu {

ConsoleLine::~ConsoleLine()
{
    Out.reset();  // the writer lets go of the descriptor before it closes
    if (Slave >= 0) {
        close(Slave);
    }
    if (Master >= 0) {
        close(Master);
    }
}

void ConsoleLine::UseStandard(bool WithInput)
{
    Input = WithInput ? STDIN_FILENO : -1;
    Out = std::make_unique<hostlib::ConsoleOutput>(STDOUT_FILENO);
}

bool ConsoleLine::OpenPty(std::string& Error)
{
    Master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // On failure, descriptors already opened stay in the members for the destructor to close.
    if (Master < 0 || grantpt(Master) != 0 || unlockpt(Master) != 0) {
        Error = std::string("no pseudo-terminal for the console: ") + std::strerror(errno);
        return false;
    }
    const char* Path = ptsname(Master);
    // Held open for the object's life, so the master sees no hang-up when a terminal program
    // closes its end.
    Slave = Path ? open(Path, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios Raw{};
    if (Slave < 0 || tcgetattr(Slave, &Raw) != 0) {
        Error = std::string("cannot open the console terminal's far side: ") + std::strerror(errno);
        return false;
    }
    // Without raw mode the terminal would echo the board's output back as its input and translate
    // line ends.
    cfmakeraw(&Raw);
    cfsetispeed(&Raw, B9600);
    cfsetospeed(&Raw, B9600);
    tcsetattr(Slave, TCSANOW, &Raw);
    Name = Path;
    Input = Master;
    Out = std::make_unique<hostlib::ConsoleOutput>(Master);
    return true;
}

void ConsoleLine::ReadInput()
{
    if (Input < 0) {
        return;
    }
    // Far more than a line delivers between two looks; the rest waits in the terminal.
    for (int Chunks = 0; Chunks < 16; ++Chunks) {
        // At most 16 reads of 4096 bytes, 65536 in all, per call.
        char Chunk[4096];
        const ssize_t Got = read(Input, Chunk, sizeof Chunk);
        if (Got > 0) {
            Received.insert(Received.end(), Chunk, Chunk + Got);
            continue;
        }
        if (Got == 0 || (errno != EAGAIN && errno != EINTR && errno != EIO)) {
            if (Input != Master) {
                Input = -1;  // standard input ended
            }
        }
        return;
    }
}

void ConsoleLine::Put(std::string_view Bytes)
{
    Out->Put({reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size()});
    Out->Flush();
}

unsigned ConsoleLine::FarSideBaud() const
{
    termios Line{};
    // Standard input that is a pipe or file fails tcgetattr and gives 0, for which Isp substitutes
    // 9600.
    const int Far = Slave >= 0 ? Slave : Input;
    if (Far < 0 || tcgetattr(Far, &Line) != 0) {
        return 0;
    }
    static constexpr std::pair<speed_t, unsigned> Speeds[] = {
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},    {B19200, 19200},
        {B38400, 38400},   {B57600, 57600},   {B115200, 115200}, {B230400, 230400}};
    const speed_t Set = cfgetospeed(&Line);
    for (const auto& [Code, Rate] : Speeds) {
        if (Set == Code) {
            return Rate;
        }
    }
    return 0;
}

}  // namespace emu
