// The LPC2378's address space: every block the chip decodes, memory or peripheral, whether or not
// a model here answers it. Everything else is reserved, and the chip answers an access there with
// a data abort; within a block that exists, an address no register decodes raises none (each
// peripheral decodes only the address bits that tell its registers apart).
//
// Source: the LPC23xx user manual (NXP UM10211), chapter "LPC2300 memory addressing": the memory
// map figure, the table of AHB peripherals and the table of APB peripherals (16 KiB slots from
// 0xE0000000, slot 127 the system control block), with the LPC2378's sizes (512 KiB flash, 32 KiB
// local RAM, 8 KiB USB RAM, 16 KiB Ethernet RAM, 8 KiB boot ROM, the two 64 KiB static memory
// banks of its external memory controller).
#pragma once

#include <cstdint>

namespace model {

struct ChipBlock {
    std::uint32_t Base;
    std::uint32_t Size;
    const char* Name;
};

inline constexpr std::uint32_t ApbBase = 0xE0000000;
inline constexpr std::uint32_t ApbSlot = 0x4000;

inline constexpr ChipBlock ChipBlocks[] = {
    {0x00000000, 0x80000, "flash"},
    {0x3FFFC000, 0x4000, "fast GPIO"},
    {0x40000000, 0x8000, "local RAM"},
    {0x7FD00000, 0x2000, "USB RAM"},
    {0x7FE00000, 0x4000, "Ethernet RAM"},
    {0x7FFFE000, 0x2000, "boot ROM"},
    {0x80000000, 0x10000, "external static memory bank 0"},
    {0x81000000, 0x10000, "external static memory bank 1"},
    // APB peripherals; slots 5, 19 to 22, 24, 25 and 36 to 126 hold none.
    {ApbBase + 0 * ApbSlot, ApbSlot, "watchdog"},
    {ApbBase + 1 * ApbSlot, ApbSlot, "Timer0"},
    {ApbBase + 2 * ApbSlot, ApbSlot, "Timer1"},
    {ApbBase + 3 * ApbSlot, ApbSlot, "UART0"},
    {ApbBase + 4 * ApbSlot, ApbSlot, "UART1"},
    {ApbBase + 6 * ApbSlot, ApbSlot, "PWM1"},
    {ApbBase + 7 * ApbSlot, ApbSlot, "I2C0"},
    {ApbBase + 8 * ApbSlot, ApbSlot, "SPI"},
    {ApbBase + 9 * ApbSlot, ApbSlot, "RTC"},
    {ApbBase + 10 * ApbSlot, ApbSlot, "GPIO"},
    {ApbBase + 11 * ApbSlot, ApbSlot, "pin connect block"},
    {ApbBase + 12 * ApbSlot, ApbSlot, "SSP1"},
    {ApbBase + 13 * ApbSlot, ApbSlot, "ADC"},
    {ApbBase + 14 * ApbSlot, ApbSlot, "CAN acceptance filter RAM"},
    {ApbBase + 15 * ApbSlot, ApbSlot, "CAN acceptance filter"},
    {ApbBase + 16 * ApbSlot, ApbSlot, "CAN common"},
    {ApbBase + 17 * ApbSlot, ApbSlot, "CAN1"},
    {ApbBase + 18 * ApbSlot, ApbSlot, "CAN2"},
    {ApbBase + 23 * ApbSlot, ApbSlot, "I2C1"},
    {ApbBase + 26 * ApbSlot, ApbSlot, "SSP0"},
    {ApbBase + 27 * ApbSlot, ApbSlot, "DAC"},
    {ApbBase + 28 * ApbSlot, ApbSlot, "Timer2"},
    {ApbBase + 29 * ApbSlot, ApbSlot, "Timer3"},
    {ApbBase + 30 * ApbSlot, ApbSlot, "UART2"},
    {ApbBase + 31 * ApbSlot, ApbSlot, "UART3"},
    {ApbBase + 32 * ApbSlot, ApbSlot, "I2C2"},
    {ApbBase + 33 * ApbSlot, ApbSlot, "battery RAM"},
    {ApbBase + 34 * ApbSlot, ApbSlot, "I2S"},
    {ApbBase + 35 * ApbSlot, ApbSlot, "SD/MMC card interface"},
    {ApbBase + 127 * ApbSlot, ApbSlot, "system control block"},
    // AHB peripherals.
    {0xFFE00000, 0x4000, "Ethernet MAC"},
    {0xFFE04000, 0x4000, "general purpose DMA"},
    {0xFFE08000, 0x4000, "external memory controller"},
    {0xFFE0C000, 0x4000, "USB device"},
    {0xFFFFF000, 0x1000, "VIC"},
};

// The block that holds Address, or none where the chip reserves it.
constexpr const ChipBlock* ChipBlockAt(std::uint32_t Address)
{
    for (const ChipBlock& B : ChipBlocks) {
        if (Address - B.Base < B.Size) {
            return &B;
        }
    }
    return nullptr;
}

}  // namespace model
