// The shared seams of the builds without a board.
#include "tests/support/seams.h"

#include "sys/seams.h"

// No tick hardware: a test steps the tick by hand, the benchmark holds it still.
void StartIPTimerHardware() {}

// A console that receives nothing, records its set-up (ConsoleSetUp) and sends through the
// build's own UART0Send and UART0SendString.
void UART0InitEnvir() {}
void UART0HardwInit(ULONG PeriphClk, UCHAR SerialMode, ULONG SerialSpeed)
{
    testsupport::ConsoleSetUp = {testsupport::ConsoleSetUp.Calls + 1, PeriphClk, SerialMode, SerialSpeed};
}
ULONG UART0DataPresent() { return 0; }
UCHAR UART0GetData() { return 0; }
UCHAR UART0Working() { return FALSE; }
void UART0InputReset() {}
void UART0OutputReset() {}
void UART0DisableInterrupt() {}
void UART0EnableInterrupt() {}
void UART0IrqHandler() {}

void SysInit() {}
void HardwareInit() { UART0InitEnvir(); }

namespace testsupport {

ConsoleSetUpT ConsoleSetUp;

}  // namespace testsupport
