/*
 * Models an Ethernet controller whose descriptor rings and buffers lie in a separate RAM model.
 * Register writes store masked values, and some act at once: a new transmit produce index sends
 * the queued frames into Sent, and a management command reads or writes Phy. Receive fills the
 * next receive buffer, writes its status entry and moves the produce index. Ring addresses, ring
 * sizes and the enable bits must be set before frames can move. No clock drives any of this; the
 * management busy state counts register reads instead.
 */
#include "tests/models/emac.h"

#include <cstring>

namespace model {

// The bus passes only aligned offsets below Size, so the four bytes lie inside the array.
u32 EthernetRamModel::Read32(u32 Offset)
{
    u32 Value;
    std::memcpy(&Value, &Bytes[Offset], 4);  // little-endian, as the DMA sees it
    return Value;
}

void EthernetRamModel::Write32(u32 Offset, u32 Value) { std::memcpy(&Bytes[Offset], &Value, 4); }

u32 EthernetRamModel::Word(u32 Address) const
{
    u32 Value;
    // An address below Base wraps to a huge index, which at() rejects with std::out_of_range.
    std::memcpy(&Value, &Bytes.at(Address - Base), 4);
    return Value;
}

void EthernetRamModel::SetWord(u32 Address, u32 Value) { std::memcpy(&Bytes.at(Address - Base), &Value, 4); }

namespace {
constexpr u32 CR_RX_EN = 0x1;
constexpr u32 CR_TX_EN = 0x2;
constexpr u32 CR_REG_RES = 0x8;
constexpr u32 MAC1_REC_EN = 0x1;
constexpr u32 RINFO_LAST_FLAG = 0x40000000;
// Receive stores these fixed bytes after the data, where the check sequence goes; they are not
// computed from the frame.
constexpr std::uint8_t FcsFill[4] = {0xF1, 0xF2, 0xF3, 0xF4};
}  // namespace

u32 EmacModel::Read32(u32 Offset)
{
    switch (Offset) {
    case 0x000: return MAC1;
    case 0x004: return MAC2;
    case 0x008: return IPGT;
    case 0x00C: return IPGR;
    case 0x010: return CLRT;
    case 0x014: return MAXF;
    case 0x018: return SUPP;
    case 0x020: return MCFG;
    case 0x024: return MCMD;
    case 0x028: return MADR;
    case 0x030: return MRDD;
    case 0x034:
        if (ManagementStuck) {
            return 1;
        }
        // Reading has a side effect: each poll uses up one busy answer. With ManagementCyclePolls
        // 2, a driver reads 1, 1 and then 0.
        if (BusyLeft > 0) {
            --BusyLeft;
            return 1;
        }
        return 0;
    case 0x040: return SA0;
    case 0x044: return SA1;
    case 0x048: return SA2;
    case 0x100: return Command;
    case 0x108: return RxDescriptor;
    case 0x10C: return RxStatus;
    case 0x110: return RxDescriptorNumber;
    case 0x114: return RxProduceIndex;
    case 0x118: return RxConsumeIndex;
    case 0x11C: return TxDescriptor;
    case 0x120: return TxStatus;
    case 0x124: return TxDescriptorNumber;
    case 0x128: return TxProduceIndex;
    case 0x12C: return TxConsumeIndex;
    case 0x200: return RxFilterCtrl;
    case 0xFE4: return IntEnable;
    case 0xFFC: return ModuleId;
    default: return 0;
    }
}

void EmacModel::StartManagementCycle(bool Read, u32 WriteValue)
{
    // The transfer itself is done before this method returns; only the busy answers are still to
    // be polled away.
    BusyLeft = ManagementCyclePolls;
    if (ManagementStuck) {
        return;  // the cycle never ends: MRDD keeps what it held
    }
    // Bits 12:8 of MADR select the PHY and bits 4:0 the register, so 0x0102 is register 2 of PHY
    // 1. MADR must be written before the command, because it is looked at now. Without an answer a
    // read gives 0xFFFF and a write is lost.
    const bool Answers = PhyAttached && ((MADR >> 8) & 0x1F) == 1;
    const u32 Register = MADR & 0x1F;
    if (Read) {
        ++PhyReads[Register];
        MRDD = Answers ? Phy.Read(Register) : 0xFFFF;
    } else if (Answers) {
        Phy.Write(Register, static_cast<std::uint16_t>(WriteValue));
    }
}

void EmacModel::Write32(u32 Offset, u32 Value)
{
    switch (Offset) {
    case 0x000: MAC1 = Value & 0xCF1F; return;
    case 0x004: MAC2 = Value & 0x73FF; return;
    case 0x008: IPGT = Value & 0x7F; return;
    case 0x00C: IPGR = Value & 0x7F7F; return;
    case 0x010: CLRT = Value & 0x3F0F; return;
    case 0x014: MAXF = Value & 0xFFFF; return;
    case 0x018: SUPP = Value & 0x900; return;
    case 0x020: MCFG = Value; return;
    case 0x024: {
        // Only a change of bit 0 from 0 to 1 starts a read; writing 1 again does nothing until a 0
        // has been written.
        const bool Start = (Value & 1) != 0 && (MCMD & 1) == 0;
        MCMD = Value & 3;
        if (Start) {
            StartManagementCycle(true, 0);
        }
        return;
    }
    case 0x028: MADR = Value & 0x1F1F; return;
    case 0x02C: StartManagementCycle(false, Value & 0xFFFF); return;
    case 0x040: SA0 = Value & 0xFFFF; return;
    case 0x044: SA1 = Value & 0xFFFF; return;
    case 0x048: SA2 = Value & 0xFFFF; return;
    case 0x100:
        if ((Value & CR_REG_RES) != 0) {
            // Only the indices restart; ring addresses and descriptor counts keep their values.
            RxProduceIndex = RxConsumeIndex = TxProduceIndex = TxConsumeIndex = 0;
        }
        Command = Value & 0x7C3;  // the reset bits read back as 0
        return;
    case 0x108: RxDescriptor = Value & ~3U; return;
    // Low bits are dropped, here three because a receive status entry takes 8 bytes: 0x7FE0000C is
    // stored as 0x7FE00008.
    case 0x10C: RxStatus = Value & ~7U; return;
    case 0x110: RxDescriptorNumber = Value & 0xFFFF; return;
    case 0x118: RxConsumeIndex = Value & 0xFFFF; return;
    case 0x11C: TxDescriptor = Value & ~3U; return;
    case 0x120: TxStatus = Value & ~3U; return;
    case 0x124: TxDescriptorNumber = Value & 0xFFFF; return;
    case 0x128:
        TxProduceIndex = Value & 0xFFFF;
        if (!TransmitterStopped) {
            RunTransmitter();
        }
        return;
    case 0x200: RxFilterCtrl = Value & 0x303F; return;
    case 0xFE4: IntEnable = Value & 0x30FF; return;
    default: return;  // read-only and unmodelled registers
    }
}

void EmacModel::RunTransmitter()
{
    // Frames queued while transmission is disabled stay queued. Setting the enable bit does not
    // send them; the next produce index write or direct call does.
    if ((Command & CR_TX_EN) == 0) {
        return;
    }
    // Equal indices mean an empty queue.
    while (TxConsumeIndex != TxProduceIndex) {
        const u32 Descriptor = TxDescriptor + 8 * TxConsumeIndex;
        const u32 Packet = Ram.Word(Descriptor);
        const u32 Control = Ram.Word(Descriptor + 4);
        // The size field holds the length minus 1: 59 stands for 60 bytes.
        const u32 Count = (Control & 0x7FF) + 1;
        std::vector<std::uint8_t> Frame(Count);
        for (u32 i = 0; i < Count; ++i) {
            Frame[i] = Ram.Byte(Packet + i);
        }
        Sent.push_back(std::move(Frame));
        SentControl.push_back(Control);
        Ram.SetWord(TxStatus + 4 * TxConsumeIndex, 0);
        // With TxDescriptorNumber 1 the ring has two entries and the index runs 0, 1, 0.
        TxConsumeIndex = (TxConsumeIndex + 1) % (TxDescriptorNumber + 1);
    }
}

bool EmacModel::Receive(const std::vector<std::uint8_t>& Frame)
{
    // A 60-byte frame gets size field 60 + 4 - 1 = 63.
    return ReceiveWithSizeField(Frame, static_cast<u32>(Frame.size() + sizeof FcsFill - 1));
}

bool EmacModel::ReceiveWithSizeField(const std::vector<std::uint8_t>& Frame, u32 SizeField)
{
    if ((Command & CR_RX_EN) == 0 || (MAC1 & MAC1_REC_EN) == 0) {
        return false;
    }
    const u32 Ring = RxDescriptorNumber + 1;
    // One entry stays free, since equal indices already mean empty. With RxDescriptorNumber 3 and
    // the consume index at 0, three frames fit and the fourth is refused. With RxDescriptorNumber
    // 0, as after construction, the ring takes none.
    if ((RxProduceIndex + 1) % Ring == RxConsumeIndex) {
        return false;  // every descriptor holds a frame: the EMAC drops this one
    }
    const u32 Descriptor = RxDescriptor + 8 * RxProduceIndex;
    const u32 Packet = Ram.Word(Descriptor);
    // Bytes past the buffer's capacity are dropped, check sequence included, while the status
    // still carries the size field as given.
    const u32 Capacity = (Ram.Word(Descriptor + 4) & 0x7FF) + 1;
    u32 Stored = 0;
    for (std::uint8_t Byte : Frame) {
        if (Stored < Capacity) {
            Ram.SetByte(Packet + Stored++, Byte);
        }
    }
    for (std::uint8_t Byte : FcsFill) {
        if (Stored < Capacity) {
            Ram.SetByte(Packet + Stored++, Byte);
        }
    }
    const u32 Status = RxStatus + 8 * RxProduceIndex;
    Ram.SetWord(Status, (SizeField & 0x7FF) | RINFO_LAST_FLAG);
    Ram.SetWord(Status + 4, 0);
    RxProduceIndex = (RxProduceIndex + 1) % Ring;
    return true;
}

}  // namespace model
