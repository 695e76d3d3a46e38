// The network interface: the frame record handed between all layers, the interface record
// through which the stack reaches the Ethernet driver, and the driver's operations.
// On the board the record is filled by the EMAC driver; the host port and the tests fill it
// with stand-ins of their own behind the same record.
#pragma once

#include <cstddef>

#include "util/types.h"

inline constexpr ULONG EthMaxFrameSzie = 1536;  // bytes of frame data in every buffer
inline constexpr ULONG EtherMTU = EthMaxFrameSzie;
inline constexpr ULONG EthMinFrameSize = 64;
inline constexpr USHORT EthMACAddressSize = 6;

// The EMAC's DMA rings in the chip's Ethernet RAM.
inline constexpr ULONG EthernetRAMBase = 0x7FE00000;
inline constexpr ULONG RxFragmentsPcs = 4;
inline constexpr ULONG TxFragmentsPcs = 6;

inline constexpr ULONG SendFrame_OK = 0;
inline constexpr ULONG SendFrame_DescrOvl = 1;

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

enum EtherSpeedMode : UCHAR { Mode_10MBIT = 0, Mode_100MBIT = 1, Mode_AutoNeg = 2 };

// Ownership at the seam, entry by entry: who holds a frame before, during and after the call.
using VoidServiceProcT = void (*)();
// Takes the frame with its ownership: the callee frees it, the caller never touches it again.
using FrameServiceProcT = void (*)(PtrOSFrameRecT Frame);
// Hands out a frame that the caller now owns and must free; NIL when none is free.
using AllocFrameMemoryProcT = PtrOSFrameRecT (*)(ULONG Size);
// Takes back a frame its owner has finished with.
using DeallocFrameMemoryProcT = void (*)(PtrOSFrameRecT Frame);
// Borrows the frame for the call (its bytes are copied at once); the caller keeps and frees it.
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

// Brings the interface up and fills EMACInstanceRec with the driver's defaults: received
// frames are dropped, allocation always fails, freeing does nothing. Never returns null.
PtrEMACInstanceRecT InitPHYLayerInstance(const UCHAR* MACAddress, EtherSpeedMode SpeedMode);

// The driver's defaults, installed by InitPHYLayerInstance until the IP layer hooks in.
void IgnoreFrame(PtrOSFrameRecT Frame);
PtrOSFrameRecT DefaultAllocation(ULONG Size);
void DefaultDeallocation(PtrOSFrameRecT Frame);

// Board driver operations (EMAC rings and PHY management).
void InitEMACDescr();
ULONG EMACSendFrame(PtrOSFrameRecT Frame);
void PoolEthInterface();
void WriteToPHY(ULONG PhyRegisterSelector, USHORT Value);
USHORT ReadFromPHY(ULONG PhyRegisterSelector);
