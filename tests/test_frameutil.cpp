// Field codec, Ethernet/IPv4 header build and decode, and the Internet checksums.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/frameutil.h"
#include "tests/support/checksumcases.h"

namespace {

using Bytes = std::vector<UCHAR>;

// Gives each test its own frame record. Google Test constructs a new fixture object per test, so
// cursors and buffer contents do not carry over, but globals such as AutoIdentyficationCounter do
// and have to be set by the tests that depend on them.
class FrameUtil : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stale bytes of an earlier use, so a missed write shows.
        std::memset(F.Data, 0xEE, sizeof F.Data);
        F.Length = 0;
        F.Index = 0;
    }
    // Copies the half-open range From to To straight from the buffer, whatever Length says, so
    // tests can also look at bytes behind the frame.
    Bytes Slice(ULONG From, ULONG To) const { return Bytes(F.Data + From, F.Data + To); }
    // Writes into the buffer without moving Length or Index and without a bounds check; a test
    // sets the cursors itself where it needs them.
    void Load(ULONG At, const Bytes& B) { std::memcpy(F.Data + At, B.data(), B.size()); }

    OSFrameRecT F{};
};

// --- field codec -----------------------------------------------------------------------------

TEST_F(FrameUtil, AddWritesNetworkOrderAtLengthAndNeverMovesIndex)
{
    // The two cursors start at different values, so an Add that used Index by mistake would write
    // at 3 instead of 12.
    F.Length = 12;
    F.Index = 3;
    AddUSHORTSwapField(&F, 0x1234);
    EXPECT_EQ(F.Length, 14u);
    AddULONGSwapField(&F, 0xC0A80102);
    AddByteField(&F, 0x7F);
    const UCHAR Mac[] = {8, 0x14, 0x16, 0x22, 0x28, 0x2D};
    AddByteArrayField(&F, Mac, sizeof Mac);
    AddDuplByteField(&F, 0, 10);
    EXPECT_EQ(Slice(12, F.Length), (Bytes{0x12, 0x34, 0xC0, 0xA8, 0x01, 0x02, 0x7F, 8, 0x14, 0x16, 0x22, 0x28,
                                          0x2D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // 12 + 2 + 4 + 1 + 6 + 10 = 35. The byte at 35 must still hold the fill value, which shows
    // that the last Add stopped in time.
    EXPECT_EQ(F.Length, 35u);
    EXPECT_EQ(F.Index, 3u);
    EXPECT_EQ(F.Data[35], 0xEE);
}

TEST_F(FrameUtil, ReadConsumesAtIndexAndNeverMovesLength)
{
    Load(0, {0xC0, 0xA8, 0x01, 0x02, 0x08, 0x06, 0x99, 0xAA, 0xBB, 0xCC});
    F.Length = 10;
    // The reads take 4 + 2 + 1 + 1 + 2 = 10 bytes, the skipped one included, so Index ends level
    // with Length.
    EXPECT_EQ(ReadULONGSwapField(&F), 0xC0A80102u);
    EXPECT_EQ(F.Index, 4u);
    EXPECT_EQ(ReadUSHORTSwapField(&F), 0x0806u);
    EXPECT_EQ(ReadUCHARField(&F), 0x99u);
    SkipByteArrayField(&F, 1);
    UCHAR Out[2] = {};
    ReadByteArrayField(Out, &F, 2);
    EXPECT_EQ(Bytes(Out, Out + 2), (Bytes{0xBB, 0xCC}));
    EXPECT_EQ(F.Index, 10u);
    EXPECT_EQ(F.Length, 10u);
}

TEST_F(FrameUtil, GetAndPutUseFixedOffsetsAndMoveNoCursor)
{
    Load(12, {0x08, 0x06, 0xDE, 0xAD, 0xBE, 0xEF});
    F.Length = 20;
    F.Index = 5;
    // Offsets count from the start of the buffer, not from Index, which is 5 here. Reading at 13
    // begins in the middle of the type field and must work just the same.
    EXPECT_EQ(GetUSHORTSwapField(&F, 12), FRAME_ARP);
    EXPECT_EQ(GetULONGSwapField(&F, 14), 0xDEADBEEFu);
    EXPECT_EQ(GetUCHARField(&F, 13), 0x06u);
    UCHAR Out[3] = {};
    GetByteArrayField(Out, &F, 13, 3);
    EXPECT_EQ(Bytes(Out, Out + 3), (Bytes{0x06, 0xDE, 0xAD}));

    // The unswapped Put stores the value in the machine's own byte order, so the 34 12 expected
    // below holds on a little-endian host. The swapped Put gives 12 34, network order.
    PutUSHORTNoSwapField(&F, 24, 0x1234);
    PutUSHORTSwapField(&F, 26, 0x1234);
    const UCHAR Tail[] = {1, 2, 3};
    PutByteArrayField(&F, 100, Tail, 3);  // beyond Length: written, Length kept
    EXPECT_EQ(Slice(24, 28), (Bytes{0x34, 0x12, 0x12, 0x34}));
    EXPECT_EQ(Slice(100, 104), (Bytes{1, 2, 3, 0xEE}));
    EXPECT_EQ(F.Length, 20u);
    EXPECT_EQ(F.Index, 5u);
}

TEST_F(FrameUtil, ZeroSizedByteArrayOperationsTouchNothing)
{
    F.Length = 7;
    F.Index = 2;
    UCHAR Out[1] = {0x55};
    const UCHAR In[1] = {0x11};
    // The values 0x55, 0x11 and the 0xEE fill all differ, so a single byte copied in either
    // direction would show. The slice checked below takes in offset 0, both cursors and the byte
    // behind Length.
    GetByteArrayField(Out, &F, 0, 0);
    ReadByteArrayField(Out, &F, 0);
    AddByteArrayField(&F, In, 0);
    AddDuplByteField(&F, 0x11, 0);
    PutByteArrayField(&F, 0, In, 0);
    SkipByteArrayField(&F, 0);
    EXPECT_EQ(Out[0], 0x55);
    EXPECT_EQ(Slice(0, 9), Bytes(9, 0xEE));
    EXPECT_EQ(F.Length, 7u);
    EXPECT_EQ(F.Index, 2u);
}

// The one bounds rule of the receive paths and the traces: a field lies inside the first Limit
// bytes, whatever a lying length makes of offset plus size.
TEST_F(FrameUtil, BoundsHoldWithoutWrapping)
{
    struct Case {
        ULONG Limit;
        ULONG Offset;
        ULONG Size;
        bool Fits;
    };
    // 14 + 28 = 42 just fits, and an empty field may sit at the limit but not beyond it. In 32
    // bits 34 + 0xFFFFFFFF wraps to 33 and 0xFFFFFFF0 + 0x20 to 16, both below 60, so a check that
    // simply added the two would accept them.
    const Case Cases[] = {
        {42, 14, 28, true},  {41, 14, 28, false},         {42, 42, 0, true},
        {42, 43, 0, false},  {0, 0, 0, true},             {60, 34, 0xFFFFFFFF, false},
        {60, 0xFFFFFFF0, 0x20, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Limit << " " << C.Offset << " " << C.Size);
        EXPECT_EQ(FieldFits(C.Limit, C.Offset, C.Size), C.Fits);
        // FrameHolds takes its limit from Length, so both functions must give the same answer for
        // the same numbers.
        F.Length = C.Limit;
        EXPECT_EQ(FrameHolds(&F, C.Offset, C.Size), C.Fits);
    }
}

// Host and test builds stop the program at an Add that would write past the 1536-byte buffer,
// into whatever lies behind it; an Add that ends with the buffer is allowed.
using FrameUtilDeathTest = FrameUtil;
// The alias keeps the fixture but gives the suite a name ending in DeathTest, and Google Test runs
// such suites before the others.
TEST_F(FrameUtilDeathTest, AddPastTheBufferStopsTheProgram)
{
    const UCHAR Seven[7] = {1, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* Name;
        ULONG Fitting;  // the Length at which the Add ends with the buffer
        // The lambdas below capture nothing, so they convert to this plain function pointer; the
        // frame and the data must therefore come in as arguments.
        void (*Add)(PtrOSFrameRecT, const UCHAR*);
    };
    const Case Cases[] = {
        {"AddByteArrayField", 1529, [](PtrOSFrameRecT Frame, const UCHAR* Data) { AddByteArrayField(Frame, Data, 7); }},
        {"AddDuplByteField", 1529, [](PtrOSFrameRecT Frame, const UCHAR*) { AddDuplByteField(Frame, 0, 7); }},
        {"AddByteField", 1535, [](PtrOSFrameRecT Frame, const UCHAR*) { AddByteField(Frame, 9); }},
        {"AddUSHORTSwapField", 1534, [](PtrOSFrameRecT Frame, const UCHAR*) { AddUSHORTSwapField(Frame, 9); }},
        {"AddULONGSwapField", 1532, [](PtrOSFrameRecT Frame, const UCHAR*) { AddULONGSwapField(Frame, 9); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each Fitting is 1536 minus the size of the field: 1529 for seven bytes, 1535 for one,
        // 1534 for two, 1532 for four. The Add must succeed here and leave Length at the end of
        // the buffer.
        F.Length = C.Fitting;
        C.Add(&F, Seven);
        EXPECT_EQ(F.Length, EthMaxFrameSzie);
        F.Length = C.Fitting + 1;
        // One byte further on, the same Add must end the program with this message. EXPECT_DEATH
        // runs the call in a child process, so the record in this process stays as it is for the
        // next case.
        EXPECT_DEATH(C.Add(&F, Seven), "frame overrun");
    }
}

// So does any other field that would pass the buffer, at a fixed offset or at the read cursor,
// and a field of a view that would pass the view: its reader has left the bounds it was given.
TEST_F(FrameUtilDeathTest, FieldPastTheBufferOrTheViewStopsTheProgram)
{
    struct Case {
        const char* Name;
        ULONG Fitting;  // the offset at which the field ends with the buffer, or with the view
        void (*Access)(PtrOSFrameRecT, ULONG);
    };
    constexpr USHORT ViewedFrameLength = 100;  // a view of the 86 bytes behind the Ethernet header
    const Case Cases[] = {
        {"GetUSHORTSwapField", 1534, [](PtrOSFrameRecT Frame, ULONG At) { (void)GetUSHORTSwapField(Frame, At); }},
        {"GetByteArrayField", 1530,
         [](PtrOSFrameRecT Frame, ULONG At) {
             UCHAR Six[6];
             GetByteArrayField(Six, Frame, At, sizeof Six);
         }},
        {"PutUSHORTNoSwapField", 1534, [](PtrOSFrameRecT Frame, ULONG At) { PutUSHORTNoSwapField(Frame, At, 9); }},
        {"ReadULONGSwapField", 1532,
         [](PtrOSFrameRecT Frame, ULONG At) {
             Frame->Index = At;
             (void)ReadULONGSwapField(Frame);
         }},
        {"GetViewULONGSwap", ViewedFrameLength - EtherPackedHeaderRecTSize - 4,
         [](PtrOSFrameRecT Frame, ULONG At) {
             Frame->Length = ViewedFrameLength;
             (void)GetViewULONGSwap(FrameBytesFrom<EtherPackedHeaderRecTSize>(Frame), At);
         }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        C.Access(&F, C.Fitting);
        EXPECT_DEATH(C.Access(&F, C.Fitting + 1), "frame overrun");
    }
}

// Unaligned multi-byte access must work at every offset (addresses lie at 26 and 30).
TEST_F(FrameUtil, MultiByteFieldsRoundTripAtAnyAlignment)
{
    // Eight consecutive offsets cover each position within a 4-byte and an 8-byte word.
    for (USHORT Offset = 25; Offset < 33; ++Offset) {
        PutUSHORTSwapField(&F, Offset, 0xA1B2);
        EXPECT_EQ(GetUSHORTSwapField(&F, Offset), 0xA1B2u) << Offset;
        // Add writes at Length and Read takes from Index, so both are set to the same offset for
        // the value to come back.
        F.Length = Offset;
        AddULONGSwapField(&F, 0x8899AABB);
        F.Index = Offset;
        EXPECT_EQ(ReadULONGSwapField(&F), 0x8899AABBu) << Offset;
    }
}

// --- headers ---------------------------------------------------------------------------------

const UCHAR OwnMac[6] = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};

TEST_F(FrameUtil, StartEthFrameResetsCursorsAndZeroesAMissingDestination)
{
    // Cursors left over from an earlier frame; StartEthFrame must discard them, or the header
    // would not be at offset 0 and later Adds would land far behind it.
    F.Length = 300;
    F.Index = 40;
    StartEthFrame(&F, NIL, OwnMac, FRAME_IP);
    // With NIL as destination the first six bytes must be written as zeros, since the buffer held
    // 0xEE. The fifteenth byte keeps the fill, so nothing is written beyond the 14-byte header.
    EXPECT_EQ(Slice(0, 15), (Bytes{0, 0, 0, 0, 0, 0, 0x08, 0x14, 0x16, 0x22, 0x28, 0x2D, 0x08, 0x00, 0xEE}));
    EXPECT_EQ(F.Length, 14u);
    EXPECT_EQ(F.Index, 0u);

    const UCHAR Broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    StartEthFrame(&F, Broadcast, OwnMac, FRAME_ARP);
    EXPECT_EQ(Slice(0, 14), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x14, 0x16, 0x22, 0x28, 0x2D, 0x08, 0x06}));
}

TEST_F(FrameUtil, CompletedIcmpHeaderIsByteExactAndChecksumsToAllOnes)
{
    // The counter is a global shared by the tests, so it is set here to make the identification,
    // and with it the checksum, predictable.
    AutoIdentyficationCounter = 1;
    StartEthFrame(&F, NIL, OwnMac, FRAME_IP);
    CreateIPHeader(&F, Prot_ICMP, 0xC0A80102, 0xC0A80101);
    EXPECT_EQ(F.Length, 34u);
    // The buffer was filled with 0xEE, so these zeros were written by CreateIPHeader. The checksum
    // field has to be zero while the sum is taken, or its old content would be counted in.
    EXPECT_EQ(F.Data[IPHeaderChecksumOffset], 0);  // left open until completion
    EXPECT_EQ(F.Data[IPTotalLengthOffset + 1], 0);
    // The argument is the whole IPv4 packet, header included: 20 + 28 = 48, or 0x30. It is passed
    // in rather than taken from Length, which stays at 34 because no data has been added.
    CompleteIPHeader(&F, IPHeaderSize + 28);
    EXPECT_EQ(Slice(IPVersOffset, IPDataOffset), (Bytes{0x45, 0x00, 0x00, 0x30, 0x00, 0x01, 0x00, 0x00, 0x40, 0x01,
                                                        0xF7, 0x78, 0xC0, 0xA8, 0x01, 0x02, 0xC0, 0xA8, 0x01, 0x01}));
    EXPECT_EQ(CalculateChecksum(F.Data + IPVersOffset, IPHeaderSize), 0u);  // sum 0xFFFF, complemented
    EXPECT_EQ(F.Length, 34u);
    // CreateIPHeader writes the current counter value, 1, and then steps it, so the next header
    // would carry 2.
    EXPECT_EQ(AutoIdentyficationCounter, 2u);
}

TEST_F(FrameUtil, IdentificationIsConsecutiveAndWrapsToZero)
{
    // Starts two short of the wrap: three headers take 65534, 65535 and 0, which leaves 1 for the
    // next.
    AutoIdentyficationCounter = 65534;
    std::vector<USHORT> Seen;
    for (int i = 0; i < 3; ++i) {
        StartEthFrame(&F, NIL, OwnMac, FRAME_IP);
        CreateIPHeader(&F, Prot_UDP, 1, 2);
        Seen.push_back(GetUSHORTSwapField(&F, IPIdentificationOffset));
    }
    EXPECT_EQ(Seen, (std::vector<USHORT>{65534, 65535, 0}));
    EXPECT_EQ(AutoIdentyficationCounter, 1u);
}

TEST_F(FrameUtil, BuiltHeaderDecodesBackToItsFields)
{
    AutoIdentyficationCounter = 0xBEEF;
    StartEthFrame(&F, OwnMac, OwnMac, FRAME_IP);
    CreateIPHeader(&F, Prot_UDP, 0x0A000001, 0xFFFFFFFF);
    CompleteIPHeader(&F, 300);
    // A deliberately wrong Index, to show that SetIPHeaderOrgin sets it to 14 outright.
    // GetIPHeader decodes from Index, so that call has to come first.
    F.Index = 99;
    SetIPHeaderOrgin(&F);
    EXPECT_EQ(F.Index, 14u);
    IPHeaderRecT H{};
    GetIPHeader(&H, &F);
    EXPECT_EQ(F.Index, 34u);
    EXPECT_EQ(F.Length, 34u);
    EXPECT_EQ(H.Vers, 4);
    EXPECT_EQ(H.HLen, 5);
    EXPECT_EQ(H.ServiceType, 0);
    // The header says 300 although Length is 34: the decoder reports the field as it stands and
    // does not compare it with the frame.
    EXPECT_EQ(H.TotalLength, 300);
    EXPECT_EQ(H.Identification, 0xBEEF);
    EXPECT_EQ(H.Flags, 0);
    EXPECT_EQ(H.FragmentOffs, 0);
    EXPECT_EQ(H.TTL, StandardTTL);
    EXPECT_EQ(H.Protocol, Prot_UDP);
    EXPECT_EQ(H.HeaderChecksum, GetUSHORTSwapField(&F, IPHeaderChecksumOffset));
    EXPECT_EQ(H.SourceIPAddress, 0x0A000001u);
    EXPECT_EQ(H.DestinationIPAddress, 0xFFFFFFFFu);
}

TEST_F(FrameUtil, GetIPHeaderDecodesAReceivedHeader)
{
    // The total length 0x0054 is 84, and 14 + 84 gives the frame length of 98. The checksum 0xABCD
    // does not match this header (0x9B0F would), yet it is returned as read: GetIPHeader decodes
    // and does not verify.
    Load(14, {0x45, 0x00, 0x00, 0x54, 0x1C, 0x46, 0x40, 0x00, 0x40, 0x01, 0xAB, 0xCD, 192, 168, 1, 1, 192, 168, 1, 2});
    F.Length = 98;
    SetIPHeaderOrgin(&F);
    IPHeaderRecT H{};
    GetIPHeader(&H, &F);
    EXPECT_EQ(H.Vers, 4);
    EXPECT_EQ(H.HLen, 5);
    EXPECT_EQ(H.ServiceType, 0);
    EXPECT_EQ(H.TotalLength, 84);
    EXPECT_EQ(H.Identification, 0x1C46);
    EXPECT_EQ(H.Flags, 2);
    EXPECT_EQ(H.FragmentOffs, 0);
    EXPECT_EQ(H.TTL, 64);
    EXPECT_EQ(H.Protocol, 1);
    EXPECT_EQ(H.HeaderChecksum, 0xABCD);
    EXPECT_EQ(H.SourceIPAddress, 0xC0A80101u);
    EXPECT_EQ(H.DestinationIPAddress, 0xC0A80102u);
}

TEST_F(FrameUtil, FlagsAndFragmentOffsetSplitAtBit13)
{
    struct Case {
        USHORT Word;
        UCHAR Flags;
        USHORT Offs;
    };
    // The top three bits are the flags and the low thirteen the offset: 0x2005 >> 13 is 1 and
    // 0x2005 & 0x1FFF is 5. The offset stays in the units of the field and is not turned into
    // bytes.
    const Case Cases[] = {{0x2005, 1, 5}, {0x3FFF, 1, 0x1FFF}, {0x4000, 2, 0}, {0xE000, 7, 0}, {0x1FFF, 0, 0x1FFF}};
    for (const Case& C : Cases) {
        PutUSHORTSwapField(&F, IPFragmentOffsOffset, C.Word);
        // Needed on every pass, because the GetIPHeader of the previous one left Index at 34.
        SetIPHeaderOrgin(&F);
        IPHeaderRecT H{};
        GetIPHeader(&H, &F);
        EXPECT_EQ(H.Flags, C.Flags) << std::hex << C.Word;
        EXPECT_EQ(H.FragmentOffs, C.Offs) << std::hex << C.Word;
    }
}

TEST_F(FrameUtil, HeaderWithOptionsStillConsumesTwentyBytes)
{
    // 0x46 means version 4 and a header of six 32-bit words, 24 bytes. GetIPHeader still stops
    // after 20, at Index 34, so the four option bytes are left unread and only HLen tells where
    // the data begins.
    F.Data[IPVersOffset] = 0x46;
    SetIPHeaderOrgin(&F);
    IPHeaderRecT H{};
    GetIPHeader(&H, &F);
    EXPECT_EQ(H.HLen, 6);
    EXPECT_EQ(F.Index, 34u);
}

TEST_F(FrameUtil, GetEthHeaderDecodesWithoutMovingCursors)
{
    Load(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x08, 0x06});
    F.Length = 60;
    F.Index = 9;
    EtherPackedHeaderRecT E{};
    GetEthHeader(&E, &F);
    // Destination comes before source on the wire, and the type is converted to host order, so 08
    // 06 compares equal to FRAME_ARP.
    EXPECT_EQ(Bytes(E.DestinMACAddress, E.DestinMACAddress + 6), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Bytes(E.SourceMACAddress, E.SourceMACAddress + 6), (Bytes{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(E.LengthOrType, FRAME_ARP);
    EXPECT_EQ(F.Length, 60u);
    EXPECT_EQ(F.Index, 9u);
}

// --- checksums -------------------------------------------------------------------------------

TEST(Checksum, MemoryOrderAndNetworkOrderVectors)
{
    const Bytes Ipv4 = {0x45, 0x00, 0x00, 0x30, 0x00, 0x01, 0x00, 0x00, 0x40, 0x01,
                        0x00, 0x00, 0xC0, 0xA8, 0x01, 0x02, 0xC0, 0xA8, 0x01, 0x01};
    const Bytes Odd = {0x01, 0x02, 0x03};
    struct Case {
        const char* Name;
        ULONG Start;
        Bytes Data;
        USHORT MemoryOrder;
        USHORT NetworkOrder;
    };
    // Memory order takes the first byte of a pair as the low one, network order as the high one.
    // For 01 02 03 that gives 0x0201 + 0x0003 = 0x0204 and 0x0102 + 0x0300 = 0x0402, complemented
    // 0xFDFB and 0xFBFD. The start 0x2FFFF folds to 0x10001, which still has a carry, and then to
    // 2, hence 0xFFFD.
    const Case Cases[] = {
        {"empty", 0, {}, 0xFFFF, 0xFFFF},
        {"ipv4 header", 0, Ipv4, 0x78F7, 0xF778},
        {"odd length", 0, Odd, 0xFDFB, 0xFBFD},
        {"folds twice", 0x2FFFF, {}, 0xFFFD, 0xFFFD},
        {"all ones data", 0, {0xFF, 0xFF, 0xFF, 0xFF}, 0x0000, 0x0000},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(CalculateDataChecksum(C.Start, C.Data.data(), static_cast<USHORT>(C.Data.size())), C.MemoryOrder)
            << C.Name;
        EXPECT_EQ(CalculateChecksumWithPseudoHeader(C.Start, C.Data.data(), static_cast<USHORT>(C.Data.size())),
                  C.NetworkOrder)
            << C.Name;
        // CalculateChecksum takes no start value, so it can only be compared where the start is
        // zero.
        if (C.Start == 0) {
            EXPECT_EQ(CalculateChecksum(C.Data.data(), static_cast<USHORT>(C.Data.size())), C.MemoryOrder) << C.Name;
        }
    }
}

// The sums run over whole aligned words, with a lead-in to the alignment and a tail: every
// start offset within a word, lengths around each boundary and full frames, carry-heavy data,
// against the sum of the pairs one by one. The same table holds the ARM body in the image
// (tests/emulator/test_image.cpp).
TEST(Checksum, WordSumsMatchThePairwiseSumAtEveryAlignment)
{
    const auto Reference = [](const UCHAR* Data, std::size_t Size, ULONG Start, bool NetworkOrder) {
        return static_cast<USHORT>(~checksumcases::PairwiseSum(Data, Size, Start, NetworkOrder) & 0xFFFF);
    };
    const checksumcases::Buffers Buffers = checksumcases::MakeBuffers();
    for (const UCHAR* Buffer : {Buffers.Random.data(), Buffers.Ones.data()}) {
        for (std::size_t Offset = 0; Offset < checksumcases::Offsets; ++Offset) {
            for (std::size_t Size : checksumcases::Sizes()) {
                const UCHAR* Data = Buffer + Offset;
                const auto N = static_cast<USHORT>(Size);
                ASSERT_EQ(CalculateDataChecksum(0x1F00F, Data, N), Reference(Data, Size, 0x1F00F, false))
                    << "offset " << Offset << " size " << Size;
                ASSERT_EQ(CalculateChecksumWithPseudoHeader(0x2A0F3, Data, N), Reference(Data, Size, 0x2A0F3, true))
                    << "offset " << Offset << " size " << Size;
            }
        }
    }
}

TEST(Checksum, BothConventionsPutTheSameBytesOnTheWire)
{
    OSFrameRecT F{};
    const UCHAR Odd[] = {0x01, 0x02, 0x03};
    // Each checksum function belongs with one Put: 0xFDFB stored unswapped and 0xFBFD stored
    // swapped both give FB FD. Mixing the pairs would send the two bytes in reverse.
    PutUSHORTNoSwapField(&F, 24, CalculateChecksum(Odd, 3));
    PutUSHORTSwapField(&F, 26, CalculateChecksumWithPseudoHeader(0, Odd, 3));
    EXPECT_EQ(Bytes(F.Data + 24, F.Data + 28), (Bytes{0xFB, 0xFD, 0xFB, 0xFD}));
    EXPECT_EQ(SwapBytes(0x1234), 0x3412u);
}

TEST(Checksum, UdpDatagramWithPseudoHeader)
{
    const ULONG Src = 0xC0A80102;
    const ULONG Dst = 0xC0A80101;
    // Ports 2048 -> 20001, length 11, checksum field 0, data "abc".
    const UCHAR Udp[] = {0x08, 0x00, 0x4E, 0x21, 0x00, 0x0B, 0x00, 0x00, 'a', 'b', 'c'};
    // Two address words each of 0xC0A8, then 0x0102, 0x0101, protocol 0x11 and length 0x0B make
    // 0x1836F. The result is not folded; the carry above bit 15 is left for the checksum that
    // takes it as its start.
    EXPECT_EQ(CalcPseudoHeaderCheckSum(Src, Dst, Prot_UDP, sizeof Udp), 0x1836Fu);
    const USHORT Sum = CalculateUDPChecksum(Src, Dst, Udp, sizeof Udp);
    EXPECT_EQ(Sum, 0x6200u);
    // The same bytes summed as TCP differ only in the protocol number, 6 instead of 17. The sum is
    // 11 smaller, so its complement is 11 larger: 0x620B.
    EXPECT_EQ(CalculateTCPChecksum(Src, Dst, Udp, sizeof Udp), static_cast<USHORT>(Sum + 11));

    // Verification: the datagram with its checksum in place sums to all ones.
    UCHAR WithSum[sizeof Udp];
    std::memcpy(WithSum, Udp, sizeof Udp);
    // The checksum is in network order, so its high byte goes first. The sum without it was
    // 0x9DFF, and 0x9DFF + 0x6200 = 0xFFFF, whose complement is the zero expected below.
    WithSum[6] = static_cast<UCHAR>(Sum >> 8);
    WithSum[7] = static_cast<UCHAR>(Sum & 0xFF);
    EXPECT_EQ(CalculateUDPChecksum(Src, Dst, WithSum, sizeof WithSum), 0u);
}

}  // namespace
