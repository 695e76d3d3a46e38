/*
 * Wires the register models to one bus and plays the processor's part in taking interrupts. Driver
 * accesses reach a model through the bus, which then calls TakeInterrupts; Run does the same for
 * time that passes without accesses. TakeInterrupts copies the models' line levels into Vic and
 * runs handler functions until nothing is pending or a fault masks interrupts. Writes and
 * WrittenValues filter the log the bus keeps.
 */
#include "tests/models/board.h"

#include <algorithm>

namespace model {

namespace {
constexpr u32 PinConnectBase = 0xE002C000;
constexpr u32 EmcBase = 0xFFE08000;
constexpr u32 Timer0Base = 0xE0004000;
constexpr u32 Timer1Base = 0xE0008000;
constexpr unsigned DispatchLimit = 10000;  // back-to-back IRQs before a source counts as stuck
}  // namespace

Board::Board()
{
    TheBus.Map(SystemControlModel::Base, SystemControlModel::Size, Scb);
    TheBus.Map(PinConnectBase, 0x1000, PinConnect);
    TheBus.Map(EmcBase, 0x1000, Emc);
    TheBus.Map(VicModel::Base, VicModel::Size, Vic);
    TheBus.Map(Timer0Base, TimerModel::Size, Timer0);
    TheBus.Map(Timer1Base, TimerModel::Size, Timer1);
    TheBus.Map(UartModel::Base, UartModel::Size, Uart0);
    TheBus.Map(EthernetRamModel::Base, EthernetRamModel::Size, EthernetRam);
    TheBus.Map(EmacModel::Base, EmacModel::Size, Emac);
    TheBus.AfterAccess = [this] { TakeInterrupts(); };
    AttachBus(&TheBus);
}

Board::~Board()
{
    // A board constructed later may have attached its own bus, which must stay attached.
    if (AttachedBus() == &TheBus) {
        AttachBus(nullptr);
    }
}

void Board::TakeInterrupts()
{
    // A handler's own bus accesses come back here through AfterAccess; without this test they
    // could start another handler inside the running one.
    if (InHandler) {
        return;
    }
    unsigned Taken = 0;
    for (;;) {
        // Sampled again each round, since the handler just run may have cleared its source or
        // another line may have risen.
        Vic.SetSource(4, Timer0.InterruptLine());
        Vic.SetSource(5, Timer1.InterruptLine());
        Vic.SetSource(6, Uart0.InterruptLine());
        if (IrqMasked || !Vic.IrqPending()) {
            return;
        }
        if (++Taken > DispatchLimit) {
            CpuFaults.push_back("interrupt source never cleared");
            IrqMasked = true;
            return;
        }
        const u32 Vector = Vic.Acknowledge();
        Handler Function = HandlerFromToken(Vector);
        if (Function == nullptr) {
            CpuFaults.push_back("IRQ with no handler at its vector");
            IrqMasked = true;
            return;
        }
        ++InterruptsTaken;
        HandlersRun.push_back(Vector);
        InHandler = true;
        Function();
        InHandler = false;
    }
}

void Board::Run(u32 Cycles)
{
    // 2500 cycles pass as 1000, 1000 and 500, and interrupts are taken at the end of each slice.
    constexpr u32 Step = 1000;
    while (Cycles > 0) {
        const u32 Now = std::min(Cycles, Step);
        TheBus.Advance(Now);
        Cycles -= Now;
        TakeInterrupts();
    }
}

std::vector<Access> Board::Writes(u32 From, u32 To) const
{
    std::vector<Access> Result;
    for (const Access& A : TheBus.Log) {
        if (A.Type == Access::Write && A.Address >= From && A.Address < To) {
            Result.push_back(A);
        }
    }
    return Result;
}

std::vector<u32> Board::WrittenValues(u32 Address) const
{
    std::vector<u32> Result;
    for (const Access& A : TheBus.Log) {
        if (A.Type == Access::Write && A.Address == Address) {
            Result.push_back(A.Value);
        }
    }
    return Result;
}

}  // namespace model
