// LPC23xx system control block: main oscillator, PLL with its feed sequence and status, clock
// dividers, peripheral power, memory accelerator and memory map. The clock tree that results is
// available for checks (CPU and peripheral clock frequencies).
#pragma once

#include <functional>
#include <string>

#include "emulator/models/bus.h"
#include "emulator/models/line.h"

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

    // SCS's GPIOM bit: high while the fast GPIO registers drive ports 0 and 1.
    Line GpioMode;
    // A MEMMAP write of a mapping other than the one in place: 0 the boot loader's vectors,
    // 1 the user flash's, 2 the user RAM's at 0 (3 is reserved: reported, nothing changes).
    std::function<void(u32 Map)> MemoryMapped;
    // The PLL enabled with a configuration outside the manual's ranges (Fcco 275 to 550 MHz,
    // M 6 to 512, N 1 to 32), said once a run with what it is; it runs as configured.
    std::function<void(const std::string& Text)> OnPllOutOfRange;
    static constexpr unsigned long long FccoMinHz = 275000000, FccoMaxHz = 550000000;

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
    void CheckPllRange();
    u32 PllStat();
    unsigned OscillatorLeft = 0;
    unsigned LockLeft = 0;
    unsigned ReadbackLeft = 0;
    u32 ConfigShown = 0;
    bool FeedArmed = false;
    bool PllRangeSaid = false;
};

}  // namespace model
