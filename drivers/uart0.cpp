// The console on UART0: interrupt-driven output through a 128-byte ring and input into a 64-byte
// ring. The main-loop side touches a ring only with UART0's VIC channel masked; that mask is the
// only lock between it and the interrupt handler.
#include "drivers/uart0.h"

#include "drivers/lpc2378.h"
#include "drivers/regaccess.h"

using namespace lpc2378;

namespace {

struct InpSerialBufferRecT {
    USHORT RdDataPointer;
    USHORT WrDataPointer;
    UCHAR Buffer[InpSerialBuffSize];
};

struct OutSerialBufferRecT {
    USHORT RdDataPointer;
    USHORT WrDataPointer;
    USHORT BusyStatus;
    UCHAR Buffer[OutSerialBuffSize];
};

volatile InpSerialBufferRecT UART0InpBuffer;
volatile OutSerialBufferRecT UART0OutBuffer;

constexpr ULONG UART0InterruptMask = 1UL << VICChannelUART0;
static_assert(UART0InterruptMask == 0x40);

constexpr ULONG PINSEL0_UART0_Mask = 0xF0;
constexpr ULONG PINSEL0_UART0_TXD_RXD = 0x50;
constexpr ULONG U0FDR_NoFraction = 0x10;     // DIVADDVAL 0, MULVAL 1
constexpr ULONG U0FCR_EnableResetBoth = 7;  // FIFOs on and reset, receive trigger at 1 byte
constexpr ULONG U0IER_RBR_THRE = 3;
constexpr ULONG IIR_NoPending = 0x01;
constexpr ULONG IIR_THRE = 1;
constexpr ULONG IIR_RDA = 2;
constexpr ULONG FullRingWaitLoops = 5;  // unmasked for a few instructions

static_assert((OutSerialBuffSize & (OutSerialBuffSize - 1)) == 0, "the output ring wraps by a mask");

constexpr USHORT NextIndex(USHORT Index, USHORT Size) { return static_cast<USHORT>((Index + 1) % Size); }

}  // namespace

void UART0InputReset()
{
    UART0InpBuffer.RdDataPointer = 0;
    UART0InpBuffer.WrDataPointer = 0;
}

void UART0OutputReset()
{
    UART0OutBuffer.RdDataPointer = 0;
    UART0OutBuffer.WrDataPointer = 0;
    UART0OutBuffer.BusyStatus = 0;
}

void UART0DisableInterrupt() { RegWrite32(VICIntEnClr, UART0InterruptMask); }

void UART0EnableInterrupt() { RegWrite32(VICIntEnable, UART0InterruptMask); }

void UART0InitEnvir()
{
    RegWrite32(PINSEL0, RegRead32(PINSEL0) & ~PINSEL0_UART0_Mask);
    RegWrite32(PINSEL0, RegRead32(PINSEL0) | PINSEL0_UART0_TXD_RXD);
    UART0InputReset();
    UART0OutputReset();
}

void UART0HardwInit(ULONG PeriphClk, UCHAR SerialMode, ULONG SerialSpeed)
{
    UART0DisableInterrupt();
    UART0InputReset();
    UART0OutputReset();

    const ULONG Quotient = PeriphClk >> 4;
    ULONG Fdiv = Quotient / SerialSpeed;
    const ULONG Fmod = Quotient % SerialSpeed;
    if (2 * Fmod >= SerialSpeed) {
        Fdiv = Fdiv + 1;
    }

    RegWrite32(U0FDR, U0FDR_NoFraction);
    RegWrite32(U0LCR, U0LCR_DLAB);
    RegWrite32(U0DLL, Fdiv & 0xFF);
    RegWrite32(U0DLM, (Fdiv >> 8) & 0xFF);
    RegWrite32(U0LCR, SerialMode);
    RegWrite32(U0FCR, U0FCR_EnableResetBoth);
    RegWrite32(VICVectAddrN(VICChannelUART0), HandlerAddress(UART0IrqHandler));
    RegWrite32(VICVectPriorityN(VICChannelUART0), VICLowestPriority);
    UART0EnableInterrupt();
    RegWrite32(U0IER, U0IER_RBR_THRE);
}

DRIVER_IRQ_HANDLER void UART0IrqHandler()
{
    for (;;) {
        const ULONG U0IrqStatus = RegRead32(U0IIR) & 0xFF;
        if ((U0IrqStatus & IIR_NoPending) != 0) {
            break;
        }
        const ULONG Identification = (U0IrqStatus >> 1) & 3;
        if (Identification == IIR_THRE) {
            const USHORT Rd = UART0OutBuffer.RdDataPointer;
            if (Rd == UART0OutBuffer.WrDataPointer) {
                UART0OutBuffer.BusyStatus = 0;
            } else {
                const UCHAR Data = UART0OutBuffer.Buffer[Rd];
                UART0OutBuffer.RdDataPointer = NextIndex(Rd, OutSerialBuffSize);
                RegWrite32(U0THR, Data);
            }
        } else if (Identification == IIR_RDA) {
            const auto Data = static_cast<UCHAR>(RegRead32(U0RBR));
            const USHORT Wr = UART0InpBuffer.WrDataPointer;
            UART0InpBuffer.Buffer[Wr] = Data;
            UART0InpBuffer.WrDataPointer = NextIndex(Wr, InpSerialBuffSize);
        } else {
            break;
        }
    }
    RegWrite32(VICVectAddr, 0);
}

namespace {

constexpr UCHAR NoMoreBytes[1] = {0};

// Data, then every byte of Rest up to its zero byte, into the transmitter or the ring, with
// UART0's VIC channel masked on entry and on return. While the transmitter is idle the first byte
// goes straight to it; the others go into the ring in one loop up to the byte before the read
// index, the write index kept in a register and stored once. When the ring is full the mask is
// lifted for a moment so that a pending UART0 interrupt can take a byte out. The handler, held
// off meanwhile, finds the ring as the bytes one by one would have left it: the transmitter
// becomes idle only when the handler finds the ring empty, which a ring that was full cannot
// become in that moment, so it stays busy after the first byte.
void QueueMasked(UCHAR Data, const UCHAR* Rest)
{
    // Data goes in whatever it is (UART0Send may send a zero byte); the rest up to its zero.
    for (;;) {
        if (UART0OutBuffer.BusyStatus == 0) {
            RegWrite32(U0THR, Data);
            UART0OutBuffer.BusyStatus = 1;
            Data = *Rest++;
        } else {
            ULONG Wr = UART0OutBuffer.WrDataPointer;
            const ULONG Full = (UART0OutBuffer.RdDataPointer - 1U) & (OutSerialBuffSize - 1);
            if (Wr == Full) {
                UART0EnableInterrupt();
                BusyWait(FullRingWaitLoops);
                UART0DisableInterrupt();
                continue;
            }
            // Plain stores, published by the index after them.
            auto* const Ring = const_cast<UCHAR*>(UART0OutBuffer.Buffer);
            do {
                Ring[Wr] = Data;
                Wr = (Wr + 1) & (OutSerialBuffSize - 1);
                Data = *Rest++;
            } while (Data != 0 && Wr != Full);
            asm volatile("" ::: "memory");
            UART0OutBuffer.WrDataPointer = static_cast<USHORT>(Wr);
        }
        if (Data == 0) {
            return;
        }
    }
}

}  // namespace

void UART0Send(UCHAR Data)
{
    UART0DisableInterrupt();
    QueueMasked(Data, NoMoreBytes);
    UART0EnableInterrupt();
}

// The whole string goes in under one mask.
void UART0SendString(const UCHAR* String)
{
    UART0DisableInterrupt();
    if (*String != 0) {
        QueueMasked(*String, String + 1);
    }
    UART0EnableInterrupt();
}

ULONG UART0DataPresent()
{
    UART0DisableInterrupt();
    const ULONG Present = UART0InpBuffer.RdDataPointer != UART0InpBuffer.WrDataPointer ? 1 : 0;
    UART0EnableInterrupt();
    return Present;
}

UCHAR UART0GetData()
{
    UART0DisableInterrupt();
    UCHAR Data = 0;
    const USHORT Rd = UART0InpBuffer.RdDataPointer;
    if (Rd != UART0InpBuffer.WrDataPointer) {
        Data = UART0InpBuffer.Buffer[Rd];
        UART0InpBuffer.RdDataPointer = NextIndex(Rd, InpSerialBuffSize);
    }
    UART0EnableInterrupt();
    return Data;
}

UCHAR UART0Working()
{
    if (UART0OutBuffer.BusyStatus == 0 && (RegRead32(U0LSR) & U0LSR_TEMT) != 0) {
        return TRUE;
    }
    return FALSE;
}
