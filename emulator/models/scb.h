// LPC23xx system control block: main oscillator, PLL with its feed sequence and status, clock
// dividers, peripheral power, memory accelerator and memory map. The clock tree that results is
// available for checks (CPU and peripheral clock frequencies).
#pragma once

#include <functional>

#include "emulator/models/bus.h"

namespace model {

class SystemControlModel : public Device {
public:
    static constexpr u32 Base = 0xE01FC000;
    static constexpr u32 Size = 0x4000;
    static constexpr u32 OscillatorHz = 12000000;
    static constexpr u32 InternalRcHz = 4000000;

    u32 Read32(u32 Offset) override;
    void Write32(u32 Offset, u32 Value) override;

    unsigned OscillatorStartReads = 3;  // SCS reads after enabling until OSCSTAT shows
    unsigned LockReads = 3;             // PLLSTAT reads after enabling until PLOCK shows
    unsigned ConfigReadbackReads = 0;   // further PLLSTAT reads before MSEL/NSEL show the new values

    u32 MAMCR = 0, MAMTIM = 7, MEMMAP = 0, PCONP = 0x042887DE, CCLKCFG = 0, USBCLKCFG = 0;
    u32 CLKSRCSEL = 0, SCS = 0, PCLKSEL0 = 0, PCLKSEL1 = 0;
    u32 PLLCONWritten = 0, PLLCFGWritten = 0;  // values waiting for a feed
    u32 PLLCONActive = 0, PLLCFGActive = 0;    // values a feed has made effective
    bool Locked = false;
    unsigned Feeds = 0;

    // The clock tree's listeners. Every register write may retune it: ClocksChanging comes before
    // the write takes effect (what has run so far ran on the old clocks), ClocksChanged after it.
    std::function<void()> ClocksChanging;
    std::function<void()> ClocksChanged;

    // Set when the PLL was connected before it had locked with its configuration read back.
    bool ConnectedTooEarly = false;

    bool PllEnabled() const { return (PLLCONActive & 1) != 0; }
    bool PllConnected() const { return (PLLCONActive & 3) == 3 && Locked; }
    u32 PllInputHz() const;
    unsigned long long FccoHz() const;
    u32 CpuClockHz() const;
    // Peripheral n as numbered by the PCLKSEL registers (two bits each, n = 0..31).
    u32 PeripheralDivider(unsigned Peripheral) const;
    u32 PeripheralClockHz(unsigned Peripheral) const;
    static constexpr unsigned PclkTimer0 = 1, PclkTimer1 = 2, PclkUart0 = 3;

private:
    void WriteRegister(u32 Offset, u32 Value);
    u32 PllStat();
    unsigned OscillatorLeft = 0;
    unsigned LockLeft = 0;
    unsigned ReadbackLeft = 0;
    u32 ConfigShown = 0;
    bool FeedArmed = false;
};

}  // namespace model
