// The LPC2378 board of the host tests: every peripheral model the firmware's drivers touch, mapped
// at its address on one bus, with the interrupt lines wired to the VIC and a CPU stand-in that takes
// an IRQ between two accesses the way the IRQ vector does (read VICVectAddr, jump there).
#pragma once

#include <vector>

#include "tests/models/bus.h"
#include "tests/models/emac.h"
#include "tests/models/regfile.h"
#include "tests/models/scb.h"
#include "tests/models/timer.h"
#include "tests/models/uart.h"
#include "tests/models/vic.h"

namespace model {

class Board {
public:
    Board();
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Peripheral clock cycles passing, with interrupts taken as they come.
    void Run(u32 Cycles);
    // Takes the interrupts pending now (also done after every bus access).
    void TakeInterrupts();

    // Writes of the log in order, optionally only those in [From, To).
    std::vector<Access> Writes(u32 From = 0, u32 To = 0xFFFFFFFF) const;
    std::vector<u32> WrittenValues(u32 Address) const;

    Bus TheBus;
    SystemControlModel Scb;
    RegisterFile PinConnect;
    RegisterFile Emc;
    VicModel Vic;
    TimerModel Timer0;
    TimerModel Timer1;
    UartModel Uart0;
    EthernetRamModel EthernetRam;
    EmacModel Emac{EthernetRam};

    bool IrqMasked = false;  // the CPU's I bit
    unsigned InterruptsTaken = 0;
    std::vector<u32> HandlersRun;       // vector address of every IRQ taken
    std::vector<std::string> CpuFaults;  // an IRQ with no handler behind its vector, a stuck source

private:
    bool InHandler = false;
};

}  // namespace model
