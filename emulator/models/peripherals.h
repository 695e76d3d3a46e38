// The LPC2378's peripherals as this firmware uses them, and the GPIO: every register model at its
// address on one bus, the interrupt lines of the timers, UART0 and the EMAC wired to the VIC (each model
// sets its line, the VIC hears every change and sets its own outputs), and the clock
// tree that turns CPU cycles into each peripheral's clock cycles.
#pragma once

#include "emulator/models/bus.h"
#include "emulator/models/emac.h"
#include "emulator/models/gpio.h"
#include "emulator/models/regfile.h"
#include "emulator/models/scb.h"
#include "emulator/models/timer.h"
#include "emulator/models/uart.h"
#include "emulator/models/vic.h"

namespace model {

class Peripherals {
public:
    static constexpr u32 PinConnectBase = 0xE002C000;
    static constexpr u32 PinConnectSize = 0x1000;
    static constexpr u32 EmcBase = 0xFFE08000;
    static constexpr u32 EmcSize = 0x1000;
    static constexpr u32 Timer0Base = 0xE0004000;
    static constexpr u32 Timer1Base = 0xE0008000;
    static constexpr unsigned Timer0Channel = 4, Timer1Channel = 5, Uart0Channel = 6;
    static constexpr unsigned FixedQuarterClock = 99;  // a clock of CPU clock / 4 without a PCLKSEL entry

    Peripherals();
    Peripherals(const Peripherals&) = delete;
    Peripherals& operator=(const Peripherals&) = delete;

    // Some channel routed to FIQ is requesting (nothing of this firmware routes one there).
    bool FiqRequest() const;

    // Time, counted in CPU clock cycles since reset: each clocked peripheral counts its own
    // peripheral clock (the CPU clock divided as PCLKSEL0/1 say), fractions carried over. A model
    // is brought up to date when it is accessed or has an event due; the others wait.
    void AdvanceTo(u64 CpuCycle);
    void AdvanceModelAt(u32 Address, u64 CpuCycle);
    // The CPU cycle at which the first clocked peripheral changes on its own; NoEvent if none will.
    u64 NextEventCycle() const;
    // The same for the model that answers Address only.
    u64 NextEventCycleAt(u32 Address) const;

    Bus TheBus;
    SystemControlModel Scb;
    RegisterFile PinConnect{{0x00, 11}, {0x40, 10}};                          // PINSEL0..10, PINMODE0..9
    RegisterFile Emc{{0x000, 3}, {0x020, 1}, {0x080, 1}, {0x200, 7}, {0x220, 7}, {0x240, 7}, {0x260, 7}};
    VicModel Vic;
    TimerModel Timer0;
    TimerModel Timer1;
    UartModel Uart0;
    EthernetRamModel EthernetRam;
    EmacModel Emac{EthernetRam};
    GpioModel Gpio;

private:
    struct Clocked {
        Device* Model;
        u32 Base;
        u32 Size;
        unsigned PclkSelect;  // the peripheral's number in PCLKSEL0/1
        u64 At = 0;           // CPU cycle the model has been advanced to
        u64 Carry = 0;        // CPU cycles not yet a whole peripheral clock cycle
    };
    u64 Divider(const Clocked& C) const;
    void Advance(Clocked& C, u64 CpuCycle);
    u64 NextEvent(const Clocked& C) const;
    Clocked ClockedModels[4];
};

}  // namespace model
