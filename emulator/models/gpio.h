// LPC23xx general purpose I/O: the legacy registers of ports 0 and 1 on the APB (IOxPIN, IOxSET,
// IOxDIR, IOxCLR at 0xE0028000) and the fast registers of ports 0 to 4 on the local bus (FIOxDIR,
// FIOxMASK, FIOxPIN, FIOxSET, FIOxCLR at 0x3FFFC000, 0x20 bytes a port, each also as bytes and
// halfwords). SCS's GPIOM bit says which of the two sets drives ports 0 and 1; ports 2 to 4 have
// the fast set only.
//
// The two sets are two independent branches, as the user manual describes them: each holds its
// own direction and output registers and reads back its own outputs; only the selected one
// drives the pins, and changing a pin through one set is not seen through the other. So with
// GPIOM = 0 the fast registers of ports 0 and 1 are still written and read, they drive nothing;
// with GPIOM = 1 the same holds for the legacy registers. A switch of GPIOM hands the pins of
// ports 0 and 1 to the other set's registers at once.
//
// A pin reads its output register while it is an output, else the level held at its input: 1
// unless set otherwise (the pull-ups are on after reset, so an open pin reads 1), never changing
// during a run. Every port has its 32 bits here, also the bits the package does not bond out; the
// pin connect block is not consulted (a pin given to another function still reads as GPIO).
// The GPIO interrupt registers (0xE0028080 on) are not modelled: they read 0 and are reported.
#pragma once

#include <array>
#include <functional>

#include "emulator/models/bus.h"

namespace model {

class GpioModel {
public:
    static constexpr u32 LegacyBase = 0xE0028000;
    static constexpr u32 LegacySize = 0x4000;
    static constexpr u32 FastBase = 0x3FFFC000;
    static constexpr u32 FastSize = 0x4000;
    static constexpr unsigned Ports = 5;
    static constexpr unsigned LegacyPorts = 2;
    static constexpr u32 PortStride = 0x20;  // of the fast registers; the legacy ones are 0x10 apart
    // Offsets of a port's fast registers.
    static constexpr u32 FIODIR = 0x00, FIOMASK = 0x10, FIOPIN = 0x14, FIOSET = 0x18, FIOCLR = 0x1C;
    // Offsets of a port's legacy registers.
    static constexpr u32 IOPIN = 0x0, IOSET = 0x4, IODIR = 0x8, IOCLR = 0xC;

    GpioModel();
    GpioModel(const GpioModel&) = delete;
    GpioModel& operator=(const GpioModel&) = delete;

    // The level held at a pin's input for the whole run (before the first access).
    void SetInput(unsigned Port, unsigned Bit, bool High);
    bool InputLevel(unsigned Port, unsigned Bit) const;
    // The pins as they stand: driven by the selected set where it makes them outputs.
    u32 Pins(unsigned Port) const;
    bool PinLevel(unsigned Port, unsigned Bit) const { return ((Pins(Port) >> Bit) & 1) != 0; }
    // SCS's GPIOM: the fast set drives ports 0 and 1.
    void SelectFast(bool Selected);
    bool FastSelected() const { return FastMode; }

    // Every change of a pin's level, one call per pin, as it happens. Inputs are held, so only
    // outputs change: a write to an output register or a direction register, or a GPIOM switch.
    std::function<void(unsigned Port, unsigned Bit, bool High)> OnPinChange;

    class LegacyBlock : public Device {
    public:
        explicit LegacyBlock(GpioModel& Owner) : Gpio(Owner) {}
        u32 Read32(u32 Offset) override;
        void Write32(u32 Offset, u32 Value) override;

    private:
        GpioModel& Gpio;
    };
    class FastBlock : public Device {
    public:
        explicit FastBlock(GpioModel& Owner) : Gpio(Owner) {}
        u32 Read32(u32 Offset) override { return Read(Offset, 4); }
        void Write32(u32 Offset, u32 Value) override { Write(Offset, 4, Value); }
        u32 Read(u32 Offset, unsigned Size) override;
        void Write(u32 Offset, unsigned Size, u32 Value) override;

    private:
        GpioModel& Gpio;
    };
    LegacyBlock Legacy{*this};
    FastBlock Fast{*this};

private:
    struct Branch {
        std::array<u32, Ports> Direction{};
        std::array<u32, Ports> Output{};
    };
    // What a set reads at a port's pins: its own outputs, the inputs elsewhere.
    u32 View(const Branch& Set, unsigned Port) const;
    bool Drives(const Branch& Set, unsigned Port) const;
    // Runs Change and tells of every pin of Port it moved (both ports 0 and 1 for a switch).
    template <typename F> void Changing(unsigned FirstPort, unsigned LastPort, F Change);

    Branch LegacySet;
    Branch FastSet;
    std::array<u32, Ports> Mask{};
    std::array<u32, Ports> Inputs{};
    bool FastMode = false;
};

}  // namespace model
