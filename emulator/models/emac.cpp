/*
 * Models the Ethernet MAC as a register file whose writes trigger work at once: a management
 * cycle, a walk of the transmit ring, a reset of the indices. Transmit gathers fragments from the
 * Ethernet RAM into frames for OnSend or Sent, while Receive filters a frame and StoreFrame puts
 * it into the receive ring. Driver and model share the rings through the produce and consume
 * indices, each side moving one index per ring. The public entries wrap private workers and set
 * the interrupt line after them, so the workers can return early anywhere.
 */
#include "emulator/models/emac.h"

#include <cstring>

namespace model {

// The offset is not checked here: it must be word-aligned, and the range mapped on the bus no
// larger than Size.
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
    // at() throws for an address outside the RAM, but it checks the first byte only. The DMA code
    // therefore asks Holds about the full length before it comes here.
    std::memcpy(&Value, &Bytes.at(Address - Base), 4);
    return Value;
}

void EthernetRamModel::SetWord(u32 Address, u32 Value) { std::memcpy(&Bytes.at(Address - Base), &Value, 4); }

// Bitwise CRC-32, low bit first, with the reflected polynomial. The nine ASCII characters
// 123456789 give 0xCBF43926, and a length of 0 gives 0.
u32 FrameCheckSequence(const std::uint8_t* Data, std::size_t Length)
{
    u32 Crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < Length; ++i) {
        Crc ^= Data[i];
        for (int Bit = 0; Bit < 8; ++Bit) {
            // 0U - (Crc & 1) is all ones when the outgoing bit is 1 and zero otherwise, so the
            // polynomial is applied without a branch.
            Crc = (Crc >> 1) ^ (0xEDB88320U & (0U - (Crc & 1)));
        }
    }
    return ~Crc;
}

namespace {
constexpr u32 CR_RX_EN = 0x1;
constexpr u32 CR_TX_EN = 0x2;
constexpr u32 CR_REG_RES = 0x8;
constexpr u32 CR_TX_RES = 0x10;
constexpr u32 CR_PASS_RUNT_FRM = 0x40;
constexpr u32 CR_PASS_RX_FILTER = 0x80;
constexpr u32 MAC1_REC_EN = 0x1;
constexpr u32 MAC2_CRC_EN = 0x10;
constexpr u32 MAC2_PAD_EN = 0x20;
constexpr u32 MAC2_HUGE_FRAME_EN = 0x4;
constexpr u32 RFC_UCAST_EN = 0x1;
constexpr u32 RFC_BCAST_EN = 0x2;
constexpr u32 RFC_MCAST_EN = 0x4;
constexpr u32 RFC_HASH_EN = 0x18;  // unicast and multicast hash filters
constexpr u32 RFC_PERFECT_EN = 0x20;
constexpr u32 RINFO_LAST_FLAG = 0x40000000;
constexpr u32 RCTRL_INT = 0x80000000;
constexpr u32 TCTRL_INT = 0x80000000;
constexpr u32 TCTRL_LAST = 0x40000000;
constexpr u32 TCTRL_CRC = 0x20000000;
constexpr u32 TCTRL_PAD = 0x10000000;
constexpr u32 TCTRL_OVERRIDE = 0x04000000;
constexpr u32 INT_RX_DONE = 0x08;
constexpr u32 INT_TX_FINISHED = 0x40;
constexpr u32 INT_TX_DONE = 0x80;
constexpr u32 MIND_BUSY = 0x1;
// Together with the 4 bytes of check sequence this makes the 64-byte Ethernet minimum.
constexpr std::size_t MinFrameWithoutCheckSequence = 60;
constexpr std::size_t CheckSequenceSize = 4;
constexpr const char* Outside = " outside the Ethernet RAM";
}  // namespace

// Has a side effect: in poll mode each call uses up one busy answer. With ManagementCyclePolls at
// 2, the first two MIND reads after a start show busy and the third shows ready. In cycle mode
// only Advance brings the end nearer.
bool EmacModel::ManagementBusy()
{
    if (ManagementStuck) {
        return true;
    }
    if (BusyCyclesLeft > 0) {
        return true;
    }
    if (BusyPollsLeft > 0) {
        --BusyPollsLeft;
        return true;
    }
    return false;
}

u32 EmacModel::ReadRegister(u32 Offset)
{
    switch (Offset) {
    case 0x000: return MAC1;
    case 0x004: return MAC2;
    case 0x008: return IPGT;
    case 0x00C: return IPGR;
    case 0x010: return CLRT;
    case 0x014: return MAXF;
    case 0x018: return SUPP;
    case 0x01C: return TEST;
    case 0x020: return MCFG;
    case 0x024: return MCMD;
    case 0x028: return MADR;
    case 0x030: return MRDD;
    case 0x034: return ManagementBusy() ? MIND_BUSY : 0;
    case 0x040: return SA0;
    case 0x044: return SA1;
    case 0x048: return SA2;
    case 0x100: return Command;
    case 0x104:
        // Receive status needs both the command bit and the MAC1 bit, while transmit status drops
        // when a refused walk has halted the transmitter. Command 3 with MAC1 bit 0 set reads as
        // 3, or as 1 once halted.
        return ((Command & CR_RX_EN) != 0 && (MAC1 & MAC1_REC_EN) != 0 ? 1U : 0U) |
               (TransmitHalted ? 0U : Command & CR_TX_EN);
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
    case 0x158: case 0x15C: case 0x160: return 0;  // status vectors of the last frames: all good
    case 0x170: return FlowControlCounter;
    case 0x174: return 0;
    case 0x200: return RxFilterCtrl;
    case 0x204: return 0;  // no wake-up frame was ever seen
    case 0x210: return HashFilterL;
    case 0x214: return HashFilterH;
    case 0xFE0: return IntStatus;
    case 0xFE4: return IntEnable;
    case 0xFF4: return PowerDown;
    case 0xFFC: return ModuleId;
    // Offsets that only WriteRegister handles, such as 0x02C, 0xFE8 and 0xFEC, also end here when
    // read.
    default: Unmodelled(); return 0;
    }
}

// Does the PHY access immediately and only pretends that it takes time: MRDD already holds the
// result while MIND still shows busy.
void EmacModel::StartManagementCycle(bool Read, u32 WriteValue)
{
    // Just one of the two counters is loaded, so a cycle is timed either by polls or by clock
    // cycles, not by both.
    BusyPollsLeft = ManagementCycleCycles == 0 ? ManagementCyclePolls : 0;
    BusyCyclesLeft = ManagementCycleCycles;
    if (ManagementStuck) {
        return;  // the cycle never ends: MRDD keeps what it held
    }
    // MADR holds the PHY address in bits 8 to 12 and the register in bits 0 to 4: 0x0102 means
    // register 2 of PHY 1, the one address that answers.
    const bool Answers = PhyAttached && ((MADR >> 8) & 0x1F) == 1;
    const u32 Register = MADR & 0x1F;
    if (Read) {
        // Counted even when no PHY answers, so a test can see the attempt; a stuck cycle has
        // returned before this.
        ++PhyReads[Register];
        MRDD = Answers ? Phy.Read(Register) : 0xFFFF;
    } else if (Answers) {
        Phy.Write(Register, static_cast<std::uint16_t>(WriteValue));
    }
    if (Answers && !Phy.Modelled(Register)) {
        Unmodelled("PHY register " + std::to_string(Register) + " through MII management");
    }
}

// The masks keep the bits this model stores, so a driver that reads a register back may see fewer
// bits than it wrote.
void EmacModel::WriteRegister(u32 Offset, u32 Value)
{
    switch (Offset) {
    case 0x000: MAC1 = Value & 0xCF1F; return;
    case 0x004: MAC2 = Value & 0x73FF; return;
    case 0x008: IPGT = Value & 0x7F; return;
    case 0x00C: IPGR = Value & 0x7F7F; return;
    case 0x010: CLRT = Value & 0x3F0F; return;
    case 0x014: MAXF = Value & 0xFFFF; return;
    case 0x018: SUPP = Value & 0x900; return;
    case 0x01C:
        TEST = Value & 7;
        if (TEST != 0) {
            Unmodelled("test modes");
        }
        return;
    case 0x020: MCFG = Value & 0x801C; return;
    case 0x024: {
        // A read starts only when bit 0 goes from 0 to 1. Writing 1 twice starts one cycle;
        // writing 1, 0, 1 starts two.
        const bool Start = (Value & 1) != 0 && (MCMD & 1) == 0;
        MCMD = Value & 3;
        if ((MCMD & 2) != 0) {
            Unmodelled("MII scan");
        }
        if (Start) {
            StartManagementCycle(true, 0);
        }
        return;
    }
    case 0x028: MADR = Value & 0x1F1F; return;
    case 0x02C: StartManagementCycle(false, Value & 0xFFFF); return;
    // The octet order within each station address register is taken as the firmware writes it
    // (first octet in the low byte of SA0). With every unicast frame accepted, the perfect-match
    // filter decides nothing for this firmware.
    case 0x040: SA0 = Value & 0xFFFF; return;
    case 0x044: SA1 = Value & 0xFFFF; return;
    case 0x048: SA2 = Value & 0xFFFF; return;
    case 0x100:
        // A register reset empties both rings by zeroing their indices; descriptor and status base
        // addresses stay as they were.
        if ((Value & CR_REG_RES) != 0) {
            RxProduceIndex = RxConsumeIndex = TxProduceIndex = TxConsumeIndex = 0;
        }
        if ((Value & (CR_REG_RES | CR_TX_RES)) != 0) {
            TransmitHalted = false;
        }
        // Setting CR_TX_EN here does not start a walk. Descriptors already queued wait for the
        // next write of the produce index or a call of RunTransmitter.
        Command = Value & 0x7C3;  // the reset bits read back as 0
        if ((Command & 0x100) != 0) {
            Unmodelled("transmit flow control");
        }
        return;
    case 0x108: RxDescriptor = Value & ~3U; return;
    // A receive status entry is two words, hence the 8-byte alignment; a transmit status entry is
    // one word and needs only 4.
    case 0x10C: RxStatus = Value & ~7U; return;
    case 0x110: RxDescriptorNumber = Value & 0xFFFF; return;
    case 0x118: RxConsumeIndex = Value & 0xFFFF; return;
    case 0x11C: TxDescriptor = Value & ~3U; return;
    case 0x120: TxStatus = Value & ~3U; return;
    case 0x124: TxDescriptorNumber = Value & 0xFFFF; return;
    case 0x128:
        // The walk runs inside this register write, so queued frames are sent before the write
        // returns. With TransmitterStopped set the index is only stored, and the frames wait for
        // RunTransmitter.
        TxProduceIndex = Value & 0xFFFF;
        if (!TransmitterStopped) {
            RunTransmitter();
        }
        return;
    case 0x170: FlowControlCounter = Value; return;
    case 0x200:
        RxFilterCtrl = Value & 0x303F;
        if ((RxFilterCtrl & (RFC_HASH_EN | 0x3000)) != 0) {
            Unmodelled("hash and wake-up filters");
        }
        return;
    case 0x208: return;  // clears the wake-up status, which never shows anything
    case 0x210: HashFilterL = Value; return;
    case 0x214: HashFilterH = Value; return;
    case 0xFE4: IntEnable = Value & 0x30FF; return;
    // Writing ones clears those status bits; the next case sets them, which lets a driver raise an
    // interrupt by software.
    case 0xFE8: IntStatus &= ~Value; return;
    case 0xFEC: IntStatus |= Value & 0x30FF; return;
    case 0xFF4: PowerDown = Value & 0x80000000; return;
    default: Unmodelled(); return;  // read-only and unmodelled registers
    }
}

void EmacModel::Pass(u64 Cycles)
{
    // Stops at 0, as an unsigned subtraction past the end would wrap to an almost endless busy
    // time.
    BusyCyclesLeft = Cycles < BusyCyclesLeft ? BusyCyclesLeft - Cycles : 0;
    Phy.Advance(Cycles);
}

u64 EmacModel::CyclesToNextEvent() const { return NoEvent; }  // nothing here interrupts on time

void EmacModel::Fault(bool StopsBoard, u32 Register, std::string Text)
{
    DmaFault F{StopsBoard, Register, std::move(Text)};
    // A fault goes to one place: with OnDmaFault set, DmaFaults stays empty.
    if (OnDmaFault) {
        OnDmaFault(F);
    } else {
        DmaFaults.push_back(std::move(F));
    }
}

// The user manual leaves undocumented what the DMA does with a descriptor, status word or buffer
// outside the Ethernet RAM it is wired to: this model stops the board there, as at an abort.
void EmacModel::Transmit()
{
    if ((Command & CR_TX_EN) == 0 || TransmitHalted) {
        return;
    }
    // Nor does it say what becomes of a produce index beyond the ring (or of a consume index a
    // smaller ring has left beyond it): the walk would never meet it. This model reports it and
    // stops the transmitter until a transmit or register reset.
    const u32 Ring = TxDescriptorNumber + 1;
    // The number register holds the count minus one, so a value of 3 means a ring of 4 with
    // indices 0 to 3. When both indices are beyond the ring, the produce index is the one
    // reported.
    if (TxProduceIndex >= Ring || TxConsumeIndex >= Ring) {
        const bool Produce = TxProduceIndex >= Ring;
        TransmitHalted = true;
        Fault(false, Produce ? 0x128 : 0x124,
              std::string("transmit ") + (Produce ? "produce" : "consume") + " index " +
                  std::to_string(Produce ? TxProduceIndex : TxConsumeIndex) + " is beyond the ring of " +
                  std::to_string(Ring) + " descriptors: the transmitter stops");
        return;
    }
    // Both indices in the ring: the walk meets the produce index within Ring - 1 descriptors.
    FrameBytes Frame;
    bool TooLong = false;
    // Equal indices mean an empty ring. Frame lives only for this call, so a driver must queue all
    // fragments of a frame before it writes the produce index.
    while (TxConsumeIndex != TxProduceIndex) {
        const std::string Number = std::to_string(TxConsumeIndex);
        // A descriptor is two words, buffer address then control, and a status is one word. Entry
        // 2 therefore lies 16 bytes into the descriptors and 8 bytes into the statuses.
        const u32 Descriptor = TxDescriptor + 8 * TxConsumeIndex;
        const u32 Status = TxStatus + 4 * TxConsumeIndex;
        // All three range checks come before the status write and the index step, so after a fault
        // TxConsumeIndex still points at the entry that caused it.
        if (!Ram.Holds(Descriptor, 8)) {
            Fault(true, 0x11C, "transmit descriptor " + Number + " at " + Hex(Descriptor) + Outside);
            return;
        }
        const u32 Packet = Ram.Word(Descriptor);
        const u32 Control = Ram.Word(Descriptor + 4);
        // The size field is bytes minus one: 0x3B stands for 60 bytes, and 0 for one byte.
        const u32 Count = (Control & 0x7FF) + 1;
        if (!Ram.Holds(Packet, Count)) {
            Fault(true, 0x11C, "transmit buffer at " + Hex(Packet) + " of descriptor " + Number + Outside);
            return;
        }
        if (!Ram.Holds(Status, 4)) {
            Fault(true, 0x120, "transmit status " + Number + " at " + Hex(Status) + Outside);
            return;
        }
        // An oversized frame is still walked to its last fragment, with statuses written and the
        // index moved, so that the next frame starts at the right descriptor.
        if (Frame.size() + Count > LargestFrame) {
            TooLong = true;
        } else {
            Frame.insert(Frame.end(), &Ram.Bytes[Packet - EthernetRamModel::Base],
                         &Ram.Bytes[Packet - EthernetRamModel::Base] + Count);
        }
        Ram.SetWord(Status, 0);  // sent without error
        // Moved before the frame is handed over, so OnSend already sees the consume index past the
        // last fragment.
        TxConsumeIndex = (TxConsumeIndex + 1) % Ring;
        if ((Control & TCTRL_INT) != 0) {
            IntStatus |= INT_TX_DONE;
        }
        if ((Control & TCTRL_LAST) == 0) {
            continue;  // the frame goes on in the next fragment
        }
        if (TooLong) {
            Fault(false, 0x128, "transmit frame longer than " + std::to_string(LargestFrame) + " bytes: dropped");
            TooLong = false;
            Frame.clear();
            continue;
        }
        // The control word of the last fragment decides for the whole frame: with the override bit
        // its own pad and CRC bits count, without it those of MAC2.
        const bool Override = (Control & TCTRL_OVERRIDE) != 0;
        const bool Pad = Override ? (Control & TCTRL_PAD) != 0 : (MAC2 & MAC2_PAD_EN) != 0;
        const bool Crc = Override ? (Control & TCTRL_CRC) != 0 : (MAC2 & MAC2_CRC_EN) != 0;
        // Pads to 60 rather than 64 because the check sequence is left off here: a 42-byte ARP
        // frame gains 18 zero bytes.
        if (Pad && Frame.size() < MinFrameWithoutCheckSequence) {
            Frame.resize(MinFrameWithoutCheckSequence, 0);
        }
        // This is only noted; the frame goes out all the same.
        if (!Crc) {
            Unmodelled("frame sent without the MAC's check sequence");
        }
        if (OnSend) {
            OnSend(Frame, Control);
        } else {
            Sent.push_back(Frame);
            SentControl.push_back(Control);
        }
        Frame.clear();
    }
    // Reached whenever the walk catches up with the produce index, even if nothing was queued.
    // Walks that ended in a fault have returned earlier and do not set it.
    IntStatus |= INT_TX_FINISHED;
}

// Reads six bytes from Destination, so the caller must make sure they exist, as Receive does with
// its size check.
bool EmacModel::FilterAccepts(const std::uint8_t* Destination) const
{
    if ((Command & CR_PASS_RX_FILTER) != 0) {
        return true;
    }
    bool Broadcast = true;
    for (int i = 0; i < 6; ++i) {
        Broadcast = Broadcast && Destination[i] == 0xFF;
    }
    // Has to come before the multicast test, because the broadcast address also has the group bit
    // set in its first octet.
    if (Broadcast) {
        return (RxFilterCtrl & RFC_BCAST_EN) != 0;
    }
    if ((Destination[0] & 1) != 0) {
        return (RxFilterCtrl & RFC_MCAST_EN) != 0;
    }
    if ((RxFilterCtrl & RFC_UCAST_EN) != 0) {
        return true;
    }
    // Each station register holds two octets, low byte first: SA0 = 0x2211 gives the octets 0x11,
    // 0x22.
    const std::uint8_t Station[6] = {
        static_cast<std::uint8_t>(SA0), static_cast<std::uint8_t>(SA0 >> 8), static_cast<std::uint8_t>(SA1),
        static_cast<std::uint8_t>(SA1 >> 8), static_cast<std::uint8_t>(SA2), static_cast<std::uint8_t>(SA2 >> 8)};
    return (RxFilterCtrl & RFC_PERFECT_EN) != 0 && std::memcmp(Destination, Station, 6) == 0;
}

bool EmacModel::Receive(const FrameBytes& Frame)
{
    if (Frame.size() < 6 || !FilterAccepts(Frame.data())) {
        return false;
    }
    // The length rules count the check sequence that the wire side leaves off. A 60-byte frame
    // counts as 64 and passes; one of 59 counts as 63 and is dropped unless runt frames are let
    // through.
    const std::size_t OnWire = Frame.size() + CheckSequenceSize;
    if (OnWire < MinFrameWithoutCheckSequence + CheckSequenceSize && (Command & CR_PASS_RUNT_FRM) == 0) {
        return false;
    }
    // The user manual leaves open what becomes of a frame longer than MAXF without huge frames
    // enabled; this model drops it, like a frame with a length error.
    if (OnWire > MAXF && (MAC2 & MAC2_HUGE_FRAME_EN) == 0) {
        return false;
    }
    // The size field is bytes minus one, check sequence included: 63 for a 60-byte frame.
    return Store(Frame, static_cast<u32>(OnWire - 1), true);
}

// Skips the checks in Receive but not those in StoreFrame: reception must be on and a descriptor
// free. A frame larger than the buffer is cut to fit.
bool EmacModel::ReceiveWithSizeField(const FrameBytes& Frame, u32 SizeField) { return Store(Frame, SizeField, false); }

bool EmacModel::StoreFrame(const FrameBytes& Frame, u32 SizeField, bool WithCheckSequence)
{
    if ((Command & CR_RX_EN) == 0 || (MAC1 & MAC1_REC_EN) == 0) {
        return false;
    }
    const u32 Ring = RxDescriptorNumber + 1;
    // One descriptor stays unused, since equal indices mean an empty ring. In a ring of 4 with
    // consume at 0, produce at 3 counts as full, so three frames fit.
    if ((RxProduceIndex + 1) % Ring == RxConsumeIndex) {
        return false;  // every descriptor holds a frame: the EMAC drops this one
    }
    const std::string Number = std::to_string(RxProduceIndex);
    const u32 Descriptor = RxDescriptor + 8 * RxProduceIndex;
    const u32 Status = RxStatus + 8 * RxProduceIndex;
    if (!Ram.Holds(Descriptor, 8)) {
        Fault(true, 0x108, "receive descriptor " + Number + " at " + Hex(Descriptor) + Outside);
        return false;
    }
    const u32 Packet = Ram.Word(Descriptor);
    const u32 Control = Ram.Word(Descriptor + 4);
    const u32 Capacity = (Control & 0x7FF) + 1;
    FrameBytes Stored = Frame;
    if (WithCheckSequence) {
        const u32 Fcs = FrameCheckSequence(Frame.data(), Frame.size());
        for (int i = 0; i < 4; ++i) {
            // Low byte first, the order in which the check sequence follows the data.
            Stored.push_back(static_cast<std::uint8_t>(Fcs >> (8 * i)));
        }
        if (Stored.size() > Capacity) {
            // A frame spread over several descriptors: no driver of this board sets one up so.
            Unmodelled("received frame longer than one receive buffer");
            return false;
        }
    }
    // Only frames without a check sequence get cut here, as the others have returned above. The
    // size field is not adjusted, so the status can claim more bytes than the buffer received.
    if (Stored.size() > Capacity) {
        Stored.resize(Capacity);
    }
    // Buffer and status are both checked before the first write, so a refused frame leaves the RAM
    // and the produce index unchanged.
    if (!Ram.Holds(Packet, static_cast<u32>(Stored.size()))) {
        Fault(true, 0x108, "receive buffer at " + Hex(Packet) + " of descriptor " + Number + Outside);
        return false;
    }
    if (!Ram.Holds(Status, 8)) {
        Fault(true, 0x10C, "receive status " + Number + " at " + Hex(Status) + Outside);
        return false;
    }
    std::memcpy(&Ram.Bytes[Packet - EthernetRamModel::Base], Stored.data(), Stored.size());
    Ram.SetWord(Status, (SizeField & 0x7FF) | RINFO_LAST_FLAG);
    Ram.SetWord(Status + 4, 0);  // hash CRCs of the addresses: nothing on this board reads them
    // The produce index tells the driver that a frame is there, so it moves only after data and
    // status are in place.
    RxProduceIndex = (RxProduceIndex + 1) % Ring;
    if ((Control & RCTRL_INT) != 0) {
        IntStatus |= INT_RX_DONE;
    }
    return true;
}

// Every entry that may move IntStatus or IntEnable sets the line after it.
u32 EmacModel::Read32(u32 Offset)
{
    const u32 Value = ReadRegister(Offset);
    Irq.Set(InterruptLine());
    return Value;
}

void EmacModel::Write32(u32 Offset, u32 Value)
{
    WriteRegister(Offset, Value);
    Irq.Set(InterruptLine());
}

void EmacModel::Advance(u64 Cycles)
{
    // Passing time does not touch IntStatus or IntEnable. Setting the line again still picks up a
    // value that host code has put into these public fields directly.
    Pass(Cycles);
    Irq.Set(InterruptLine());
}

// Wraps StoreFrame so that each of its many returns passes through one update of the interrupt
// line.
bool EmacModel::Store(const FrameBytes& Frame, u32 SizeField, bool WithCheckSequence)
{
    const bool Stored = StoreFrame(Frame, SizeField, WithCheckSequence);
    Irq.Set(InterruptLine());
    return Stored;
}

// Serves both the produce index write and host code that releases a stopped transmitter. The line
// is set after the whole walk, so OnSend runs before the interrupt request of its frame shows.
void EmacModel::RunTransmitter()
{
    Transmit();
    Irq.Set(InterruptLine());
}

}  // namespace model
