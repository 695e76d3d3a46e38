// The LPC2378 board of the driver tests: the peripherals on their bus, attached as the target of
// the register access layer, with a CPU stand-in that takes an IRQ between two accesses the way
// the IRQ vector does (read VICVectAddr, jump there). The handlers are host functions; the VIC
// holds a token for each in place of its address.
#pragma once

#include <string>
#include <vector>

#include "emulator/models/peripherals.h"

namespace model {

class Board : public Peripherals {
public:
    Board();
    ~Board();

    // Peripheral clock cycles passing, with interrupts taken as they come.
    void Run(u32 Cycles);
    // Takes the interrupts pending now (also done after every bus access).
    void TakeInterrupts();

    // Writes of the log in order, optionally only those in [From, To).
    std::vector<Access> Writes(u32 From = 0, u32 To = 0xFFFFFFFF) const;
    std::vector<u32> WrittenValues(u32 Address) const;

    bool IrqMasked = false;  // the CPU's I bit
    unsigned InterruptsTaken = 0;
    std::vector<u32> HandlersRun;        // vector address of every IRQ taken
    std::vector<std::string> CpuFaults;  // an IRQ with no handler behind its vector, a stuck source

private:
    bool InHandler = false;
};

// The bus the driver code's accesses go to (one board at a time).
void AttachBus(Bus* Target);
Bus* AttachedBus();

using Handler = void (*)();
u32 HandlerToken(Handler Function);
Handler HandlerFromToken(u32 Token);

}  // namespace model
