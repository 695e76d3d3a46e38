/*
 * Puts the register models on one bus, routes interrupt lines to the VIC and turns CPU cycles into
 * peripheral clock cycles. Each clocked entry remembers the CPU cycle it has reached and a
 * remainder, so it can be advanced on its own. NextEvent inverts that arithmetic to find the CPU
 * cycle of a model's next event. Dividers are read from the system control block at each call, so
 * models must be advanced before a clock register changes.
 */
#include "emulator/models/peripherals.h"

#include <algorithm>

namespace model {

namespace {
// The EMAC has no PCLKSEL entry: its management clock comes from the CPU clock divided as MCFG
// says, by 4 at the reset value this firmware keeps; the model counts that clock.
constexpr unsigned EmacClock = Peripherals::FixedQuarterClock;
}  // namespace

u64 Peripherals::Divider(const Clocked& C) const
{
    // The fixed clock's number is no PCLKSEL index: passed on, it would shift by more than a
    // register's width.
    return C.PclkSelect == FixedQuarterClock ? 4 : Scb.PeripheralDivider(C.PclkSelect);
}

Peripherals::Peripherals()
    : ClockedModels{{&Timer0, Timer0Base, TimerModel::Size, SystemControlModel::PclkTimer0},
                    {&Timer1, Timer1Base, TimerModel::Size, SystemControlModel::PclkTimer1},
                    {&Uart0, UartModel::Base, UartModel::Size, SystemControlModel::PclkUart0},
                    {&Emac, EmacModel::Base, EmacModel::Size, EmacClock}}
{
    TheBus.Map(SystemControlModel::Base, SystemControlModel::Size, Scb);
    TheBus.Map(PinConnectBase, PinConnectSize, PinConnect);
    TheBus.Map(EmcBase, EmcSize, Emc);
    TheBus.Map(VicModel::Base, VicModel::Size, Vic);
    TheBus.Map(Timer0Base, TimerModel::Size, Timer0);
    TheBus.Map(Timer1Base, TimerModel::Size, Timer1);
    TheBus.Map(UartModel::Base, UartModel::Size, Uart0);
    TheBus.Map(EthernetRamModel::Base, EthernetRamModel::Size, EthernetRam);
    TheBus.Map(EmacModel::Base, EmacModel::Size, Emac);
    TheBus.Map(GpioModel::LegacyBase, GpioModel::LegacySize, Gpio.Legacy);
    TheBus.Map(GpioModel::FastBase, GpioModel::FastSize, Gpio.Fast);
    Scb.GpioMode.OnChange = [this](bool Fast) { Gpio.SelectFast(Fast); };
    Vic.Connect(Timer0.Irq, Timer0Channel);
    Vic.Connect(Timer1.Irq, Timer1Channel);
    Vic.Connect(Uart0.Irq, Uart0Channel);
    Vic.Connect(Emac.Irq, EmacModel::VicChannel);
}

bool Peripherals::FiqRequest() const { return Vic.FiqOutput.High(); }

void Peripherals::Advance(Clocked& C, u64 CpuCycle)
{
    // Without this return, a time already passed would wrap the unsigned subtraction below into a
    // huge step.
    if (CpuCycle <= C.At) {
        return;
    }
    const u64 Divider = this->Divider(C);
    const u64 Total = C.Carry + (CpuCycle - C.At);
    C.At = CpuCycle;
    // With divider 4, carry 3 and 6 new CPU cycles the total is 9: the model gets 2 cycles and 1
    // is carried.
    C.Carry = Total % Divider;
    C.Model->Advance(Total / Divider);
}

void Peripherals::AdvanceTo(u64 CpuCycle)
{
    for (Clocked& C : ClockedModels) {
        Advance(C, CpuCycle);
    }
}

void Peripherals::AdvanceModelAt(u32 Address, u64 CpuCycle)
{
    for (Clocked& C : ClockedModels) {
        // An address below Base wraps to a large unsigned value and fails this test too.
        if (Address - C.Base < C.Size) {
            Advance(C, CpuCycle);
            return;
        }
    }
}

u64 Peripherals::NextEvent(const Clocked& C) const
{
    const u64 Cycles = C.Model->CyclesToNextEvent();
    const u64 Divider = this->Divider(C);
    // Dividing first keeps the product below from overflowing. At 100 with carry 3, divider 4 and
    // 5 cycles to go, the event falls at 100 + 20 - 3 = 117.
    if (Cycles == NoEvent || Cycles > (NoEvent - C.At) / Divider) {
        return NoEvent;
    }
    return C.At + Cycles * Divider - C.Carry;
}

u64 Peripherals::NextEventCycle() const
{
    u64 Best = NoEvent;
    for (const Clocked& C : ClockedModels) {
        Best = std::min(Best, NextEvent(C));
    }
    return Best;
}

u64 Peripherals::NextEventCycleAt(u32 Address) const
{
    for (const Clocked& C : ClockedModels) {
        if (Address - C.Base < C.Size) {
            return NextEvent(C);
        }
    }
    return NoEvent;
}

}  // namespace model
