/*
 * Dispatches the VIC's pending interrupts to host functions, advances the bus in steps and filters
 * its access log. A function is registered as a 32-bit token; the vector the VIC returns on
 * acknowledge is looked up as such a token and called. The attached bus and the token table are
 * global to the process, so constructing a second board replaces the first one's bus.
 */
#include "emulator/models/board.h"

#include <algorithm>

namespace model {

namespace {
constexpr unsigned DispatchLimit = 10000;     // back-to-back IRQs before a source counts as stuck
constexpr u32 HandlerTokenBase = 0x00001000;  // looks like a flash address, never 0

Bus* Current = nullptr;
std::vector<Handler> Handlers;
}  // namespace

void AttachBus(Bus* Target) { Current = Target; }
Bus* AttachedBus() { return Current; }

// A function registered twice keeps its first token. Entries are never removed, so tokens stay
// valid after a board is destroyed; the third function gets 0x1008.
u32 HandlerToken(Handler Function)
{
    for (std::size_t i = 0; i < Handlers.size(); ++i) {
        if (Handlers[i] == Function) {
            return HandlerTokenBase + static_cast<u32>(4 * i);
        }
    }
    Handlers.push_back(Function);
    return HandlerTokenBase + static_cast<u32>(4 * (Handlers.size() - 1));
}

Handler HandlerFromToken(u32 Token)
{
    // The lower bound is tested first because the unsigned subtraction would wrap.
    if (Token < HandlerTokenBase || (Token - HandlerTokenBase) % 4 != 0) {
        return nullptr;
    }
    const std::size_t Index = (Token - HandlerTokenBase) / 4;
    return Index < Handlers.size() ? Handlers[Index] : nullptr;
}

Board::Board()
{
    TheBus.AfterAccess = [this] { TakeInterrupts(); };
    AttachBus(&TheBus);
}

Board::~Board()
{
    // A board constructed later may have attached its own bus, which must stay.
    if (AttachedBus() == &TheBus) {
        AttachBus(nullptr);
    }
}

void Board::TakeInterrupts()
{
    // A handler's own bus accesses can re-enter here; whatever they raise waits for the loop
    // below, so handlers never nest.
    if (InHandler) {
        return;
    }
    unsigned Taken = 0;
    for (;;) {
        if (IrqMasked || !Vic.IrqPending()) {
            return;
        }
        // Counted per call: 10000 handlers may run, and a further pending IRQ masks the line to
        // end the loop.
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
    constexpr u32 Step = 1000;
    while (Cycles > 0) {
        // 2500 cycles run as 1000, 1000 and 500, with interrupts taken after each step.
        const u32 Now = std::min(Cycles, Step);
        TheBus.Advance(Now);
        Cycles -= Now;
        TakeInterrupts();
    }
}

// From is included, To is not; the result keeps the log's order.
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

