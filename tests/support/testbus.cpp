// The register bus of the driver tests (sys/seams.h): every register access of the drivers and
// the start-up code goes to the board of register models that the test has attached.
#include <cstdio>
#include <cstdlib>

#include "emulator/models/board.h"
#include "sys/seams.h"

namespace {

model::Bus& AttachedOrAbort()
{
    model::Bus* Bus = model::AttachedBus();
    if (Bus == nullptr) {
        std::fputs("register access without a board attached\n", stderr);
        std::abort();
    }
    return *Bus;
}

}  // namespace

ULONG BusRead32(ULONG Address) { return AttachedOrAbort().Read32(Address); }
void BusWrite32(ULONG Address, ULONG Value) { AttachedOrAbort().Write32(Address, Value); }
ULONG BusHandlerAddress(IrqHandlerT Handler) { return model::HandlerToken(Handler); }
void BusDelay(ULONG Iterations) { AttachedOrAbort().Delay(Iterations); }
