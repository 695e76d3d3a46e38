/*
 * Models the clock and system control registers and computes the CPU and peripheral clocks from
 * them. PLL writes are only stored until a feed, 0xAA then 0x55, copies them to the active values
 * that the frequency methods use. Start-up delays are counted in status reads, not in time, so
 * polling SCS or PLLSTAT is what makes the oscillator or the lock appear. Write32 calls the clock
 * listeners around each write, whichever register it hits.
 */
#include "emulator/models/scb.h"

#include <cstdio>

namespace model {

namespace {
constexpr u32 SCS_GPIOM = 0x01;
constexpr u32 SCS_OSCEN = 0x20;
constexpr u32 SCS_OSCSTAT = 0x40;
}  // namespace

u32 SystemControlModel::PllInputHz() const
{
    // Any other source selection, or an oscillator not yet reported as started, falls back to the
    // internal RC clock.
    const bool Oscillator = CLKSRCSEL == 1 && (SCS & SCS_OSCSTAT) != 0;
    return Oscillator ? OscillatorHz : InternalRcHz;
}

unsigned long long SystemControlModel::FccoHz() const
{
    const u32 Msel = (PLLCFGActive & 0x7FFF) + 1;
    const u32 Nsel = ((PLLCFGActive >> 16) & 0xFF) + 1;
    // 2ULL makes the product 64 bits wide, since large multipliers exceed 32 bits. Fields MSEL 11
    // and NSEL 0 with a 12 MHz input give 2 x 12 x 12 / 1 = 288 MHz.
    return 2ULL * Msel * PllInputHz() / Nsel;
}

u32 SystemControlModel::CpuClockHz() const
{
    // Until the PLL is enabled, connected and locked, the CPU runs from the PLL's input. From 288
    // MHz, CCLKCFG 3 divides by 4 and gives 72 MHz.
    const unsigned long long Source = PllConnected() ? FccoHz() : PllInputHz();
    return static_cast<u32>(Source / ((CCLKCFG & 0xFF) + 1));
}

u32 SystemControlModel::PeripheralDivider(unsigned Peripheral) const
{
    // Peripheral 3 uses bits 6 and 7 of PCLKSEL0, peripheral 16 bits 0 and 1 of PCLKSEL1. The
    // field is a code, not the divisor: 0 means 4 and 1 means 1.
    const u32 Select = Peripheral < 16 ? (PCLKSEL0 >> (2 * Peripheral)) & 3 : (PCLKSEL1 >> (2 * (Peripheral - 16))) & 3;
    static constexpr u32 Divider[4] = {4, 1, 2, 8};
    return Divider[Select];
}

u32 SystemControlModel::PeripheralClockHz(unsigned Peripheral) const
{
    return CpuClockHz() / PeripheralDivider(Peripheral);
}

// Once the PLL runs (enabled by a feed), its configuration against the manual's ranges: the
// multiplier M 6 to 512, the pre-divider N 1 to 32, the current-controlled oscillator at 2 x M x
// input / N between 275 and 550 MHz.
void SystemControlModel::CheckPllRange()
{
    if (!PllEnabled() || PllRangeSaid) {
        return;
    }
    const u32 M = (PLLCFGActive & 0x7FFF) + 1;
    const u32 N = ((PLLCFGActive >> 16) & 0xFF) + 1;
    const unsigned long long Fcco = FccoHz();
    if (M >= 6 && M <= 512 && N <= 32 && Fcco >= FccoMinHz && Fcco <= FccoMaxHz) {
        return;
    }
    // Set even when nobody listens, so a listener attached later hears nothing about this run.
    PllRangeSaid = true;
    if (OnPllOutOfRange) {
        char Text[200];
        std::snprintf(Text, sizeof Text,
                      "PLL outside the manual's ranges: M %u (6 to 512), N %u (1 to 32), input %.6g MHz, "
                      "Fcco %.6g MHz (275 to 550); it runs as configured",
                      M, N, PllInputHz() / 1e6, static_cast<double>(Fcco) / 1e6);
        OnPllOutOfRange(Text);
    }
}

// Each read moves the model on by one step. With LockReads at 3, the third read after enabling
// already shows the lock. The readback countdown starts only with the read after that one, because
// the two branches exclude each other.
u32 SystemControlModel::PllStat()
{
    if (PllEnabled() && !Locked) {
        if (LockLeft > 0) {
            --LockLeft;
        }
        Locked = LockLeft == 0;
    } else if (Locked && ReadbackLeft > 0) {
        --ReadbackLeft;
    }
    if (ReadbackLeft == 0) {
        ConfigShown = PLLCFGActive;
    }
    u32 Value = ConfigShown & 0x00FF7FFF;
    if ((PLLCONActive & 1) != 0) {
        Value |= 1U << 24;
    }
    if ((PLLCONActive & 2) != 0) {
        Value |= 1U << 25;
    }
    if (Locked) {
        Value |= 1U << 26;
    }
    return Value;
}

u32 SystemControlModel::Read32(u32 Offset)
{
    switch (Offset) {
    case 0x000: return MAMCR;
    case 0x004: return MAMTIM;
    case 0x040: return MEMMAP;
    case 0x080: return PLLCONWritten;
    case 0x084: return PLLCFGWritten;
    case 0x088: return PllStat();
    case 0x0C4: return PCONP;
    case 0x104: return CCLKCFG;
    case 0x108: return USBCLKCFG;
    case 0x10C: return CLKSRCSEL;
    case 0x1A0:
        // OSCSTAT rises within the read that ends the countdown, so that read already returns it.
        if ((SCS & SCS_OSCEN) != 0 && (SCS & SCS_OSCSTAT) == 0) {
            if (OscillatorLeft > 0) {
                --OscillatorLeft;
            }
            if (OscillatorLeft == 0) {
                SCS |= SCS_OSCSTAT;
            }
        }
        return SCS;
    case 0x1A8: return PCLKSEL0;
    case 0x1AC: return PCLKSEL1;
    default: Unmodelled(); return 0;
    }
}

void SystemControlModel::Write32(u32 Offset, u32 Value)
{
    if (ClocksChanging) {
        ClocksChanging();
    }
    WriteRegister(Offset, Value);
    if (ClocksChanged) {
        ClocksChanged();
    }
}

void SystemControlModel::WriteRegister(u32 Offset, u32 Value)
{
    // A write to any other register here between 0xAA and 0x55 breaks the feed sequence; reads do
    // not.
    if (Offset != 0x08C) {
        FeedArmed = false;
    }
    switch (Offset) {
    case 0x000: MAMCR = Value & 3; return;
    case 0x004: MAMTIM = Value & 7; return;
    case 0x040: {
        const u32 Map = Value & 3;
        if (Map == 3) {
            Unmodelled("reserved memory map 3");
            return;
        }
        if (Map != MEMMAP) {
            MEMMAP = Map;
            if (MemoryMapped) {
                MemoryMapped(Map);
            }
        }
        return;
    }
    case 0x080: PLLCONWritten = Value & 3; return;
    case 0x084: PLLCFGWritten = Value & 0x00FF7FFF; return;
    case 0x08C:
        if (Value == 0xAA) {
            FeedArmed = true;
            return;
        }
        if (Value == 0x55 && FeedArmed) {
            FeedArmed = false;
            ++Feeds;
            // Taken before PLLCONActive is replaced: a feed that only adds the connect bit to a
            // running PLL must keep its lock.
            const bool WasEnabled = PllEnabled();
            if (PLLCFGActive != PLLCFGWritten) {
                PLLCFGActive = PLLCFGWritten;
                Locked = false;
                LockLeft = LockReads;
                ReadbackLeft = ConfigReadbackReads;
            }
            PLLCONActive = PLLCONWritten;
            if (PllEnabled() && !WasEnabled) {
                Locked = false;
                LockLeft = LockReads;
                ReadbackLeft = ConfigReadbackReads;
            }
            // Tested after the lock may have been dropped above, so connecting in the same feed
            // that enables the PLL or changes its configuration counts as too early. ConfigShown
            // catches up only when PLLSTAT is read.
            if ((PLLCONActive & 2) != 0 && (!Locked || ReadbackLeft > 0 || ConfigShown != PLLCFGActive)) {
                ConnectedTooEarly = true;
            }
            CheckPllRange();
            return;
        }
        FeedArmed = false;
        return;
    case 0x0C4: PCONP = Value; return;
    case 0x104: CCLKCFG = Value & 0xFF; return;
    case 0x108: USBCLKCFG = Value & 0xF; return;
    case 0x10C:
        CLKSRCSEL = Value & 3;
        CheckPllRange();
        return;
    case 0x1A0:
        if ((Value & SCS_OSCEN) != 0 && (SCS & SCS_OSCEN) == 0) {
            OscillatorLeft = OscillatorStartReads;
        }
        // The mask leaves out OSCSTAT, so a write can neither set nor clear it.
        SCS = (SCS & SCS_OSCSTAT) | (Value & 0x3F);
        GpioMode.Set((SCS & SCS_GPIOM) != 0);
        return;
    case 0x1A8: PCLKSEL0 = Value; return;
    case 0x1AC: PCLKSEL1 = Value; return;
    default: Unmodelled(); return;
    }
}

}  // namespace model
