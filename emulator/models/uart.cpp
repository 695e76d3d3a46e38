#include "emulator/models/uart.h"

#include <algorithm>

namespace model {

namespace {
constexpr u32 IIR_FifosEnabled = 0xC0;
constexpr u32 IIR_None = 0x01;
constexpr u32 IIR_RDA = 0x04;
constexpr u32 IIR_THRE = 0x02;
}  // namespace

bool UartModel::InterruptLine() const
{
    return ((IER & 1) != 0 && !RxFifo.empty()) || ((IER & 2) != 0 && ThrePending);
}

u32 UartModel::BitsPerFrame() const
{
    const u32 Data = 5 + (LCR & 3);
    const u32 Stop = (LCR & 4) != 0 ? 2 : 1;  // 1.5 stop bits with 5 data bits count as 2 here
    const u32 Parity = (LCR & 8) != 0 ? 1 : 0;
    // The leading 1 is the start bit. An LCR of 3 gives 1 + 8 + 0 + 1 = 10 bits.
    return 1 + Data + Parity + Stop;
}

// The fractional divider stretches every bit by (MULVAL + DIVADDVAL) / MULVAL.
u64 UartModel::CyclesPerByte() const
{
    const u64 Mul = (FDR >> 4) & 0xF;
    const u64 DivAdd = FDR & 0xF;
    // A divisor of 0 counts as 1, so a frame takes time under every setting. Divisor 78 with 10
    // bits gives 16 * 78 * 10 = 12480 cycles; an FDR of 0x21 stretches that by 3/2 to 18720.
    const u64 Divisor = this->Divisor() == 0 ? 1 : this->Divisor();
    const u64 Plain = 16 * Divisor * BitsPerFrame();
    if (Mul == 0 || DivAdd == 0) {
        return Plain;
    }
    return Plain * (Mul + DivAdd) / Mul;
}

u64 UartModel::ThreDelayCycles() const
{
    const u32 Stop = (LCR & 4) != 0 ? 2 : 1;
    return CyclesPerByte() * (BitsPerFrame() - Stop) / BitsPerFrame();
}

// The transmit FIFO has just run empty (THRE is 1 again). The user manual (UM10211, UART0's
// interrupt identification register) raises the transmit-empty interrupt at once if the FIFO has
// held two or more bytes at one time since the last such moment, and otherwise one character time
// less the stop bit later, to give the CPU time to write the next byte without an interrupt to
// serve. Assumed where it says no more: the delay counts from the moment the FIFO ran empty, at
// the frame the line control register sets then, without its stop bits (both of two); a write to
// THR in the meantime ends it (the write clears the interrupt); enabling the interrupt while the
// FIFO is empty and no delay runs raises it at once, as on the 16550; a line of unlimited speed
// (Instant) has no delay.
void UartModel::ThreEvent()
{
    ThreDelayLeft = HeldTwo || Instant ? 0 : ThreDelayCycles();
    HeldTwo = false;
    ThrePending = ThrePending || ThreDelayLeft == 0;
}

u32 UartModel::ReadRegister(u32 Offset)
{
    const bool Dlab = (LCR & 0x80) != 0;
    switch (Offset) {
    case 0x00:
        if (Dlab) {
            return DLL;
        }
        if (RxFifo.empty()) {
            return 0;
        } else {
            const std::uint8_t Byte = RxFifo.front();
            RxFifo.pop_front();
            return Byte;
        }
    case 0x04: return Dlab ? DLM : IER;
    case 0x08: {
        const u32 Fifo = (FCR & 1) != 0 ? IIR_FifosEnabled : 0;
        if ((IER & 1) != 0 && !RxFifo.empty()) {
            return Fifo | IIR_RDA;
        }
        if ((IER & 2) != 0 && ThrePending) {
            ThrePending = false;  // reading the identification clears this source
            return Fifo | IIR_THRE;
        }
        return Fifo | IIR_None;
    }
    case 0x0C: return LCR;
    case 0x14: {
        u32 Lsr = 0;
        if (!RxFifo.empty()) {
            Lsr |= 0x01;
        }
        if (RxOverrun) {
            Lsr |= 0x02;
            RxOverrun = false;
        }
        if (TxFifo.empty()) {
            Lsr |= 0x20;
        }
        if (TransmitterEmpty()) {
            Lsr |= 0x40;
        }
        return Lsr;
    }
    case 0x1C: return SCR;
    case 0x20: return ACR;
    case 0x28: return FDR;
    case 0x30: return TER;
    default: Unmodelled(); return 0;
    }
}

void UartModel::WriteRegister(u32 Offset, u32 Value)
{
    const bool Dlab = (LCR & 0x80) != 0;
    switch (Offset) {
    case 0x00:
        if (Dlab) {
            DLL = Value & 0xFF;
            return;
        }
        ++ThrWrites;
        Written.push_back(static_cast<char>(Value & 0xFF));
        ThrePending = false;
        ThreDelayLeft = 0;
        if (TxFifo.size() < FifoDepth) {
            TxFifo.push_back(static_cast<std::uint8_t>(Value));
        }
        HeldTwo = HeldTwo || TxFifo.size() >= 2;
        LoadShiftRegister();
        return;
    case 0x04:
        if (Dlab) {
            DLM = Value & 0xFF;
        } else {
            const bool ThreWasOff = (IER & 2) == 0;
            IER = Value & 0x307;
            // Enabling the transmit-empty interrupt with an empty holding register raises it at once,
            // unless the delay after the FIFO ran empty still runs.
            if (ThreWasOff && (IER & 2) != 0 && TxFifo.empty() && ThreDelayLeft == 0) {
                ThrePending = true;
            }
        }
        return;
    case 0x08:
        FCR = Value & 0xC1;
        if ((Value & 2) != 0) {
            RxFifo.clear();
        }
        if ((Value & 4) != 0 && !TxFifo.empty()) {
            TxFifo.clear();
            ThreEvent();
        }
        return;
    case 0x0C: LCR = Value & 0xFF; return;
    case 0x1C: SCR = Value & 0xFF; return;
    case 0x20:
        // Auto-baud needs a peer sending on the receive line; this board has none.
        ACR = Value & 0x307;
        if ((ACR & 1) != 0) {
            Unmodelled("auto-baud");
        }
        return;
    case 0x28: FDR = Value & 0xFF; return;
    case 0x30: TER = Value & 0x80; return;
    default: Unmodelled(); return;
    }
}

void UartModel::LoadShiftRegister()
{
    while (!ShiftBusy && !TxFifo.empty()) {
        Shift = TxFifo.front();
        TxFifo.pop_front();
        ShiftBusy = true;
        ShiftCycles = 0;
        if (TxFifo.empty()) {
            ThreEvent();
        }
        if (Instant) {
            FinishByte();
        }
    }
}

void UartModel::FinishByte()
{
    Line.push_back(static_cast<char>(Shift));
    ShiftBusy = false;
}

// The shift register and the transmit-empty delay run side by side; each step goes to the first
// of their ends.
void UartModel::Pass(u64 Cycles)
{
    while ((ShiftBusy || ThreDelayLeft != 0) && Cycles > 0) {
        const u64 PerByte = CyclesPerByte();
        const u64 ShiftLeft = ShiftBusy ? (ShiftCycles < PerByte ? PerByte - ShiftCycles : 0) : NoEvent;
        const u64 Step = std::min({Cycles, ShiftLeft, ThreDelayLeft != 0 ? ThreDelayLeft : NoEvent});
        Cycles -= Step;
        if (ThreDelayLeft != 0) {
            ThreDelayLeft -= Step;
            ThrePending = ThrePending || ThreDelayLeft == 0;
        }
        if (ShiftBusy) {
            ShiftCycles += Step;
            if (ShiftCycles >= PerByte) {
                FinishByte();
                LoadShiftRegister();
            }
        }
    }
}

u64 UartModel::CyclesToNextEvent() const
{
    u64 Next = ThreDelayLeft != 0 ? ThreDelayLeft : NoEvent;
    if (ShiftBusy) {
        const u64 PerByte = CyclesPerByte();
        Next = std::min(Next, ShiftCycles < PerByte ? PerByte - ShiftCycles : 1);
    }
    return Next;
}

void UartModel::ReceiveByte(std::uint8_t Byte)
{
    if (RxFifo.size() >= FifoDepth) {
        RxOverrun = true;
        return;
    }
    RxFifo.push_back(Byte);
}

// Every entry that may move the interrupt identification sets the line after it (reading IIR or
// RBR lowers it, a byte received or the transmit FIFO running empty raises it).
u32 UartModel::Read32(u32 Offset)
{
    const u32 Value = ReadRegister(Offset);
    Irq.Set(InterruptLine());
    return Value;
}

void UartModel::Write32(u32 Offset, u32 Value)
{
    WriteRegister(Offset, Value);
    Irq.Set(InterruptLine());
}

void UartModel::Advance(u64 Cycles)
{
    Pass(Cycles);
    Irq.Set(InterruptLine());
}

void UartModel::Receive(std::uint8_t Byte)
{
    ReceiveByte(Byte);
    Irq.Set(InterruptLine());
}

}  // namespace model
