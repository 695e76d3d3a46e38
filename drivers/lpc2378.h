// Register addresses of the LPC2378 peripherals this firmware programs, under the names of the
// chip's documentation. Only the target-only files (drivers/, startup/) include this header.
#pragma once

#include "util/types.h"

namespace lpc2378 {

// System control block.
inline constexpr ULONG MAMCR = 0xE01FC000;
inline constexpr ULONG MAMTIM = 0xE01FC004;
inline constexpr ULONG MEMMAP = 0xE01FC040;
inline constexpr ULONG PLLCON = 0xE01FC080;
inline constexpr ULONG PLLCFG = 0xE01FC084;
inline constexpr ULONG PLLSTAT = 0xE01FC088;
// A change to PLLCON or PLLCFG takes effect only after 0xAA and then 0x55 are written here, with
// no other peripheral bus access in between. An interrupt handler that touches a register between
// the two writes spoils the sequence.
inline constexpr ULONG PLLFEED = 0xE01FC08C;
inline constexpr ULONG PCONP = 0xE01FC0C4;
inline constexpr ULONG CCLKCFG = 0xE01FC104;
inline constexpr ULONG USBCLKCFG = 0xE01FC108;
inline constexpr ULONG CLKSRCSEL = 0xE01FC10C;
inline constexpr ULONG SCS = 0xE01FC1A0;
inline constexpr ULONG PCLKSEL0 = 0xE01FC1A8;
inline constexpr ULONG PCLKSEL1 = 0xE01FC1AC;

// This value is bit 5 alone, the oscillator enable. The hardware answers in bit 6 of the same
// register, so start-up code must poll SCS_OSCSTAT before it clocks anything from the main
// oscillator.
inline constexpr ULONG SCS_OSCEN_RANGE = 0x20;
inline constexpr ULONG SCS_OSCSTAT = 1UL << 6;
inline constexpr ULONG PLLSTAT_PLOCK = 1UL << 26;
// The mask keeps bits 0 to 14 and 16 to 23, so a read of PLLSTAT can be compared with the value
// written to PLLCFG. The lock flag, bit 26 or 0x04000000, lies outside it and has to be tested
// separately.
inline constexpr ULONG PLLSTAT_CFG_MASK = 0x00FF7FFF;  // NSEL and MSEL read back
// PCONP holds the power bits of many peripherals, so this bit is ORed in, as RegSetBits32 does; a
// plain write would switch the others off. The EMAC registers are usable only once it is set.
inline constexpr ULONG PCENET = 0x40000000;            // EMAC power bit in PCONP
inline constexpr ULONG PCEMC = 0x800;                  // external memory controller power bit

// Pin connect block.
inline constexpr ULONG PINSEL0 = 0xE002C000;
// Each pin takes a two-bit field, so a driver clears its own fields and ORs in the new function,
// leaving the neighbouring pins as they were.
inline constexpr ULONG PINSEL2 = 0xE002C008;
inline constexpr ULONG PINSEL3 = 0xE002C00C;
inline constexpr ULONG PINSEL6 = 0xE002C018;
inline constexpr ULONG PINSEL8 = 0xE002C020;
inline constexpr ULONG PINSEL9 = 0xE002C024;
inline constexpr ULONG PINSEL10 = 0xE002C028;

// External memory controller.
inline constexpr ULONG EMCControl = 0xFFE08000;
inline constexpr ULONG EMCConfig = 0xFFE08008;
inline constexpr ULONG EMCStaticExtendedWait = 0xFFE08080;
inline constexpr ULONG EMCStaticConfig0 = 0xFFE08200;
inline constexpr ULONG EMCStaticWaitWen0 = 0xFFE08204;
inline constexpr ULONG EMCStaticWaitOen0 = 0xFFE08208;
inline constexpr ULONG EMCStaticWaitRd0 = 0xFFE0820C;
inline constexpr ULONG EMCStaticWaitPage0 = 0xFFE08210;
inline constexpr ULONG EMCStaticWaitWr0 = 0xFFE08214;
inline constexpr ULONG EMCStaticWaitTurn0 = 0xFFE08218;

// Vectored interrupt controller.
inline constexpr ULONG VICIRQStatus = 0xFFFFF000;
inline constexpr ULONG VICRawIntr = 0xFFFFF008;
inline constexpr ULONG VICIntSelect = 0xFFFFF00C;
// Enable and disable are two registers: a 1 written here enables a channel, a 1 written to
// VICIntEnClr disables it, and zeros change nothing. A driver can therefore mask its own channel
// with a single write, without a read-modify-write that could disturb another one.
inline constexpr ULONG VICIntEnable = 0xFFFFF010;
inline constexpr ULONG VICIntEnClr = 0xFFFFF014;
inline constexpr ULONG VICVectAddr0 = 0xFFFFF100;
inline constexpr ULONG VICVectPriority0 = 0xFFFFF200;
// Not the same as VICVectAddr0, which starts the per-channel table. A handler writes here as its
// last step, as UART0IrqHandler does, to tell the controller that the interrupt is finished;
// without it, interrupts of the same or lower priority stay blocked.
inline constexpr ULONG VICVectAddr = 0xFFFFFF00;
inline constexpr ULONG VICChannels = 32;
inline constexpr ULONG VICLowestPriority = 15;
// Channel must be below VICChannels, as nothing checks it. UART0 on channel 6 gives 0xFFFFF100 +
// 24 = 0xFFFFF118, and the last channel, 31, gives 0xFFFFF17C.
constexpr ULONG VICVectAddrN(ULONG Channel) { return VICVectAddr0 + 4 * Channel; }
constexpr ULONG VICVectPriorityN(ULONG Channel) { return VICVectPriority0 + 4 * Channel; }

inline constexpr ULONG VICChannelTimer0 = 4;
inline constexpr ULONG VICChannelTimer1 = 5;
inline constexpr ULONG VICChannelUART0 = 6;

// Timers 0 and 1: the same register block at two bases.
inline constexpr ULONG Timer0Base = 0xE0004000;
inline constexpr ULONG Timer1Base = 0xE0008000;
inline constexpr ULONG TimerIR = 0x00;
inline constexpr ULONG TimerTCR = 0x04;
inline constexpr ULONG TimerTC = 0x08;
inline constexpr ULONG TimerPR = 0x0C;
inline constexpr ULONG TimerMCR = 0x14;
inline constexpr ULONG TimerMR0 = 0x18;
inline constexpr ULONG T0IR = Timer0Base + TimerIR;
inline constexpr ULONG T0TCR = Timer0Base + TimerTCR;
inline constexpr ULONG T0MCR = Timer0Base + TimerMCR;
inline constexpr ULONG T0MR0 = Timer0Base + TimerMR0;
inline constexpr ULONG T1IR = Timer1Base + TimerIR;
inline constexpr ULONG T1TCR = Timer1Base + TimerTCR;
inline constexpr ULONG T1MCR = Timer1Base + TimerMCR;
inline constexpr ULONG T1MR0 = Timer1Base + TimerMR0;
// Bits 0 and 1 together make a periodic tick. The counter runs from 0 through MR0 before it
// resets, so the period is MR0 + 1 counts: 999 in MR0 gives 1000.
inline constexpr ULONG TimerMCR_MR0I_MR0R = 3;  // interrupt on MR0 and reset the counter
inline constexpr ULONG TimerTCR_Enable = 1;
// Writing this bit to the IR register clears the match interrupt; until then the request stays
// raised and the handler would be entered again.
inline constexpr ULONG TimerIR_MR0 = 1;

// UART0.
inline constexpr ULONG UART0Base = 0xE000C000;
// Three registers share this address: a read takes a received byte and a write sends one, but
// while U0LCR_DLAB is set both reach the low divisor byte. U0IER and U0DLM share the next address
// in the same way, so DLAB must be cleared again before data moves or interrupts are enabled.
inline constexpr ULONG U0RBR = UART0Base + 0x00;
inline constexpr ULONG U0THR = UART0Base + 0x00;
inline constexpr ULONG U0DLL = UART0Base + 0x00;
inline constexpr ULONG U0IER = UART0Base + 0x04;
inline constexpr ULONG U0DLM = UART0Base + 0x04;
inline constexpr ULONG U0IIR = UART0Base + 0x08;
inline constexpr ULONG U0FCR = UART0Base + 0x08;
inline constexpr ULONG U0LCR = UART0Base + 0x0C;
inline constexpr ULONG U0LSR = UART0Base + 0x14;
inline constexpr ULONG U0FDR = UART0Base + 0x28;
inline constexpr ULONG U0LCR_DLAB = 0x80;
// Set when the shift register is empty as well as the holding register, so the last stop bit has
// left the pin. UART0Working needs it because BusyStatus can drop to 0 while the last byte is
// still being shifted out.
inline constexpr ULONG U0LSR_TEMT = 1UL << 6;

// Ethernet MAC.
inline constexpr ULONG MAC1 = 0xFFE00000;
inline constexpr ULONG MAC2 = 0xFFE00004;
inline constexpr ULONG IPGT = 0xFFE00008;
inline constexpr ULONG IPGR = 0xFFE0000C;
inline constexpr ULONG CLRT = 0xFFE00010;
inline constexpr ULONG MAXF = 0xFFE00014;
inline constexpr ULONG SUPP = 0xFFE00018;
inline constexpr ULONG MCFG = 0xFFE00020;
inline constexpr ULONG MCMD = 0xFFE00024;
inline constexpr ULONG MADR = 0xFFE00028;
inline constexpr ULONG MWTD = 0xFFE0002C;
inline constexpr ULONG MRDD = 0xFFE00030;
inline constexpr ULONG MIND = 0xFFE00034;
inline constexpr ULONG SA0 = 0xFFE00040;
inline constexpr ULONG SA1 = 0xFFE00044;
inline constexpr ULONG SA2 = 0xFFE00048;
inline constexpr ULONG Command = 0xFFE00100;
inline constexpr ULONG RxDescriptor = 0xFFE00108;
inline constexpr ULONG RxStatus = 0xFFE0010C;
// Holds the ring size minus one, as does TxDescriptorNumber: the 4 receive fragments of
// RxFragmentsPcs are written as 3.
inline constexpr ULONG RxDescriptorNumber = 0xFFE00110;
inline constexpr ULONG RxProduceIndex = 0xFFE00114;
// Software advances this index and the MAC advances RxProduceIndex. For transmission the roles are
// swapped: software moves TxProduceIndex and the MAC moves TxConsumeIndex. Equal indices mean an
// empty ring.
inline constexpr ULONG RxConsumeIndex = 0xFFE00118;
inline constexpr ULONG TxDescriptor = 0xFFE0011C;
inline constexpr ULONG TxStatus = 0xFFE00120;
inline constexpr ULONG TxDescriptorNumber = 0xFFE00124;
inline constexpr ULONG TxProduceIndex = 0xFFE00128;
inline constexpr ULONG TxConsumeIndex = 0xFFE0012C;
inline constexpr ULONG RxFilterCtrl = 0xFFE00200;
inline constexpr ULONG IntEnable = 0xFFE00FE4;
inline constexpr ULONG EMACModuleID = 0xFFE00FFC;

// Ethernet RAM (16 KiB), where the EMAC's DMA finds descriptors and buffers.
inline constexpr ULONG EthernetRAMStart = 0x7FE00000;
// Ends at 0x7FE03FFF. With 4 receive and 6 transmit buffers of 1536 bytes, 15360 of the 16384
// bytes are taken, which leaves 1024 for descriptors and status words.
inline constexpr ULONG EthernetRAMSize = 0x4000;

}  // namespace lpc2378
