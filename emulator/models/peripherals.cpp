#include "emulator/models/peripherals.h"

namespace model {

namespace {
// The EMAC has no PCLKSEL entry: its management clock comes from the CPU clock divided as MCFG
// says, by 4 at the reset value this firmware keeps; the model counts that clock.
constexpr unsigned EmacClock = Peripherals::FixedQuarterClock;
}  // namespace

u64 Peripherals::Divider(const Clocked& C) const
{
    return C.PclkSelect == FixedQuarterClock ? 4 : Scb.PeripheralDivider(C.PclkSelect);
}

Peripherals::Peripherals()
    : ClockedModels{{&Timer0, SystemControlModel::PclkTimer0, 0},
                    {&Timer1, SystemControlModel::PclkTimer1, 0},
                    {&Uart0, SystemControlModel::PclkUart0, 0},
                    {&Emac, EmacClock, 0}}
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
}

void Peripherals::UpdateInterruptLines()
{
    Vic.SetSource(Timer0Channel, Timer0.InterruptLine());
    Vic.SetSource(Timer1Channel, Timer1.InterruptLine());
    Vic.SetSource(Uart0Channel, Uart0.InterruptLine());
    Vic.SetSource(EmacModel::VicChannel, Emac.InterruptLine());
}

bool Peripherals::FiqRequest() const { return ((Vic.Sources | Vic.SoftInt) & Vic.IntEnable & Vic.IntSelect) != 0; }

void Peripherals::AdvanceCpuCycles(u64 Cycles)
{
    for (Clocked& C : ClockedModels) {
        const u64 Divider = this->Divider(C);
        const u64 Total = C.Carry + Cycles;
        C.Carry = Total % Divider;
        C.Model->Advance(Total / Divider);
    }
}

u64 Peripherals::CpuCyclesToNextEvent() const
{
    u64 Best = NoEvent;
    for (const Clocked& C : ClockedModels) {
        const u64 Cycles = C.Model->CyclesToNextEvent();
        if (Cycles == NoEvent) {
            continue;
        }
        const u64 Divider = this->Divider(C);
        const u64 Cpu = Cycles > NoEvent / Divider ? NoEvent : Cycles * Divider - C.Carry;
        Best = Cpu < Best ? Cpu : Best;
    }
    return Best;
}

}  // namespace model
