// 16550-style UART as on the LPC23xx (UART0): divisor latch and fractional divider, 16-byte
// FIFOs, the interrupt identifications the console driver meets (receive data, transmit holding
// register empty, timed as the chip times it: see ThreEvent), line status. Bytes leave the
// transmitter one frame time apart (16 x divisor x bits of a frame, in peripheral clock cycles)
// into Line.
#pragma once

#include <deque>
#include <string>

#include "emulator/models/bus.h"

namespace model {

class UartModel : public Device {
public:
    static constexpr u32 Base = 0xE000C000;
    static constexpr u32 Size = 0x4000;
    static constexpr std::size_t FifoDepth = 16;

    u32 Read32(u32 Offset) override;
    void Write32(u32 Offset, u32 Value) override;
    void Advance(u64 Cycles) override;
    u64 CyclesToNextEvent() const override;
    bool InterruptLine() const;

    // A byte arriving on the receive line.
    void Receive(std::uint8_t Byte);
    u32 Divisor() const { return DLL | (DLM << 8); }
    // Start bit, data bits, parity and stop bits as the line control register sets them.
    u32 BitsPerFrame() const;
    u64 CyclesPerByte() const;
    // A frame without its stop bits: how long the transmit-empty interrupt waits after the
    // transmit FIFO ran empty when it never held two bytes since the last time it did.
    u64 ThreDelayCycles() const;
    bool TransmitterEmpty() const { return TxFifo.empty() && !ShiftBusy; }

    // Every byte leaves the transmitter as soon as it is written, as on a line of unlimited speed.
    bool Instant = false;

    // Everything that has left the transmitter, in order.
    std::string Line;
    unsigned ThrWrites = 0;
    std::string Written;  // every byte written to THR, at the moment of the write

    u32 DLL = 1;
    u32 DLM = 0;
    u32 IER = 0;
    u32 LCR = 0;
    u32 FCR = 0;
    u32 FDR = 0x10;
    u32 SCR = 0;
    u32 ACR = 0;
    u32 TER = 0x80;
    bool RxOverrun = false;

private:
    u32 ReadRegister(u32 Offset);
    void WriteRegister(u32 Offset, u32 Value);
    void Pass(u64 Cycles);
    void ReceiveByte(std::uint8_t Byte);
    void LoadShiftRegister();
    void FinishByte();
    void ThreEvent();
    std::deque<std::uint8_t> TxFifo;
    std::deque<std::uint8_t> RxFifo;
    bool ShiftBusy = false;
    std::uint8_t Shift = 0;
    u64 ShiftCycles = 0;
    bool ThrePending = false;
    bool HeldTwo = false;   // the transmit FIFO held two bytes at once since it last ran empty
    u64 ThreDelayLeft = 0;  // cycles until the delayed transmit-empty interrupt; 0: none waits
};

}  // namespace model
