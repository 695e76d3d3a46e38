// The Ethernet driver of the board: the EMAC's descriptor rings in Ethernet RAM, frame send and
// receive polling, the DP83848C PHY through the MII management interface, and the EMAC set-up.
// Descriptors and buffers are reached through the register access layer like any register, so
// the same code runs against the EMAC model of the host tests.
#include "drivers/emacdriver.h"

#include <cstddef>

#include "console/trace.h"
#include "drivers/lpc2378.h"
#include "drivers/regaccess.h"
#include "drivers/uart0.h"
#include "util/variant.h"

using namespace lpc2378;

namespace {

// The EMAC's descriptor formats (little-endian words in Ethernet RAM).
struct RxDescriptor_RecT {
    ULONG Packet;
    ULONG Control;
};
struct RxStatus_RecT {
    ULONG StatusInfo;
    ULONG StatusHashCRC;
};
struct TxDescriptor_RecT {
    ULONG Packet;
    ULONG Control;
};
struct TxStatus_RecT {
    ULONG StatusInfo;
};
// The records serve only for sizeof and offsetof, no object of them exists. The EMAC steps through
// its arrays with these fixed strides, so padding or a wider ULONG would misplace every entry
// after the first.
static_assert(sizeof(RxDescriptor_RecT) == 8 && sizeof(RxStatus_RecT) == 8);
static_assert(sizeof(TxDescriptor_RecT) == 8 && sizeof(TxStatus_RecT) == 4);

constexpr ULONG RCTRL_SIZE = 0x000007FF;
// Asks for an interrupt when the descriptor is used; the set-up leaves IntEnable at 0, so
// reception is noticed by polling alone.
constexpr ULONG RCTRL_INT = 0x80000000;
constexpr ULONG RINFO_SIZE = 0x000007FF;
constexpr ULONG TCTRL_LAST = 0x40000000;

// Ethernet RAM layout: every array follows the previous one.
constexpr ULONG RxDescrBaseAdr = EthernetRAMBase;
constexpr ULONG RxStatusBaseAdr = RxDescrBaseAdr + RxFragmentsPcs * sizeof(RxDescriptor_RecT);
constexpr ULONG TxDescrBaseAdr = RxStatusBaseAdr + RxFragmentsPcs * sizeof(RxStatus_RecT);
constexpr ULONG TxStatusBaseAdr = TxDescrBaseAdr + TxFragmentsPcs * sizeof(TxDescriptor_RecT);
constexpr ULONG RxBufferBaseAdr = TxStatusBaseAdr + TxFragmentsPcs * sizeof(TxStatus_RecT);
constexpr ULONG TxBufferBaseAdr = RxBufferBaseAdr + RxFragmentsPcs * EthMaxFrameSzie;
constexpr ULONG EthernetRAMLayoutEnd = TxBufferBaseAdr + TxFragmentsPcs * EthMaxFrameSzie;
static_assert(RxStatusBaseAdr == 0x7FE00020 && TxDescrBaseAdr == 0x7FE00040);
static_assert(TxStatusBaseAdr == 0x7FE00070 && RxBufferBaseAdr == 0x7FE00088);
static_assert(TxBufferBaseAdr == 0x7FE01888 && EthernetRAMLayoutEnd == 0x7FE03C88);
static_assert(EthernetRAMLayoutEnd <= EthernetRAMStart + EthernetRAMSize, "rings fit the Ethernet RAM");
static_assert(RxBufferBaseAdr % 4 == 0 && EthMaxFrameSzie % 4 == 0, "buffers are word-aligned");
static_assert(EthMaxFrameSzie % 16 == 0, "a block copy of whole steps of four words stays in every buffer");
static_assert(EthMaxFrameSzie - 1 <= RCTRL_SIZE);

// The four address helpers do no range check; an index must be below the number of slots of its
// ring.
constexpr ULONG RxDescrAdr(ULONG Index) { return RxDescrBaseAdr + Index * sizeof(RxDescriptor_RecT); }
constexpr ULONG RxStatusAdr(ULONG Index) { return RxStatusBaseAdr + Index * sizeof(RxStatus_RecT); }
constexpr ULONG TxDescrAdr(ULONG Index) { return TxDescrBaseAdr + Index * sizeof(TxDescriptor_RecT); }
constexpr ULONG TxStatusAdr(ULONG Index) { return TxStatusBaseAdr + Index * sizeof(TxStatus_RecT); }

// DP83848C PHY.
constexpr ULONG DP83848C_DEF_ADR = 0x0100;
constexpr ULONG DP83848_BMCR = 0x00;
constexpr ULONG DP83848_BMSR = 0x01;
constexpr ULONG DP83848_IDR1 = 0x02;
constexpr ULONG DP83848_IDR2 = 0x03;
constexpr ULONG DP83848_STS = 0x10;
constexpr USHORT DP83848_BMCR_Reset = 0x8000;
constexpr USHORT DP83848_FULLD_10M = 0x0100;
constexpr USHORT DP83848_FULLD_100M = 0x2100;
constexpr USHORT DP83848_AUTO_NEG = 0x3000;
constexpr USHORT DP83848_Auto_Neg_Compl = 0x0020;
constexpr USHORT DP83848_Duplex_Status = 0x0004;
// Set at 10 Mbit/s, so a clear bit means 100 Mbit/s when the set-up chooses the value for SUPP.
constexpr USHORT DP83848_Speed_Stat_10M = 0x0002;
constexpr USHORT DP83848_Link_Status = 0x0001;
constexpr USHORT DP83848C_ID1 = 0x2000;
constexpr USHORT DP83848C_ID2 = 0x5C90;
// The low four bits hold the chip revision; masking them lets 0x5C90 and 0x5C92 both match.
constexpr USHORT DP83848_ID2_RevisionMask = 0xFFF0;
constexpr ULONG MII_WR_TOUT = 0x50000;
constexpr ULONG MII_RD_TOUT = 0x50000;
// The limits count register reads and not time, so the real wait depends on the clock and bus. One
// PHY read can itself use up to MII_RD_TOUT polls inside a loop bounded by this value.
constexpr ULONG PHYWaitReads = 0x100000;

constexpr ULONG OLD_EMAC_MODULE_ID = 0x39022000;
constexpr ULONG PINSEL2_EMAC_OldSilicon = 0x50151105;  // also P1.6 ENET_TX_CLK
constexpr ULONG PINSEL2_EMAC = 0x50150105;
constexpr ULONG PINSEL3_MDC_MDIO_Mask = 0xF;
constexpr ULONG PINSEL3_MDC_MDIO = 5;

constexpr ULONG MAC1_PASS_ALL = 0x2;
constexpr ULONG MAC1_REC_EN = 0x1;
constexpr ULONG MAC1_RES_TX = 0x100;
constexpr ULONG MAC1_RES_MCS_TX = 0x200;
constexpr ULONG MAC1_RES_RX = 0x400;
constexpr ULONG MAC1_RES_MCS_RX = 0x800;
constexpr ULONG MAC1_SIM_RES = 0x4000;
constexpr ULONG MAC1_SOFT_RES = 0x8000;
constexpr ULONG MAC2_CRC_EN = 0x10;
constexpr ULONG MAC2_PAD_EN = 0x20;
constexpr ULONG MAC2_FULL_DUP = 0x1;
constexpr ULONG CR_RX_EN = 0x1;
constexpr ULONG CR_TX_EN = 0x2;
constexpr ULONG CR_REG_RES = 0x8;
constexpr ULONG CR_TX_RES = 0x10;
constexpr ULONG CR_RX_RES = 0x20;
constexpr ULONG CR_PASS_RUNT_FRM = 0x40;
constexpr ULONG CR_RMII = 0x200;
constexpr ULONG CR_FULL_DUP = 0x400;
constexpr ULONG CLRT_DEF = 0x370F;
constexpr ULONG IPGR_DEF = 0x12;
constexpr ULONG IPGT_FULL_DUP = 0x15;
constexpr ULONG IPGT_HALF_DUP = 0x12;
constexpr ULONG SUPP_SPEED = 0x100;
constexpr ULONG SUPP_RES_RMII = 0x800;
constexpr ULONG RFC_UCAST_EN = 0x1;
constexpr ULONG RFC_BCAST_EN = 0x2;
constexpr ULONG RFC_PERFECT_EN = 0x20;
constexpr ULONG MCMD_READ = 0x1;
constexpr ULONG MIND_BUSY = 0x1;

constexpr ULONG MACResetWaitNops = 200;
constexpr ULONG RMIIResetWaitNops = 100;

// Rounds up to whole words: 61 bytes take 16 words. The copy loops therefore touch up to three
// bytes past the frame's length.
constexpr ULONG WordCount(ULONG Bytes) { return (Bytes + 3) / 4; }

void NopWait(ULONG Count)
{
    for (ULONG i = 0; i < Count; ++i) {
        NoOperation();
    }
}

}  // namespace

// --- descriptors, send and receive ----------------------------------------------------------

void InitEMACDescr()
{
    // Ties each descriptor to a buffer of its own for good; later code reads the address back and
    // never changes it. This has to run while receive and transmit are still disabled, because the
    // EMAC follows these tables as soon as it is enabled.
    for (ULONG i = 0; i < RxFragmentsPcs; ++i) {
        RegWrite32(RxDescrAdr(i) + offsetof(RxDescriptor_RecT, Packet), RxBufferBaseAdr + i * EthMaxFrameSzie);
        // The size field holds the byte count less one, so a buffer of 0x600 bytes is written as
        // 0x5FF.
        RegWrite32(RxDescrAdr(i) + offsetof(RxDescriptor_RecT, Control), RCTRL_INT | (EthMaxFrameSzie - 1));
        RegWrite32(RxStatusAdr(i) + offsetof(RxStatus_RecT, StatusInfo), 0);
        RegWrite32(RxStatusAdr(i) + offsetof(RxStatus_RecT, StatusHashCRC), 0);
    }
    for (ULONG i = 0; i < TxFragmentsPcs; ++i) {
        RegWrite32(TxDescrAdr(i) + offsetof(TxDescriptor_RecT, Packet), TxBufferBaseAdr + i * EthMaxFrameSzie);
        RegWrite32(TxDescrAdr(i) + offsetof(TxDescriptor_RecT, Control), 0);
        RegWrite32(TxStatusAdr(i) + offsetof(TxStatus_RecT, StatusInfo), 0);
    }
    RegWrite32(RxDescriptor, RxDescrBaseAdr);
    RegWrite32(RxStatus, RxStatusBaseAdr);
    // The number registers take the last index and not the count: 3 for four receive slots, and
    // below 5 for six transmit slots.
    RegWrite32(RxDescriptorNumber, RxFragmentsPcs - 1);
    RegWrite32(RxConsumeIndex, 0);
    RegWrite32(TxDescriptor, TxDescrBaseAdr);
    RegWrite32(TxStatus, TxStatusBaseAdr);
    RegWrite32(TxDescriptorNumber, TxFragmentsPcs - 1);
    RegWrite32(TxProduceIndex, 0);
}

ULONG EMACSendFrame(PtrOSFrameRecT Frame)
{
    // A frame larger than a transmit buffer cannot be handed to the EMAC whole; it is not sent.
    if (Frame->Length > EthMaxFrameSzie) {
        return SendFrame_DescrOvl;
    }
    PadToMinimumFrame(Frame);
    const ULONG Length = Frame->Length;
    const ULONG Index = RegRead32(TxProduceIndex);
    // The ring has six slots: no power of two, so no remainder, which the board would divide for.
    const ULONG Next = Index + 1 < TxFragmentsPcs ? Index + 1 : 0;
    if (Next == RegRead32(TxConsumeIndex)) {
        return SendFrame_DescrOvl;
    }
    const ULONG Buffer = RegRead32(TxDescrAdr(Index) + offsetof(TxDescriptor_RecT, Packet));
    RegWriteWords(Buffer, Frame->Data, WordCount(Length));
    RegWrite32(TxDescrAdr(Index) + offsetof(TxDescriptor_RecT, Control), (Length - 1) | TCTRL_LAST);
    RegWrite32(TxProduceIndex, Next);
    if constexpr (TraceBuild) {
        static constexpr UCHAR SentBlockTitle[] = "\r\n\r\nBlok wyslany do sieci:\r\n";
        UART0SendString(SentBlockTitle);
        traceBlock(Frame->Data, static_cast<USHORT>(Frame->Length));
    }
    return SendFrame_OK;
}

namespace {

// The frame the DMA stored at Index of the receive ring: copied into a pool buffer, the
// descriptor given back, the frame handed on.
[[gnu::noinline]] void TakeReceivedFrame(ULONG Index)
{
    const ULONG FrameStatus = RegRead32(RxStatusAdr(Index) + offsetof(RxStatus_RecT, StatusInfo));
    // The size field counts the frame check sequence and is one less than the byte count; below 3
    // the subtraction wraps and the frame is dropped as too long.
    const ULONG RxDataLength = (FrameStatus & RINFO_SIZE) - 3;
    PtrOSFrameRecT Frame = NIL;
    if (RxDataLength <= EthMaxFrameSzie) {
        Frame = EMACInstanceRec.InterfaceAllocFrameMemory(RxDataLength);
        if (Frame != NIL) {
            Frame->Length = RxDataLength;
            Frame->Index = 0;
            const ULONG Buffer = RegRead32(RxDescrAdr(Index) + offsetof(RxDescriptor_RecT, Packet));
            RegReadWords(Buffer, Frame->Data, WordCount(RxDataLength));
            if constexpr (TraceBuild) {
                static constexpr UCHAR ReceivedBlockTitle[] = "\r\n\r\nBlok odebrany z sieci:\r\n";
                UART0SendString(ReceivedBlockTitle);
                traceBlock(Frame->Data, static_cast<USHORT>(Frame->Length));
            }
        }
    }
    RegWrite32(RxConsumeIndex, (Index + 1) % RxFragmentsPcs);
    if (Frame != NIL) {
        EMACInstanceRec.InterfaceProcessFrame(Frame);
    }
}

}  // namespace

// An empty ring is what almost every pass of the main loop finds. The copy is out of line so that
// this case saves and restores no register (the copy needs eight): it reads the two indices and
// returns.
void PoolEthInterface()
{
    const ULONG Index = RegRead32(RxConsumeIndex);
    if (RegRead32(RxProduceIndex) != Index) {
        TakeReceivedFrame(Index);
    }
}

// --- PHY management -----------------------------------------------------------------------

[[gnu::noinline]] void WriteToPHY(ULONG PhyRegisterSelector, USHORT Value)
{
    RegWrite32(MADR, DP83848C_DEF_ADR | PhyRegisterSelector);
    RegWrite32(MWTD, Value);
    for (ULONG Poll = 0; Poll < MII_WR_TOUT; ++Poll) {
        if ((RegRead32(MIND) & MIND_BUSY) == 0) {
            break;
        }
    }
}

[[gnu::noinline]] USHORT ReadFromPHY(ULONG PhyRegisterSelector)
{
    RegWrite32(MADR, DP83848C_DEF_ADR | PhyRegisterSelector);
    RegWrite32(MCMD, MCMD_READ);
    for (ULONG Poll = 0; Poll < MII_RD_TOUT; ++Poll) {
        if ((RegRead32(MIND) & MIND_BUSY) == 0) {
            break;
        }
    }
    RegWrite32(MCMD, 0);
    return static_cast<USHORT>(RegRead32(MRDD) & 0xFFFF);
}

// --- bring-up -------------------------------------------------------------------------------

namespace {

// Reads Register until the Mask bits read Wanted, PHYWaitReads times at most; the last value read.
// Inlined: each wait tests its own constant bits.
[[gnu::always_inline]] inline USHORT WaitForPHY(ULONG Register, USHORT Mask, USHORT Wanted)
{
    USHORT Value = 0;
    for (ULONG Read = 0; Read < PHYWaitReads; ++Read) {
        Value = ReadFromPHY(Register);
        if ((Value & Mask) == Wanted) {
            break;
        }
    }
    return Value;
}

// Power, and the pins of the RMII and the management interface. The first silicon revision also
// needs the transmit clock pin.
void ConnectEMAC()
{
    RegSetBits32(PCONP, PCENET);
    if (RegRead32(EMACModuleID) == OLD_EMAC_MODULE_ID) {
        RegWrite32(PINSEL2, PINSEL2_EMAC_OldSilicon);
    } else {
        RegWrite32(PINSEL2, PINSEL2_EMAC);
    }
    RegWrite32(PINSEL3, (RegRead32(PINSEL3) & ~PINSEL3_MDC_MDIO_Mask) | PINSEL3_MDC_MDIO);
}

// The MAC reset and set up for RMII, then the RMII interface reset.
void ResetMAC()
{
    RegWrite32(MAC1, MAC1_RES_TX | MAC1_RES_MCS_TX | MAC1_RES_RX | MAC1_RES_MCS_RX | MAC1_SIM_RES | MAC1_SOFT_RES);
    RegWrite32(Command, CR_REG_RES | CR_TX_RES | CR_RX_RES);
    NopWait(MACResetWaitNops);

    RegWrite32(MAC1, MAC1_PASS_ALL);
    RegWrite32(MAC2, MAC2_CRC_EN | MAC2_PAD_EN);
    RegWrite32(MAXF, EthMaxFrameSzie);
    RegWrite32(CLRT, CLRT_DEF);
    RegWrite32(IPGR, IPGR_DEF);
    RegWrite32(Command, CR_RMII | CR_PASS_RUNT_FRM);

    RegWrite32(SUPP, SUPP_RES_RMII);
    NopWait(RMIIResetWaitNops);
    RegWrite32(SUPP, 0);
}

void ResetPHY()
{
    WriteToPHY(DP83848_BMCR, DP83848_BMCR_Reset);
    WaitForPHY(DP83848_BMCR, DP83848_BMCR_Reset, 0);
}

bool IsDP83848C()
{
    const USHORT Ident1 = ReadFromPHY(DP83848_IDR1);
    const USHORT Ident2 = ReadFromPHY(DP83848_IDR2);
    return Ident1 == DP83848C_ID1 && (Ident2 & DP83848_ID2_RevisionMask) == DP83848C_ID2;
}

// Auto-negotiation, awaited until it completes; or a forced speed, full duplex.
void NegotiateOrForce(EtherSpeedMode SpeedMode)
{
    switch (SpeedMode) {
    case Mode_100MBIT:
        WriteToPHY(DP83848_BMCR, DP83848_FULLD_100M);
        break;
    case Mode_AutoNeg:
        WriteToPHY(DP83848_BMCR, DP83848_AUTO_NEG);
        WaitForPHY(DP83848_BMSR, DP83848_Auto_Neg_Compl, DP83848_Auto_Neg_Compl);
        break;
    case Mode_10MBIT:
    default:
        WriteToPHY(DP83848_BMCR, DP83848_FULLD_10M);
        break;
    }
}

// The PHY status once the link is up, or when the wait gives up.
USHORT WaitForLink() { return WaitForPHY(DP83848_STS, DP83848_Link_Status, DP83848_Link_Status); }

// The MAC follows the duplex and speed the PHY reports.
void FollowLink(USHORT PHYStatus)
{
    if ((PHYStatus & DP83848_Duplex_Status) != 0) {
        RegSetBits32(MAC2, MAC2_FULL_DUP);
        RegSetBits32(Command, CR_FULL_DUP);
        RegWrite32(IPGT, IPGT_FULL_DUP);
    } else {
        RegWrite32(IPGT, IPGT_HALF_DUP);
    }
    if ((PHYStatus & DP83848_Speed_Stat_10M) != 0) {
        RegWrite32(SUPP, 0);
    } else {
        RegWrite32(SUPP, SUPP_SPEED);
    }
}

// The station address, the rings, the receive filter; then receive and transmit start.
void StartEMAC(const UCHAR* Mac)
{
    RegWrite32(SA0, ULONG{Mac[0]} | (ULONG{Mac[1]} << 8));
    RegWrite32(SA1, ULONG{Mac[2]} | (ULONG{Mac[3]} << 8));
    RegWrite32(SA2, ULONG{Mac[4]} | (ULONG{Mac[5]} << 8));

    InitEMACDescr();

    RegWrite32(RxFilterCtrl, RFC_UCAST_EN | RFC_BCAST_EN | RFC_PERFECT_EN);
    RegWrite32(IntEnable, 0);
    RegSetBits32(Command, CR_RX_EN | CR_TX_EN);
    RegSetBits32(MAC1, MAC1_REC_EN);
}

}  // namespace

PtrEMACInstanceRecT InitPHYLayerInstance(const UCHAR* MACAddress, EtherSpeedMode SpeedMode)
{
    FillInterfaceRecord(MACAddress, PoolEthInterface, EMACSendFrame);

    ConnectEMAC();
    ResetMAC();
    ResetPHY();
    // Another PHY is left as it comes up.
    if (IsDP83848C()) {
        NegotiateOrForce(SpeedMode);
    }
    FollowLink(WaitForLink());
    StartEMAC(EMACInstanceRec.InterfaceMACAddress);
    return &EMACInstanceRec;
}
