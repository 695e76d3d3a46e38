// The seams: everything the portable code (app/, net/, sys/, console/) and the build below it
// know of each other. Exactly one stand-in per build provides the hooks below the line: the
// board (drivers/, startup/), the host port (port/host/) or the test support (tests/support/).
// The portable code provides the entries the stand-ins call back (the tick's work, the
// interface record's defaults).
#pragma once

#include <cstddef>

#include "util/types.h"

// --- the frame ------------------------------------------------------------------------------

inline constexpr ULONG EthMaxFrameSzie = 1536;  // bytes of frame data in every buffer
inline constexpr ULONG EtherMTU = EthMaxFrameSzie;
// The least a frame is sent with, frame check sequence included: the board's EMAC driver pads
// to it, and so does every other build's send.
inline constexpr ULONG EthMinFrameSize = 64;
inline constexpr USHORT EthMACAddressSize = 6;

// One Ethernet frame without its frame check sequence. Length is the byte count and the write
// cursor of the Add operations; Index is the read cursor of the Read operations.
struct OSFrameRecT {
    ULONG Length;
    ULONG Index;
    alignas(8) UCHAR Data[EthMaxFrameSzie];
};
using PtrOSFrameRecT = OSFrameRecT*;

static_assert(sizeof(OSFrameRecT::Data) == 1536, "every frame buffer holds 1536 bytes");
static_assert(offsetof(OSFrameRecT, Data) % 4 == 0, "frame data is copied by whole words");

struct EtherPackedHeaderRecT {
    UCHAR DestinMACAddress[EthMACAddressSize];
    UCHAR SourceMACAddress[EthMACAddressSize];
    USHORT LengthOrType;
};

// --- the interface record -------------------------------------------------------------------

inline constexpr ULONG SendFrame_OK = 0;
inline constexpr ULONG SendFrame_DescrOvl = 1;

enum EtherSpeedMode : UCHAR { Mode_10MBIT = 0, Mode_100MBIT = 1, Mode_AutoNeg = 2 };

// Ownership at the seam, entry by entry: who holds a frame before, during and after the call.
using VoidServiceProcT = void (*)();
// Takes the frame with its ownership: the callee frees it, the caller never touches it again.
using FrameServiceProcT = void (*)(PtrOSFrameRecT Frame);
// Hands out a frame that the caller now owns and must free; NIL when none is free.
using AllocFrameMemoryProcT = PtrOSFrameRecT (*)(ULONG Size);
// Takes back a frame its owner has finished with.
using DeallocFrameMemoryProcT = void (*)(PtrOSFrameRecT Frame);
// The send contract, the same in every build. Borrows the frame for the call: its bytes are
// copied out at once, and the caller keeps and frees it. A frame longer than EthMaxFrameSzie is
// not sent (SendFrame_DescrOvl). A shorter one than EthMinFrameSize is first padded in place
// (PadToMinimumFrame): zeros after its bytes, Length raised to EthMinFrameSize. What goes out,
// and what the velmora console dumps as the sent block, is Data[0..Length) after the padding.
using SendFrameServiceProcT = ULONG (*)(PtrOSFrameRecT Frame);

struct EMACInstanceRecT {
    UCHAR InterfaceMACAddress[EthMACAddressSize];
    VoidServiceProcT CheckEthInterface;                   // at most one received frame to InterfaceProcessFrame
    FrameServiceProcT InterfaceProcessFrame;              // takes a received frame and its ownership
    AllocFrameMemoryProcT InterfaceAllocFrameMemory;      // the caller owns the frame it gets
    DeallocFrameMemoryProcT InterfaceDeallocFrameMemory;  // the owner gives its frame back
    SendFrameServiceProcT InterfaceSendFrame;             // copies the frame; the caller keeps it
};
using PtrEMACInstanceRecT = EMACInstanceRecT*;

// The one interface record of the build.
extern EMACInstanceRecT EMACInstanceRec;

// The defaults of the record until the IP layer hooks in: a received frame is handed straight
// to the current deallocator, allocation always fails, freeing does nothing.
void IgnoreFrame(PtrOSFrameRecT Frame);
PtrOSFrameRecT DefaultAllocation(ULONG Size);
void DefaultDeallocation(PtrOSFrameRecT Frame);

// Fills EMACInstanceRec for a build's interface: its poll and its send, the defaults above for
// the rest, and the address. Every build's InitPHYLayerInstance fills the record through it.
PtrEMACInstanceRecT FillInterfaceRecord(const UCHAR* MACAddress, VoidServiceProcT Poll, SendFrameServiceProcT Send);

// The first half of every send: a frame shorter than the minimum grows in place with zeros.
// The length is kept in a register and stored once: one store a byte of padding.
inline void PadToMinimumFrame(PtrOSFrameRecT Frame)
{
    ULONG Length = Frame->Length;
    if (Length < EthMinFrameSize) {
        do {
            Frame->Data[Length] = 0;
        } while (++Length < EthMinFrameSize);
        Frame->Length = static_cast<decltype(Frame->Length)>(Length);
    }
}

// Provided by each build: brings the interface up and fills the record through
// FillInterfaceRecord. Never returns null.
PtrEMACInstanceRecT InitPHYLayerInstance(const UCHAR* MACAddress, EtherSpeedMode SpeedMode);

// The application's address, with which it brings the interface up; the host port sets it from
// its command line before the start.
extern UCHAR MachineMACAddr[EthMACAddressSize];

// --- the console operations -----------------------------------------------------------------
// A byte stream out (and in). On the board UART0 with interrupt-driven rings; the host port and
// the tests stand in with byte streams of their own.

void UART0InitEnvir();
void UART0HardwInit(ULONG PeriphClk, UCHAR SerialMode, ULONG SerialSpeed);
void UART0Send(UCHAR Data);
void UART0SendString(const UCHAR* String);
ULONG UART0DataPresent();
UCHAR UART0GetData();
UCHAR UART0Working();
void UART0InputReset();
void UART0OutputReset();
void UART0DisableInterrupt();
void UART0EnableInterrupt();

// --- the tick ---------------------------------------------------------------------------------

// Provided by each build's tick source: starts the periodic tick (Timer0 and its VIC slot on the
// board). The IP layer calls it when it clears its timer state.
void StartIPTimerHardware();
// The stack's: the work of one tick, which the tick source calls (the Timer0 interrupt on the
// board, the monotonic clock on the host, the tests by hand). Touches no register.
void IPTimerTick();
// The stack's: ticks from now until IPTimerTick raises the next IP time event, 1 to
// IPTimeEventTicks. Beside TicksToNextTimer, for a tick source that sleeps while idle.
ULONG TicksToNextTimeEvent();
// The application's: the work of one Timer1 interrupt. Touches no register.
void Timer1Tick();

// --- start-up hooks ---------------------------------------------------------------------------

// Memory map and interrupt controller to a known state; the first call of main.
void SysInit();
// Timer1 and the console pins and buffers on the board.
void HardwareInit();
// The endless wait of Halt. On the board an empty loop; a build without the board may end the
// program here instead.
[[noreturn]] void HaltLoop();

// --- the register bus of the builds without the chip -------------------------------------------
// Off the board the drivers' register accesses (drivers/regaccess.h) land here; the driver tests
// provide them with the board of register models.

using IrqHandlerT = void (*)();

ULONG BusRead32(ULONG Address);
void BusWrite32(ULONG Address, ULONG Value);
ULONG BusHandlerAddress(IrqHandlerT Handler);
void BusDelay(ULONG Iterations);
