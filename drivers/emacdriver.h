// The board's Ethernet driver: the EMAC's DMA rings in the chip's Ethernet RAM, send and receive,
// and the DP83848C PHY. It is the board's side of the interface record (sys/seams.h): its
// InitPHYLayerInstance brings the interface up and fills the record with EMACSendFrame and
// PoolEthInterface.
#pragma once

#include "sys/seams.h"
#include "util/types.h"

// The EMAC's DMA rings in the chip's Ethernet RAM.
inline constexpr ULONG EthernetRAMBase = 0x7FE00000;
inline constexpr ULONG RxFragmentsPcs = 4;
inline constexpr ULONG TxFragmentsPcs = 6;

// Board driver operations (EMAC rings and PHY management).
void InitEMACDescr();
ULONG EMACSendFrame(PtrOSFrameRecT Frame);
void PoolEthInterface();
void WriteToPHY(ULONG PhyRegisterSelector, USHORT Value);
USHORT ReadFromPHY(ULONG PhyRegisterSelector);
