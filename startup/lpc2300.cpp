// Reset steps from the oscillator to the external memory controller. The core leaves this at
// 48 MHz from the 12 MHz oscillator (PLL 288 MHz / 6) with every peripheral at 12 MHz.
#include "startup/lpc2300.h"

#include "drivers/lpc2378.h"
#include "drivers/regaccess.h"

using namespace lpc2378;

namespace {

constexpr ULONG ClockSourceMainOscillator = 1;
// The register holds each factor less one, so M = 12 and N = 1: 2 * 12 * 12 MHz / 1 = 288 MHz.
constexpr ULONG PLLCFG_M12_N1 = 0x0B;  // MSEL 11, NSEL 0
constexpr ULONG PLLCON_Enable = 1;
// Keeps the enable bit set while adding the connect bit (1 + 2).
constexpr ULONG PLLCON_EnableConnect = 3;
// Dividers are also stored less one: 5 divides by 6, and 288 / 6 = 48 MHz.
constexpr ULONG CpuClockDivideBy6 = 5;
constexpr ULONG UsbClockDivideBy6 = 5;
// A zero field selects a quarter of the core clock, 48 / 4 = 12 MHz. PeripheralClockHz in
// sys/systime.h relies on this rate for the 4.8 ms tick.
constexpr ULONG PeripheralClocksQuarter = 0;
constexpr ULONG PCONP_Peripherals = 0x04280FDE;
constexpr ULONG MAMTIM_4Clocks = 4;
constexpr ULONG MAMCR_FullyOn = 2;
constexpr ULONG EMCControl_Enable = 1;
constexpr ULONG EMCConfig_LittleEndian = 0;
constexpr ULONG PINSEL6_DataLines = 0x5555;
constexpr ULONG PINSEL8_AddressLines = 0x55555555;
constexpr ULONG PINSEL9_ControlLines = 0x50090000;
constexpr ULONG EMCPinSettleLoops = 1200000;
constexpr ULONG EMCTimingSettleLoops = 120000;

// Writes to PLLCON and PLLCFG take effect only after this pair, in this order with nothing
// between.
inline void PLLFeed()
{
    RegWrite32(PLLFEED, 0xAA);
    RegWrite32(PLLFEED, 0x55);
}

}  // namespace

extern "C" void ResetClockSetup()
{
    // The oscillator must report itself stable before it may feed the PLL.
    RegWrite32(SCS, SCS_OSCEN_RANGE);
    while ((RegRead32(SCS) & SCS_OSCSTAT) == 0) {
    }
    RegWrite32(CLKSRCSEL, ClockSourceMainOscillator);

    RegWrite32(PLLCFG, PLLCFG_M12_N1);
    PLLFeed();
    RegWrite32(PLLCON, PLLCON_Enable);
    PLLFeed();
    while ((RegRead32(PLLSTAT) & PLLSTAT_PLOCK) == 0) {
    }
    // Lock alone is not enough: the multiplier and divider must read back as configured.
    while ((RegRead32(PLLSTAT) & PLLSTAT_CFG_MASK) != PLLCFG_M12_N1) {
    }

    // The dividers go in before the PLL is connected; otherwise the core would be driven faster
    // than 48 MHz. Until then it runs straight from the oscillator, at 12 / 6 = 2 MHz.
    RegWrite32(CCLKCFG, CpuClockDivideBy6);
    RegWrite32(USBCLKCFG, UsbClockDivideBy6);
    RegWrite32(PCLKSEL0, PeripheralClocksQuarter);
    RegWrite32(PCLKSEL1, PeripheralClocksQuarter);
    RegWrite32(PLLCON, PLLCON_EnableConnect);
    PLLFeed();

    RegWrite32(PCONP, PCONP_Peripherals);
    RegWrite32(MAMTIM, MAMTIM_4Clocks);
    RegWrite32(MAMCR, MAMCR_FullyOn);

    // The memory controller needs power before its registers are written. Setting bits keeps the
    // peripherals chosen just above.
    RegSetBits32(PCONP, PCEMC);
    RegWrite32(EMCControl, EMCControl_Enable);
    RegWrite32(EMCConfig, EMCConfig_LittleEndian);
    RegWrite32(PINSEL6, PINSEL6_DataLines);
    RegWrite32(PINSEL8, PINSEL8_AddressLines);
    RegWrite32(PINSEL9, PINSEL9_ControlLines);
    BusyWait(EMCPinSettleLoops);
    RegWrite32(EMCStaticConfig0, 0);
    RegWrite32(EMCStaticWaitWen0, 2);
    RegWrite32(EMCStaticWaitOen0, 2);
    RegWrite32(EMCStaticWaitRd0, 0x1F);
    RegWrite32(EMCStaticWaitPage0, 0x1F);
    RegWrite32(EMCStaticWaitWr0, 0x1F);
    RegWrite32(EMCStaticWaitTurn0, 0xF);
    BusyWait(EMCTimingSettleLoops);
    RegWrite32(EMCStaticExtendedWait, 0);
}
