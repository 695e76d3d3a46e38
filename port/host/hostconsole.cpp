// The console operations on standard output. Bytes collect in a buffer that goes out at each
// line end, when it fills, and before the program waits, so a watcher sees every line as soon
// as it is complete. "Goes out" means into the console writer (port/hostlib/consoleoutput.h),
// which never lets a reader that stops reading hold the device up. Nothing in the system reads
// the console, so input is always empty.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>

#include "sys/seams.h"
#include "port/host/hostport.h"
#include "port/hostlib/consoleoutput.h"

namespace {

std::array<UCHAR, 4096> Pending;
std::size_t PendingLength = 0;

// How long the program's end waits for a reader that takes nothing.
constexpr std::chrono::milliseconds DrainPatience{1000};

// Started at the first byte and kept for the whole run: its writer may be inside a write to a
// reader that never takes it when the program ends. A process forked from this one (a test's
// child) has no writer of its own and starts one.
hostlib::ConsoleOutput* Writer = nullptr;
pid_t WriterProcess = 0;

hostlib::ConsoleOutput& Console()
{
    if (Writer == nullptr || WriterProcess != getpid()) {
        Writer = new hostlib::ConsoleOutput(STDOUT_FILENO);
        WriterProcess = getpid();
    }
    return *Writer;
}

}  // namespace

namespace hostport {

void FlushConsole()
{
    if (PendingLength > 0) {
        Console().Put({Pending.data(), PendingLength});
        Console().Flush();
    }
    PendingLength = 0;
}

void EndConsole()
{
    static bool Ended = false;
    FlushConsole();
    if (!Ended && Writer != nullptr && WriterProcess == getpid()) {
        Ended = true;
        Writer->Drain(DrainPatience);
    }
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
