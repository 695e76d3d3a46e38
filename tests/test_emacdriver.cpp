// The Ethernet driver against the EMAC, Ethernet RAM and DP83848C models: bring-up and the MAC
// state it leaves, PHY management, the descriptor rings, send and receive polling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "drivers/emacdriver.h"
#include "drivers/uart0.h"
#include "startup/system.h"
#include "emulator/models/board.h"
#include "tests/support/fields.h"
#include "util/variant.h"

namespace {

using model::Access;
using Bytes = std::vector<UCHAR>;

// The three station address registers take these bytes in pairs with the later byte on top, so the
// bring-up test expects 0x1408, 0x2216 and 0x2D28.
const UCHAR BoardMAC[6] = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};

Access W(ULONG Address, ULONG Value) { return {Access::Write, Address, Value}; }
Access Wait(ULONG Iterations) { return {Access::Delay, 0, Iterations}; }

// The range is half open: 0x4000 bytes (16 KB), with 0x7FE04000 already outside.
bool InEthernetRam(ULONG Address) { return Address >= 0x7FE00000 && Address < 0x7FE04000; }
bool MiiRegister(ULONG Address) { return Address >= 0xFFE00024 && Address <= 0xFFE00034; }

// The bring-up's register writes with the MII cycles and the ring contents left out and runs of
// no-operation waits joined into one entry.
std::vector<Access> MacWrites(const model::Board& B)
{
    // A skipped access leaves no entry, so two waits with only reads, MII writes or ring writes
    // between them also join: Wait(100), an MII write and Wait(100) come out as Wait(200).
    std::vector<Access> Result;
    for (const Access& A : B.TheBus.Log) {
        if (A.Type == Access::Delay) {
            if (!Result.empty() && Result.back().Type == Access::Delay) {
                Result.back().Value += A.Value;
            } else {
                Result.push_back(A);
            }
        } else if (A.Type == Access::Write && !InEthernetRam(A.Address) && !MiiRegister(A.Address)) {
            Result.push_back(A);
        }
    }
    return Result;
}

// Addressed to a single station, so that the receive filter takes it.
Bytes Pattern(std::size_t Size, UCHAR Seed)
{
    // The sum is cut to a byte, and as 7 is odd the values repeat only after 256 bytes, so shifted
    // or swapped words show up in a comparison. Size must reach past the destination offset,
    // because the first address byte is changed after the loop.
    Bytes Frame(Size);
    for (std::size_t i = 0; i < Size; ++i) {
        Frame[i] = static_cast<UCHAR>(Seed + i * 7);
    }
    Frame[testsupport::eth::Destination] &= 0xFE;  // the group bit
    return Frame;
}

// Bytes behind the content hold Stale instead of zero, so padding that the driver failed to clear
// would show up as 0xEE. Content must fit into Frame.Data, as the copy has no check of its own.
OSFrameRecT FrameOf(const Bytes& Content, UCHAR Stale = 0xEE)
{
    OSFrameRecT Frame;
    std::memset(Frame.Data, Stale, sizeof Frame.Data);
    std::copy(Content.begin(), Content.end(), Frame.Data);
    Frame.Length = static_cast<ULONG>(Content.size());
    Frame.Index = 0;
    return Frame;
}

// --- bring-up ---------------------------------------------------------------------------------

struct LinkCase {
    bool Speed100;
    bool FullDuplex;
    ULONG MAC2;
    ULONG Command;
    ULONG IPGT;
    ULONG SUPP;
};
// GoogleTest finds this overload through the argument's type and uses it to name the case in a
// failure, where it would otherwise print raw bytes.
void PrintTo(const LinkCase& C, std::ostream* Out)
{
    *Out << (C.Speed100 ? "100" : "10") << (C.FullDuplex ? " full" : " half");
}
class EmacLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(EmacLink, AutoNegotiationMirrorsThePartnerIntoTheMac)
{
    model::Board B;
    // The partner has to be set before the bring-up, which reads the negotiated result from the
    // PHY while it runs.
    B.Emac.Phy.LinkPartner = {true, GetParam().Speed100, GetParam().FullDuplex};
    EXPECT_EQ(InitPHYLayerInstance(BoardMAC, Mode_AutoNeg), &EMACInstanceRec);

    EXPECT_EQ(B.Emac.MAC1, 0x3U);
    EXPECT_EQ(B.Emac.MAC2, GetParam().MAC2);
    EXPECT_EQ(B.Emac.Command, GetParam().Command);
    EXPECT_EQ(B.Emac.IPGT, GetParam().IPGT);
    EXPECT_EQ(B.Emac.SUPP, GetParam().SUPP);
    // 0x8000 resets the PHY. 0x3000 then sets the auto-negotiation enable bit (0x1000) together
    // with the 100 Mbit/s bit (0x2000).
    EXPECT_EQ(B.Emac.Phy.BmcrWrites, (std::vector<USHORT>{0x8000, 0x3000}));
}

// All four pairs of speed and duplex are covered, so a driver that mixed up the two status bits
// would fail on the two mixed rows.
INSTANTIATE_TEST_SUITE_P(Partners, EmacLink,
                         ::testing::Values(LinkCase{true, true, 0x31, 0x643, 0x15, 0x100},
                                           LinkCase{false, false, 0x30, 0x243, 0x12, 0x000},
                                           LinkCase{true, false, 0x30, 0x243, 0x12, 0x100},
                                           LinkCase{false, true, 0x31, 0x643, 0x15, 0x000}));

TEST(EmacBringUp, WritesTheMacRegistersInOrder)
{
    model::Board B;
    B.PinConnect.At(0x00C) = 0xFFFF000A;  // PINSEL3: only its low four bits belong to the EMAC
    InitPHYLayerInstance(BoardMAC, Mode_AutoNeg);

    // The MAC is reset and first set up for half duplex (0x30, 0x240). Once the link is known, the
    // duplex and speed registers are written again for 100 Mbit/s full duplex (0x31, 0x640, 0x15,
    // 0x100). The ring registers follow, with descriptor counts given minus one: 3 for four, 5 for
    // six. The enable bits come last, 0x640 | 0x3 = 0x643 and then MAC1, because the MAC may use
    // the rings as soon as it is enabled. In PINSEL3 the low digit goes from A to 5 and the FFFF
    // above it survives.
    const std::vector<Access> Expected = {
        W(0xE01FC0C4, 0x042887DE | 0x40000000),   // PCONP |= PCENET
        W(0xE002C008, 0x50150105),                // PINSEL2
        W(0xE002C00C, 0xFFFF0005),                // PINSEL3
        W(0xFFE00000, 0xCF00), W(0xFFE00100, 0x38), Wait(200),
        W(0xFFE00000, 0x2), W(0xFFE00004, 0x30), W(0xFFE00014, 0x600), W(0xFFE00010, 0x370F),
        W(0xFFE0000C, 0x12), W(0xFFE00100, 0x240),
        W(0xFFE00018, 0x800), Wait(100), W(0xFFE00018, 0),
        W(0xFFE00004, 0x31), W(0xFFE00100, 0x640), W(0xFFE00008, 0x15), W(0xFFE00018, 0x100),
        W(0xFFE00040, 0x1408), W(0xFFE00044, 0x2216), W(0xFFE00048, 0x2D28),
        W(0xFFE00108, 0x7FE00000), W(0xFFE0010C, 0x7FE00020), W(0xFFE00110, 3), W(0xFFE00118, 0),
        W(0xFFE0011C, 0x7FE00040), W(0xFFE00120, 0x7FE00070), W(0xFFE00124, 5), W(0xFFE00128, 0),
        W(0xFFE00200, 0x23), W(0xFFE00FE4, 0), W(0xFFE00100, 0x643), W(0xFFE00000, 0x3),
    };
    EXPECT_EQ(MacWrites(B), Expected);
    EXPECT_TRUE(B.TheBus.Faults.empty());
}

TEST(EmacBringUp, FillsTheRecordWithTheDefaultsAndTheAddress)
{
    model::Board B;
    PtrEMACInstanceRecT Record = InitPHYLayerInstance(BoardMAC, Mode_AutoNeg);
    EXPECT_TRUE(std::equal(BoardMAC, BoardMAC + 6, Record->InterfaceMACAddress));
    EXPECT_EQ(Record->CheckEthInterface, &PoolEthInterface);
    EXPECT_EQ(Record->InterfaceProcessFrame, &IgnoreFrame);
    EXPECT_EQ(Record->InterfaceAllocFrameMemory, &DefaultAllocation);
    EXPECT_EQ(Record->InterfaceDeallocFrameMemory, &DefaultDeallocation);
    EXPECT_EQ(Record->InterfaceSendFrame, &EMACSendFrame);
    // With no allocator hooked in there is never a buffer, so received frames are dropped until
    // the application replaces this entry of the record.
    EXPECT_EQ(DefaultAllocation(64), nullptr);
}

TEST(EmacBringUp, BuildsBothRingsInEthernetRam)
{
    model::Board B;
    InitPHYLayerInstance(BoardMAC, Mode_AutoNeg);
    // The areas lie back to back: four receive descriptors of 8 bytes fill 0x00 to 0x1F, their
    // 8-byte status entries 0x20 to 0x3F. The buffers start at 0x88, behind the transmit tables,
    // and are 0x600 bytes apart. The control word carries the buffer size minus one, 1536 - 1 =
    // 0x5FF, with bit 31 set for the receive interrupt.
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(B.EthernetRam.Word(0x7FE00000 + 8 * i), 0x7FE00088 + 0x600 * i) << "rx descriptor " << i;
        EXPECT_EQ(B.EthernetRam.Word(0x7FE00004 + 8 * i), 0x800005FFU);
        EXPECT_EQ(B.EthernetRam.Word(0x7FE00020 + 8 * i), 0U);
        EXPECT_EQ(B.EthernetRam.Word(0x7FE00024 + 8 * i), 0U);
    }
    // Six descriptors of 8 bytes take 0x40 to 0x6F and six status words of 4 bytes take 0x70 to
    // 0x87. The transmit buffers follow the four receive buffers, 0x88 + 4 * 0x600 = 0x1888, and
    // end at 0x3C88, still inside the 16 KB.
    for (ULONG i = 0; i < 6; ++i) {
        EXPECT_EQ(B.EthernetRam.Word(0x7FE00040 + 8 * i), 0x7FE01888 + 0x600 * i) << "tx descriptor " << i;
        EXPECT_EQ(B.EthernetRam.Word(0x7FE00044 + 8 * i), 0U);
        EXPECT_EQ(B.EthernetRam.Word(0x7FE00070 + 4 * i), 0U);
    }
}

struct ModeCase {
    // An int and not the enumeration, so that a value outside the named modes, such as 7, can be
    // tried as well.
    int Mode;
    USHORT Id1;
    USHORT Id2;
    std::vector<USHORT> BmcrWrites;
    bool Negotiates;
};
void PrintTo(const ModeCase& C, std::ostream* Out)
{
    *Out << "mode " << C.Mode << " id " << std::hex << C.Id1 << ' ' << C.Id2;
}
class EmacPhyMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(EmacPhyMode, WritesTheRequestedModeOnlyToAMatchingPhy)
{
    model::Board B;
    B.Emac.Phy.Id1 = GetParam().Id1;
    B.Emac.Phy.Id2 = GetParam().Id2;
    InitPHYLayerInstance(BoardMAC, static_cast<EtherSpeedMode>(GetParam().Mode));
    EXPECT_EQ(B.Emac.Phy.BmcrWrites, GetParam().BmcrWrites);
    // Only auto-negotiation polls register 1, so its read count tells whether the driver waited
    // for a negotiation to complete.
    EXPECT_EQ(B.Emac.PhyReads[0x01] > 0, GetParam().Negotiates) << "BMSR polled for negotiation";
    EXPECT_GT(B.Emac.PhyReads[0x10], 0U) << "the link wait runs in every case";
}

// The low four bits of the second identifier are the revision and do not count: 0x5C91 is
// accepted, 0x5CA0 is not. A PHY that does not match sees the reset and no mode write. In the
// forced modes 0x0100 is the full duplex bit and 0x2000 the 100 Mbit/s bit, hence 0x2100.
INSTANTIATE_TEST_SUITE_P(
    Modes, EmacPhyMode,
    ::testing::Values(ModeCase{Mode_AutoNeg, 0x2000, 0x5C90, {0x8000, 0x3000}, true},
                      ModeCase{Mode_100MBIT, 0x2000, 0x5C90, {0x8000, 0x2100}, false},
                      ModeCase{Mode_10MBIT, 0x2000, 0x5C90, {0x8000, 0x0100}, false},
                      ModeCase{7, 0x2000, 0x5C90, {0x8000, 0x0100}, false},           // unknown: as 10 Mbit/s
                      ModeCase{Mode_AutoNeg, 0x2000, 0x5C91, {0x8000, 0x3000}, true},  // another revision
                      ModeCase{Mode_AutoNeg, 0x2001, 0x5C90, {0x8000}, false},         // another PHY
                      ModeCase{Mode_100MBIT, 0x2000, 0x5CA0, {0x8000}, false}));

TEST(EmacBringUp, ForcedHundredMegabitFullDuplexSetsTheMacWithoutNegotiation)
{
    model::Board B;
    B.Emac.Phy.LinkPartner = {true, false, false};  // what a partner could negotiate does not matter
    InitPHYLayerInstance(BoardMAC, Mode_100MBIT);
    // These are the values of the 100 Mbit/s full duplex row in the Partners cases, reached here
    // although the partner offers only 10 Mbit/s half duplex.
    EXPECT_EQ(B.Emac.MAC2, 0x31U);
    EXPECT_EQ(B.Emac.SUPP, 0x100U);
    EXPECT_EQ(B.Emac.IPGT, 0x15U);
}

TEST(EmacBringUp, FirstSiliconRevisionAlsoGetsTheTransmitClockPin)
{
    model::Board B;
    B.Emac.ModuleId = model::EmacModel::OldModuleId;
    InitPHYLayerInstance(BoardMAC, Mode_AutoNeg);
    // The usual PINSEL2 value is 0x50150105. The difference, 0x1000, selects the additional pin.
    EXPECT_EQ(B.PinConnect.At(0x008), 0x50151105U);
}

TEST(EmacBringUp, MissingPhyStillEnablesTheMacAfterBoundedWaits)
{
    model::Board B;
    B.Emac.PhyAttached = false;  // MDIO floats high: every read gives 0xFFFF
    // The waits run to their limits of about a million PHY reads, each made of several bus
    // accesses, and a log of them would grow huge. The PhyReads counters do not depend on the log.
    B.TheBus.Logging = false;
    EXPECT_EQ(InitPHYLayerInstance(BoardMAC, Mode_AutoNeg), &EMACInstanceRec);
    EXPECT_EQ(B.Emac.PhyReads[0x00], 0x100000U) << "reset wait gives up after 0x100000 reads";
    EXPECT_EQ(B.Emac.PhyReads[0x01], 0U) << "no negotiation with a foreign identifier";
    EXPECT_EQ(B.Emac.Command & 0x3, 0x3U);
    EXPECT_EQ(B.Emac.MAC1 & 0x1, 0x1U);
    // The last status read (all ones) decides: full duplex, 10 Mbit/s.
    EXPECT_EQ(B.Emac.MAC2, 0x31U);
    EXPECT_EQ(B.Emac.SUPP, 0U);
}

TEST(EmacBringUp, NoLinkLeavesTheLinkWaitAfter0x100000StatusReads)
{
    model::Board B;
    B.Emac.Phy.LinkPartner.Present = false;
    B.TheBus.Logging = false;
    InitPHYLayerInstance(BoardMAC, Mode_AutoNeg);
    // Both waits run to their limit one after the other: first for the negotiation to complete,
    // then for the link. Only after that is the MAC set up and enabled.
    EXPECT_EQ(B.Emac.PhyReads[0x01], 0x100000U);
    EXPECT_EQ(B.Emac.PhyReads[0x10], 0x100000U);
    EXPECT_EQ(B.Emac.MAC2, 0x30U) << "status without link: half duplex";
    // The speed bit of the PHY status marks 10 Mbit/s when set, so a status with that bit clear
    // selects 100 Mbit/s even without a link.
    EXPECT_EQ(B.Emac.SUPP, 0x100U);
    EXPECT_EQ(B.Emac.Command & 0x3, 0x3U);
}

// --- PHY management -----------------------------------------------------------------------------

TEST(EmacManagement, ReadAddressesPhy1AndEndsTheReadCycle)
{
    model::Board B;
    B.Emac.Phy.Id2 = 0x5C93;
    EXPECT_EQ(ReadFromPHY(0x03), 0x5C93);
    std::vector<Access> Written = B.Writes();
    // The address register holds the PHY number above the register number: 1 << 8 | 3 = 0x103.
    // Writing 1 to the command register starts the read, and 0 ends it.
    EXPECT_EQ(Written, (std::vector<Access>{W(0xFFE00028, 0x103), W(0xFFE00024, 1), W(0xFFE00024, 0)}));
    // The data register is the last access, so the command has been cleared before the value is
    // fetched.
    EXPECT_EQ(B.TheBus.Log.back(), (Access{Access::Read, 0xFFE00030, 0x5C93}));
}

TEST(EmacManagement, WriteAddressesPhy1AndWaitsForTheCycle)
{
    model::Board B;
    WriteToPHY(0x00, 0x2100);
    EXPECT_EQ(B.Writes(), (std::vector<Access>{W(0xFFE00028, 0x100), W(0xFFE0002C, 0x2100)}));
    // The last access finds the busy indicator clear, which shows that the function returns only
    // once the cycle is over and the next access may start.
    EXPECT_EQ(B.TheBus.Log.back(), (Access{Access::Read, 0xFFE00034, 0}));
    EXPECT_EQ(B.Emac.Phy.BmcrWrites, std::vector<USHORT>{0x2100});
}

TEST(EmacManagement, EachAccessGivesUpAfter0x50000BusyPolls)
{
    model::Board B;
    B.Emac.ManagementStuck = true;
    // The register is 32 bits wide in the model and the driver returns its low 16 bits, so
    // 0x12345678 must come back as 0x5678.
    B.Emac.MRDD = 0x12345678;
    WriteToPHY(0x00, 0x8000);
    EXPECT_EQ(ReadFromPHY(0x10), 0x5678) << "whatever MRDD holds after the time-out";
    unsigned Polls = 0;
    for (const Access& A : B.TheBus.Log) {
        // The comparison adds 1 for each read of the indicator register. One write and one read
        // access give 2 * 0x50000 polls in all.
        Polls += A.Type == Access::Read && A.Address == 0xFFE00034;
    }
    EXPECT_EQ(Polls, 2U * 0x50000);
    // The read command is withdrawn after a time-out too. The write access leaves this register
    // alone, so both values come from the read.
    EXPECT_EQ(B.WrittenValues(0xFFE00024), (std::vector<ULONG>{1, 0}));
}

// --- send and receive ----------------------------------------------------------------------------

std::vector<Bytes> Delivered;
// The driver calls its hooks through plain function pointers, so what they record has to live
// outside the fixture. Entry n here belongs to entry n of Delivered, and SetUp empties both.
std::vector<ULONG> DeliveredIndex;
OSFrameRecT Pool[4];
// This count runs on across tests. Tests must compare it with an earlier value or use it modulo 4,
// not expect it to start at zero.
unsigned Allocations = 0;

// Hands out the four pool frames in turn and ignores the requested size. A frame stays untouched
// until the fourth allocation after it. Data, length and index are filled with junk so that
// anything the driver forgets to set is noticed.
PtrOSFrameRecT TestAllocate(ULONG)
{
    OSFrameRecT& Frame = Pool[Allocations++ % 4];
    std::memset(Frame.Data, 0xCC, sizeof Frame.Data);
    Frame.Length = 0xDEAD;
    Frame.Index = 0xBEEF;
    return &Frame;
}

// The bytes are copied because the pool frame will be reused. Exactly Frame->Length bytes are
// taken, so a wrong length shows in the comparison.
void TestProcess(PtrOSFrameRecT Frame)
{
    Delivered.emplace_back(Frame->Data, Frame->Data + Frame->Length);
    DeliveredIndex.push_back(Frame->Index);
}

// Each test gets a new board and a fresh bring-up, which also puts the default hooks back into the
// global instance record.
class EmacRings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // velmora dumps every frame on the console: it needs the UART and a line that drains.
        SysInit();
        UART0HardwInit(12000000, 3, 9600);
        B.TheBus.CyclesPerAccess = 2000;
        InitPHYLayerInstance(BoardMAC, Mode_AutoNeg);
        Delivered.clear();
        DeliveredIndex.clear();
        // Cleared last, so that tests counting register writes see only their own and not the
        // bring-up's, such as the zeros written to both ring indexes.
        B.TheBus.Log.clear();
    }
    // Must be called after the bring-up, which fills the record with the defaults. It is kept out
    // of SetUp because some tests need those defaults.
    void HookTestFrames()
    {
        EMACInstanceRec.InterfaceAllocFrameMemory = TestAllocate;
        EMACInstanceRec.InterfaceProcessFrame = TestProcess;
    }
    model::Board B;
};

TEST_F(EmacRings, ShortFrameIsPaddedWithZerosTo64Bytes)
{
    const Bytes Arp = Pattern(42, 1);
    OSFrameRecT Frame = FrameOf(Arp);
    EXPECT_EQ(EMACSendFrame(&Frame), SendFrame_OK);

    Bytes Padded = Arp;
    Padded.resize(64, 0);
    // The driver pads inside the caller's frame, so both its length and its data change: 42 bytes
    // become 64 and the 0xEE filling from 42 to 63 becomes zero.
    EXPECT_EQ(Frame.Length, 64U);
    EXPECT_EQ(Bytes(Frame.Data, Frame.Data + 64), Padded);
    ASSERT_EQ(B.Emac.Sent.size(), 1U);
    EXPECT_EQ(B.Emac.Sent[0], Padded);
    // The control word holds the length minus one, 64 - 1 = 0x3F, and bit 30 marks the last
    // fragment of the frame.
    EXPECT_EQ(B.Emac.SentControl[0], 0x4000003FU);
}

TEST_F(EmacRings, FullSizeFrameIsCopiedAsWholeWords)
{
    const Bytes Big = Pattern(1536, 3);
    OSFrameRecT Frame = FrameOf(Big);
    EXPECT_EQ(EMACSendFrame(&Frame), SendFrame_OK);
    ASSERT_EQ(B.Emac.Sent.size(), 1U);
    EXPECT_EQ(B.Emac.Sent[0], Big);
    EXPECT_EQ(B.Emac.SentControl[0], 0x400005FFU);
    // 1536 bytes in words of four make 384 writes; copying byte by byte would give 1536.
    EXPECT_EQ(B.Writes(0x7FE01888, 0x7FE01888 + 0x600).size(), 384U);
}

TEST_F(EmacRings, FrameLargerThanABufferIsNotSent)
{
    OSFrameRecT Frame = FrameOf(Pattern(1536, 3));
    Frame.Length = 1537;
    EXPECT_EQ(EMACSendFrame(&Frame), SendFrame_DescrOvl);
    EXPECT_TRUE(B.Emac.Sent.empty());
    // The length is checked before anything is touched, so a refused frame leaves no write at all
    // behind.
    EXPECT_TRUE(B.Writes().empty());
}

TEST_F(EmacRings, StoppedTransmitterTakesFiveFramesAndRefusesTheSixth)
{
    // Equal produce and consume indexes mean an empty ring, so one of the six descriptors must
    // stay free and only five frames can wait.
    B.Emac.TransmitterStopped = true;
    for (UCHAR i = 0; i < 5; ++i) {
        OSFrameRecT Frame = FrameOf(Pattern(60 + i, i));
        EXPECT_EQ(EMACSendFrame(&Frame), SendFrame_OK) << "frame " << int{i};
    }
    B.TheBus.Log.clear();
    OSFrameRecT Sixth = FrameOf(Pattern(100, 9));
    EXPECT_EQ(EMACSendFrame(&Sixth), SendFrame_DescrOvl);
    for (const Access& A : B.Writes()) {
        EXPECT_FALSE(A.Address == 0xFFE00128 || InEthernetRam(A.Address)) << "ring touched by a refused send";
    }

    B.Emac.RunTransmitter();
    ASSERT_EQ(B.Emac.Sent.size(), 5U);
    for (UCHAR i = 0; i < 5; ++i) {
        Bytes Expected = Pattern(60 + i, i);
        Expected.resize(64, 0);
        EXPECT_EQ(B.Emac.Sent[i], Expected);
    }
    // The very frame refused before is accepted now, as the run of the transmitter has moved the
    // consume index on and freed the ring.
    EXPECT_EQ(EMACSendFrame(&Sixth), SendFrame_OK);
}

TEST_F(EmacRings, ProduceIndexWrapsAfterSixFramesAndReusesBufferZero)
{
    for (UCHAR i = 0; i < 7; ++i) {
        // The lengths go from 64 to 88 in steps of four, so no frame is padded and each differs
        // from the one that used the buffer before.
        OSFrameRecT Frame = FrameOf(Pattern(64 + 4 * i, static_cast<UCHAR>(0x40 + i)));
        ASSERT_EQ(EMACSendFrame(&Frame), SendFrame_OK);
    }
    EXPECT_EQ(B.WrittenValues(0xFFE00128), (std::vector<ULONG>{1, 2, 3, 4, 5, 0, 1}));
    ASSERT_EQ(B.Emac.Sent.size(), 7U);
    EXPECT_EQ(B.Emac.Sent[6], Pattern(88, 0x46));
}

// The size field is the received length minus one and counts the four check bytes, so the
// delivered length is SizeField + 1 - 4: 63 gives 60 and 1539 gives 1536. Below 3 the result would
// be negative, and 1540 would give 1537, one byte more than a buffer holds.
struct SizeFieldCase {
    ULONG SizeField;
    bool Delivered;
    ULONG Length;
};
void PrintTo(const SizeFieldCase& C, std::ostream* Out) { *Out << "size field " << C.SizeField; }
// EmacRings already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class EmacReceiveSize : public EmacRings, public ::testing::WithParamInterface<SizeFieldCase> {};

TEST_P(EmacReceiveSize, DeliversTheFrameWithoutItsCheckSequenceOrDropsIt)
{
    HookTestFrames();
    // The same 1536 bytes are received in every case and only the reported size varies, so the
    // driver has to go by the size field.
    const Bytes Wire = Pattern(1536, 5);
    ASSERT_TRUE(B.Emac.ReceiveWithSizeField(Wire, GetParam().SizeField));
    const unsigned AllocationsBefore = Allocations;
    PoolEthInterface();

    EXPECT_EQ(B.WrittenValues(0xFFE00118), std::vector<ULONG>{1}) << "descriptor released either way";
    if (GetParam().Delivered) {
        ASSERT_EQ(Delivered.size(), 1U);
        EXPECT_EQ(Delivered[0], Bytes(Wire.begin(), Wire.begin() + GetParam().Length));
        EXPECT_EQ(DeliveredIndex[0], 0U);
    } else {
        EXPECT_TRUE(Delivered.empty());
        EXPECT_EQ(Allocations, AllocationsBefore) << "no buffer asked for a frame that cannot fit";
    }
}

INSTANTIATE_TEST_SUITE_P(SizeFields, EmacReceiveSize,
                         ::testing::Values(SizeFieldCase{0, false, 0}, SizeFieldCase{1, false, 0},
                                           SizeFieldCase{2, false, 0}, SizeFieldCase{3, true, 0},
                                           SizeFieldCase{63, true, 60}, SizeFieldCase{1539, true, 1536},
                                           SizeFieldCase{1540, false, 0}, SizeFieldCase{0x7FF, false, 0}));

TEST_F(EmacRings, ReceivedFrameHoldsOnlyItsOwnBytes)
{
    HookTestFrames();
    ASSERT_TRUE(B.Emac.Receive(Pattern(300, 0x11)));  // leaves its bytes in buffer 0
    PoolEthInterface();
    // Three frames pass through buffers 1, 2 and 3, so that the next one lands in buffer 0 on top
    // of the 300 bytes left there.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(B.Emac.Receive(Pattern(61, 0x22)));
        PoolEthInterface();
    }
    ASSERT_TRUE(B.Emac.Receive(Pattern(61, 0x33)));  // buffer 0 again, shorter than the first
    PoolEthInterface();
    ASSERT_EQ(Delivered.size(), 5U);
    EXPECT_EQ(Delivered[4], Pattern(61, 0x33));
    // 61 bytes are 16 words; nothing of the longer frame before it may follow them into the buffer.
    const OSFrameRecT& Last = Pool[(Allocations - 1) % 4];
    // The copy works in whole words and may fill up to byte 63, so the check starts at 64. The 236
    // bytes up to 300 must still hold the allocator's 0xCC.
    EXPECT_EQ(Bytes(Last.Data + 64, Last.Data + 300), Bytes(236, 0xCC));
}

TEST_F(EmacRings, ConsumeIndexWrapsAfterFourFramesAndTwoWaitingFramesTakeTwoPolls)
{
    HookTestFrames();
    for (UCHAR i = 0; i < 3; ++i) {
        ASSERT_TRUE(B.Emac.Receive(Pattern(64, i)));
        PoolEthInterface();
    }
    // These two frames take buffers 3 and 0, so the ring wraps while both are waiting. Each poll
    // handles one frame only, and the poll on the empty ring adds no write of the consume index.
    ASSERT_TRUE(B.Emac.Receive(Pattern(70, 3)));
    ASSERT_TRUE(B.Emac.Receive(Pattern(80, 4)));
    PoolEthInterface();
    EXPECT_EQ(Delivered.size(), 4U);
    PoolEthInterface();
    PoolEthInterface();  // nothing left
    ASSERT_EQ(Delivered.size(), 5U);
    EXPECT_EQ(Delivered[3], Pattern(70, 3));
    EXPECT_EQ(Delivered[4], Pattern(80, 4));
    EXPECT_EQ(B.WrittenValues(0xFFE00118), (std::vector<ULONG>{1, 2, 3, 0, 1}));
}

TEST_F(EmacRings, DefaultAllocatorDropsEveryFrameAndReleasesEveryDescriptor)
{
    for (UCHAR i = 0; i < 3; ++i) {
        ASSERT_TRUE(B.Emac.Receive(Pattern(64, i)));
    }
    EXPECT_FALSE(B.Emac.Receive(Pattern(64, 9))) << "ring of four holds three";
    // The allocator returns null for each frame, yet the consume index must still advance.
    // Otherwise the ring would stay full and reception would stop for good.
    for (int i = 0; i < 3; ++i) {
        PoolEthInterface();
    }
    EXPECT_EQ(B.WrittenValues(0xFFE00118), (std::vector<ULONG>{1, 2, 3}));
    EXPECT_TRUE(B.Emac.Receive(Pattern(64, 9)));
}

PtrOSFrameRecT Freed = nullptr;
void RecordFree(PtrOSFrameRecT Frame) { Freed = Frame; }

TEST_F(EmacRings, IgnoreFrameHandsTheFrameToTheCurrentDeallocator)
{
    OSFrameRecT Frame{};
    // Replaced after the bring-up, so the test passes only if IgnoreFrame looks the deallocator up
    // in the record at the time of the call.
    EMACInstanceRec.InterfaceDeallocFrameMemory = RecordFree;
    IgnoreFrame(&Frame);
    EXPECT_EQ(Freed, &Frame);
}

TEST_F(EmacRings, OnlyVelmoraDumpsEveryFrameOnTheConsole)
{
    HookTestFrames();
    OSFrameRecT Frame = FrameOf(Pattern(64, 1));
    EMACSendFrame(&Frame);
    ASSERT_TRUE(B.Emac.Receive(Pattern(64, 2)));
    PoolEthInterface();
    // Gives the UART model the time of 400 bytes to send what is still queued, before its line is
    // examined.
    B.Run(400 * B.Uart0.CyclesPerByte());
    const std::string& Console = B.Uart0.Line;
    if constexpr (TraceBuild) {
        const std::size_t Received = Console.find("\r\n\r\nBlok odebrany z sieci:\r\n");
        // rfind with position 0 can match only at the very start, so nothing may be printed before
        // the sent frame's heading.
        EXPECT_EQ(Console.rfind("\r\n\r\nBlok wyslany do sieci:\r\n", 0), 0U);
        ASSERT_NE(Received, std::string::npos);
        EXPECT_GT(Received, 64U) << "the sent frame's dump comes first";
        EXPECT_GT(Console.size() - Received, 64U);
    } else {
        EXPECT_TRUE(B.Uart0.Written.empty());
    }
    EXPECT_EQ(Delivered.size(), 1U);
}

}  // namespace
