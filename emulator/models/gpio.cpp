/*
 * Models port pins as two register sets whose outputs, directions and held inputs are combined
 * into levels on demand; no pin level is stored. Register writes and set switches run through
 * Changing, which compares the pins before and after and calls OnPinChange for each difference.
 * Reads go straight to the addressed set, whether or not it drives the pins.
 */
#include "emulator/models/gpio.h"

namespace model {

namespace {
constexpr u32 LegacyPortStride = 0x10;
constexpr u32 FastRegisters = GpioModel::Ports * GpioModel::PortStride;

// The bits of the register an access of Size bytes at Offset reaches, and their shift.
u32 LaneBits(u32 Offset, unsigned Size) { return (Size == 4 ? ~0U : (1U << (8 * Size)) - 1) << (8 * (Offset & 3)); }
// A byte access at offset 0x15 has lanes 0xFF00 and shift 8.
u32 LaneShift(u32 Offset) { return 8 * (Offset & 3); }
}  // namespace

GpioModel::GpioModel() { Inputs.fill(~0U); }

void GpioModel::SetInput(unsigned Port, unsigned Bit, bool High)
{
    if (Port >= Ports || Bit >= 32) {
        return;
    }
    Inputs[Port] = High ? Inputs[Port] | 1U << Bit : Inputs[Port] & ~(1U << Bit);
}

bool GpioModel::InputLevel(unsigned Port, unsigned Bit) const
{
    return Port < Ports && Bit < 32 && ((Inputs[Port] >> Bit) & 1) != 0;
}

u32 GpioModel::View(const Branch& Set, unsigned Port) const
{
    return (Set.Direction[Port] & Set.Output[Port]) | (~Set.Direction[Port] & Inputs[Port]);
}

bool GpioModel::Drives(const Branch& Set, unsigned Port) const
{
    // The set is recognised by its address, so it must be passed by reference, not as a copy. For
    // ports 2 to 4 the answer is true whatever the set, so Pins has to ask about FastSet first.
    return Port >= LegacyPorts || (&Set == &FastSet) == FastMode;
}

u32 GpioModel::Pins(unsigned Port) const
{
    if (Port >= Ports) {
        return 0;
    }
    return View(Drives(FastSet, Port) ? FastSet : LegacySet, Port);
}

template <typename F> void GpioModel::Changing(unsigned FirstPort, unsigned LastPort, F Change)
{
    std::array<u32, Ports> Before{};
    for (unsigned Port = FirstPort; Port <= LastPort; ++Port) {
        Before[Port] = Pins(Port);
    }
    // Change runs even without a listener, and completes before the first call, so a listener that
    // reads Pins sees the new state.
    Change();
    if (!OnPinChange) {
        return;
    }
    for (unsigned Port = FirstPort; Port <= LastPort; ++Port) {
        const u32 Now = Pins(Port);
        for (unsigned Bit = 0; Bit < 32; ++Bit) {
            // Levels 0101 before and 0110 after differ in bits 0 and 1: bit 0 is told as low, bit
            // 1 as high.
            if (((Before[Port] ^ Now) >> Bit & 1) != 0) {
                OnPinChange(Port, Bit, (Now >> Bit & 1) != 0);
            }
        }
    }
}

void GpioModel::SelectFast(bool Selected)
{
    Changing(0, LegacyPorts - 1, [&] { FastMode = Selected; });
}

u32 GpioModel::LegacyBlock::Read32(u32 Offset)
{
    const unsigned Port = Offset / LegacyPortStride;
    // Offset 0x14 is port 1, IOSET; from 0x20 on there is no legacy port to index.
    if (Port >= LegacyPorts) {
        Unmodelled(Offset >= 0x80 ? "GPIO interrupts" : "");
        return 0;
    }
    const Branch& Set = Gpio.LegacySet;
    switch (Offset % LegacyPortStride) {
    case IOPIN: return Gpio.View(Set, Port);
    case IOSET: return Set.Output[Port];
    case IODIR: return Set.Direction[Port];
    default: return 0;  // IOCLR is write-only
    }
}

void GpioModel::LegacyBlock::Write32(u32 Offset, u32 Value)
{
    const unsigned Port = Offset / LegacyPortStride;
    if (Port >= LegacyPorts) {
        Unmodelled(Offset >= 0x80 ? "GPIO interrupts" : "");
        return;
    }
    Branch& Set = Gpio.LegacySet;
    // While the fast set is selected, this write leaves Pins as it was, so nothing is told.
    Gpio.Changing(Port, Port, [&] {
        switch (Offset % LegacyPortStride) {
        case IOPIN: Set.Output[Port] = Value; break;
        case IOSET: Set.Output[Port] |= Value; break;
        case IODIR: Set.Direction[Port] = Value; break;
        case IOCLR: Set.Output[Port] &= ~Value; break;
        default: break;
        }
    });
}

u32 GpioModel::FastBlock::Read(u32 Offset, unsigned Size)
{
    const unsigned Port = Offset / PortStride;
    const u32 Register = Offset % PortStride & ~3U;
    // Also turns away the gap between FIODIR and FIOMASK. The range check must come before Port
    // indexes an array.
    if (Offset >= FastRegisters || (Register != FIODIR && Register < FIOMASK)) {
        Unmodelled();
        return 0;
    }
    const Branch& Set = Gpio.FastSet;
    u32 Word = 0;
    switch (Register) {
    case FIODIR: Word = Set.Direction[Port]; break;
    case FIOMASK: Word = Gpio.Mask[Port]; break;
    // Masked bits read 0 here, whatever their pin level; FIOSET reads back unmasked.
    case FIOPIN: Word = Gpio.View(Set, Port) & ~Gpio.Mask[Port]; break;
    case FIOSET: Word = Set.Output[Port]; break;
    default: break;  // FIOCLR is write-only
    }
    return (Word & LaneBits(Offset, Size)) >> LaneShift(Offset);
}

void GpioModel::FastBlock::Write(u32 Offset, unsigned Size, u32 Value)
{
    const unsigned Port = Offset / PortStride;
    const u32 Register = Offset % PortStride & ~3U;
    if (Offset >= FastRegisters || (Register != FIODIR && Register < FIOMASK)) {
        Unmodelled();
        return;
    }
    const u32 Lanes = LaneBits(Offset, Size);
    const u32 Bits = (Value << LaneShift(Offset)) & Lanes;
    // The mask keeps writes to the output register (through FIOPIN, FIOSET and FIOCLR) off its bits.
    const u32 Open = Lanes & ~Gpio.Mask[Port];
    Branch& Set = Gpio.FastSet;
    Gpio.Changing(Port, Port, [&] {
        switch (Register) {
        // Direction and mask merge by Lanes, not Open, so masked bits can still change direction
        // and be unmasked.
        case FIODIR: Set.Direction[Port] = (Set.Direction[Port] & ~Lanes) | Bits; break;
        case FIOMASK: Gpio.Mask[Port] = (Gpio.Mask[Port] & ~Lanes) | Bits; break;
        // With mask 0x0F and output 0x55, writing byte 0xAA at lane 0 gives Open 0xF0 and output
        // 0xA5.
        case FIOPIN: Set.Output[Port] = (Set.Output[Port] & ~Open) | (Bits & Open); break;
        case FIOSET: Set.Output[Port] |= Bits & Open; break;
        case FIOCLR: Set.Output[Port] &= ~(Bits & Open); break;
        default: break;
        }
    });
}

}  // namespace model
