// The console operations on standard output. Bytes collect in a buffer that goes out at each
// line end, when it fills, and before the program waits, so a watcher sees every line as soon
// as it is complete. Nothing in the system reads the console, so input is always empty.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "sys/seams.h"
#include "port/host/hostport.h"

namespace {

std::array<UCHAR, 4096> Pending;
std::size_t PendingLength = 0;

}  // namespace

namespace hostport {

void FlushConsole()
{
    std::size_t Done = 0;
    while (Done < PendingLength) {
        const ssize_t Written = write(STDOUT_FILENO, Pending.data() + Done, PendingLength - Done);
        if (Written < 0 && errno == EINTR) {
            continue;
        }
        if (Written <= 0) {
            break;  // nobody is listening any more: the firmware goes on regardless
        }
        Done += static_cast<std::size_t>(Written);
    }
    PendingLength = 0;
}

}  // namespace hostport

void UART0InitEnvir() { PendingLength = 0; }

void UART0HardwInit(ULONG, UCHAR, ULONG) {}

void UART0Send(UCHAR Data)
{
    Pending[PendingLength++] = Data;
    if (Data == '\n' || PendingLength == Pending.size()) {
        hostport::FlushConsole();
    }
}

void UART0SendString(const UCHAR* String)
{
    while (*String != 0) {
        UART0Send(*String++);
    }
}

ULONG UART0DataPresent() { return 0; }

UCHAR UART0GetData() { return 0; }

// After the flush nothing is left in flight.
UCHAR UART0Working()
{
    hostport::FlushConsole();
    return TRUE;
}

void UART0InputReset() {}

void UART0OutputReset() {}

void UART0DisableInterrupt() {}

void UART0EnableInterrupt() {}

void UART0IrqHandler() {}
