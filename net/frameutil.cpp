// The frame toolkit: Ethernet and IPv4 header build and decode and the Internet checksums (the
// field codec is inline in the header). Multi-byte fields are reached byte by byte, so a field
// may lie at any offset; the checksums read whole aligned words. No result depends on the
// host's byte order.
#include "net/frameutil.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#if FRAME_ADD_CHECKS
#include <cstdio>
#include <cstdlib>

void frameutil::FrameOverrun(ULONG At, ULONG Size, ULONG Limit)
{
    std::fprintf(stderr, "frame overrun: the %lu-byte field at %lu passes the %lu bytes it may use\n",
                 static_cast<unsigned long>(Size), static_cast<unsigned long>(At), static_cast<unsigned long>(Limit));
    std::abort();
}
#endif

USHORT AutoIdentyficationCounter = 0;

// --- headers ---------------------------------------------------------------------------------

namespace {
constexpr UCHAR IPVersionAndLength = (IPV4 << 4) | (IPHeaderSize / 4);
static_assert(IPVersionAndLength == 0x45);

USHORT HeaderPairSum(const UCHAR* Header);
USHORT FoldAndComplement(ULONG Sum);
}  // namespace

void StartEthFrame(PtrOSFrameRecT Frame, const UCHAR* DestMACAddress, const UCHAR* SrcMACAddress, USHORT LenghtOrType)
{
    Frame->Length = 0;
    Frame->Index = 0;
    // A null destination leaves room for the address the send path fills in once it is known.
    if (DestMACAddress != NIL) {
        AddByteArrayField(Frame, DestMACAddress, EthMACAddressSize);
    } else {
        AddDuplByteField(Frame, 0, EthMACAddressSize);
    }
    AddByteArrayField(Frame, SrcMACAddress, EthMACAddressSize);
    AddUSHORTSwapField(Frame, LenghtOrType);
}

void CreateIPHeader(PtrOSFrameRecT Frame, UCHAR Protocol, ULONG SrcIPAddress, ULONG DstIPAddress)
{
    AddByteField(Frame, IPVersionAndLength);
    AddByteField(Frame, StandardServiceType);
    AddUSHORTSwapField(Frame, 0);  // total length, completed by the sender
    AddUSHORTSwapField(Frame, AutoIdentyficationCounter);
    AutoIdentyficationCounter = static_cast<USHORT>(AutoIdentyficationCounter + 1);
    AddUSHORTSwapField(Frame, 0);  // no flags: never fragmented, DF clear
    AddByteField(Frame, StandardTTL);
    AddByteField(Frame, Protocol);
    AddUSHORTSwapField(Frame, 0);  // header checksum, completed by the sender
    AddULONGSwapField(Frame, SrcIPAddress);
    AddULONGSwapField(Frame, DstIPAddress);
}

void CompleteIPHeader(PtrOSFrameRecT Frame, USHORT TotalLength)
{
    // The checksum covers the total length, so that goes in first.
    PutUSHORTSwapField(Frame, IPTotalLengthOffset, TotalLength);
    PutUSHORTNoSwapField(Frame, IPHeaderChecksumOffset, FoldAndComplement(HeaderPairSum(&Frame->Data[IPVersOffset])));
}

void GetEthHeader(EtherPackedHeaderRecT* EtherHeader, PtrOSFrameRecT Frame)
{
    GetByteArrayField(EtherHeader->DestinMACAddress, Frame, DestinMACAddressOffset, EthMACAddressSize);
    GetByteArrayField(EtherHeader->SourceMACAddress, Frame, SourceMACAddressOffset, EthMACAddressSize);
    EtherHeader->LengthOrType = GetUSHORTSwapField(Frame, LengthOrTypeOffset);
}

void SetIPHeaderOrgin(PtrOSFrameRecT Frame)
{
    Frame->Index = EtherPackedHeaderRecTSize;
}

namespace {

// The twenty bytes from Header.
void DecodeIPHeader(IPHeaderRecT* IPHeader, const UCHAR* Header)
{
    IPHeader->Vers = static_cast<UCHAR>(Header[0] >> 4);
    IPHeader->HLen = static_cast<UCHAR>(Header[0] & 0x0F);
    IPHeader->ServiceType = Header[1];
    IPHeader->TotalLength = frameutil::LoadNetworkShort(Header + 2);
    IPHeader->Identification = frameutil::LoadNetworkShort(Header + 4);
    const USHORT FlagsAndOffset = frameutil::LoadNetworkShort(Header + 6);
    IPHeader->Flags = static_cast<UCHAR>(FlagsAndOffset >> 13);
    IPHeader->FragmentOffs = static_cast<USHORT>(FlagsAndOffset & 0x1FFF);
    IPHeader->TTL = Header[8];
    IPHeader->Protocol = Header[9];
    IPHeader->HeaderChecksum = frameutil::LoadNetworkShort(Header + 10);
    IPHeader->SourceIPAddress = frameutil::LoadNetworkLong(Header + 12);
    IPHeader->DestinationIPAddress = frameutil::LoadNetworkLong(Header + 16);
}

}  // namespace

// The twenty bytes are consumed as one field and decoded from there, so the cursor moves once.
void GetIPHeader(IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame)
{
    DecodeIPHeader(IPHeader, frameutil::ConsumeField(Frame, IPHeaderSize));
}

void GetViewIPHeader(IPHeaderRecT* IPHeader, const FrameViewRecT& Packet)
{
    DecodeIPHeader(IPHeader, frameutil::ViewField(Packet, 0, IPHeaderSize));
}

// --- checksums -------------------------------------------------------------------------------

namespace {

// One's-complement folding: add the carries back until the sum fits in 16 bits.
USHORT FoldAndComplement(ULONG Sum)
{
    while (Sum > 0xFFFF) {
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
    return static_cast<USHORT>(~Sum & 0xFFFF);
}

// The checksums are defined with the first byte of each pair low, as this target stores it.
inline USHORT InMemoryOrder(USHORT LoadOrderSum)
{
    return std::endian::native == std::endian::big ? SwapBytes(LoadOrderSum) : LoadOrderSum;
}

// Loads at aligned addresses of frame bytes: the widest word of the target, 32 and 16 bits.
using SumWordT = std::uintptr_t;
using AliasedWord = SumWordT __attribute__((may_alias));
using AliasedQuarter = std::uint32_t __attribute__((may_alias));
using AliasedHalf = std::uint16_t __attribute__((may_alias));
constexpr ULONG WordBytes = sizeof(SumWordT);

inline SumWordT LoadQuarter(const UCHAR* At) { return *reinterpret_cast<const AliasedQuarter*>(At); }
inline SumWordT LoadHalf(const UCHAR* At) { return *reinterpret_cast<const AliasedHalf*>(At); }
inline bool Aligned(const UCHAR* At, std::uintptr_t Bytes)
{
    return (reinterpret_cast<std::uintptr_t>(At) & (Bytes - 1)) == 0;
}

// A lone byte as the first byte of a pair whose second byte is zero, in the load's own order.
inline SumWordT LoneByte(UCHAR Byte)
{
    return std::endian::native == std::endian::little ? SumWordT{Byte} : SumWordT{Byte} << 8;
}

// Two bytes at any address as a 16-bit load would give them.
inline SumWordT BytePair(const UCHAR* At)
{
    return std::endian::native == std::endian::little ? SumWordT{At[0]} | SumWordT{At[1]} << 8
                                                      : SumWordT{At[0]} << 8 | SumWordT{At[1]};
}

// Adds Value to Sum; the result is the carry out of the word. Inlined always: with the loads it
// is the whole work of the loop below, two instructions where the target adds with carry.
[[gnu::always_inline]] inline SumWordT AddWord(SumWordT& Sum, SumWordT Value)
{
    Sum += Value;
    return Sum < Value ? 1 : 0;
}

// The whole blocks of BlockBytes from Data up to End (at least one; Data word-aligned) added to
// Sum, with the carries out of the word either counted in Carries or added back into Sum: either
// way Sum + Carries stays the one's-complement sum, since 2^32 and 2^64 are 1 modulo 0xFFFF.
// Sixteen words a block: the loads, the adds and their carries, and the loop once for all
// sixteen (on a 64-bit host two instructions a word and three a block: 0.27 a byte).
constexpr ULONG BlockBytes = 16 * WordBytes;
inline void AddBlocks(SumWordT& Sum, SumWordT& Carries, const UCHAR*& Data, const UCHAR* End)
{
    do {
        const auto* Words = reinterpret_cast<const AliasedWord*>(Data);
        Carries += AddWord(Sum, Words[0]);
        Carries += AddWord(Sum, Words[1]);
        Carries += AddWord(Sum, Words[2]);
        Carries += AddWord(Sum, Words[3]);
        Carries += AddWord(Sum, Words[4]);
        Carries += AddWord(Sum, Words[5]);
        Carries += AddWord(Sum, Words[6]);
        Carries += AddWord(Sum, Words[7]);
        Carries += AddWord(Sum, Words[8]);
        Carries += AddWord(Sum, Words[9]);
        Carries += AddWord(Sum, Words[10]);
        Carries += AddWord(Sum, Words[11]);
        Carries += AddWord(Sum, Words[12]);
        Carries += AddWord(Sum, Words[13]);
        Carries += AddWord(Sum, Words[14]);
        Carries += AddWord(Sum, Words[15]);
        Data += BlockBytes;
    } while (Data != End);
}

// The one's-complement sum of the bytes taken in pairs in memory order (first byte low), folded
// to 16 bits and not complemented: one function with a body for each kind of target.
#if defined(__arm__) && !defined(__thumb__)
// ARM state: one chain of adds that each take the carry of the one before, over loads of eight
// words at once, two of them a loop turn (20 instructions for 64 bytes; an odd count enters the
// turn at its second load), then four, two and one word, a half and a byte for the rest; about 0.34 instructions a byte over a full frame
// with lead-in, tail and fold, against 1.1 for the compiler's form of the portable body (a load,
// an add and an add of the carry a word). TEQ and TST with these operands leave the carry alone,
// so the chain runs on through the tests. A start at an odd address takes its first byte as the
// second of a pair and sums the rest from the even address after it: every byte then weighs 256
// times its weight in memory order, which the byte swap of the folded sum undoes (256 * 256 is 1
// modulo 0xFFFF).
USHORT PairSum(const UCHAR* Data, ULONG Size)
{
    ULONG Sum;
    ULONG Odd;
    ULONG Turns;
    asm("mov %[Sum], #0\n\t"
        "ands %[Odd], %[At], #1\n\t"
        "beq 1f\n\t"
        "teq %[Size], #0\n\t"
        "ldrneb %[Sum], [%[At]], #1\n\t"
        "movne %[Sum], %[Sum], lsl #8\n\t"
        "subne %[Size], %[Size], #1\n"
        "1:\n\t"
        "tst %[At], #2\n\t"
        "beq 2f\n\t"
        "cmp %[Size], #2\n\t"
        "ldrhsh %[Turns], [%[At]], #2\n\t"
        "addhs %[Sum], %[Sum], %[Turns]\n\t"
        "subhs %[Size], %[Size], #2\n"
        "2:\n\t"
        "bic %[Turns], %[Size], #31\n\t"
        "add %[Turns], %[At], %[Turns]\n\t"
        "cmn %[Sum], #0\n\t"  // carry clear
        "teq %[At], %[Turns]\n\t"
        "beq 5f\n\t"
        // An odd count of eight-word loads enters the turn at its second load.
        "tst %[Size], #32\n\t"
        "bne 4f\n"
        "3:\n\t"
        "ldmia %[At]!, {r4-r11}\n\t"
        "adcs %[Sum], %[Sum], r4\n\tadcs %[Sum], %[Sum], r5\n\tadcs %[Sum], %[Sum], r6\n\tadcs %[Sum], %[Sum], r7\n\t"
        "adcs %[Sum], %[Sum], r8\n\tadcs %[Sum], %[Sum], r9\n\tadcs %[Sum], %[Sum], r10\n\tadcs %[Sum], %[Sum], r11\n"
        "4:\n\t"
        "ldmia %[At]!, {r4-r11}\n\t"
        "adcs %[Sum], %[Sum], r4\n\tadcs %[Sum], %[Sum], r5\n\tadcs %[Sum], %[Sum], r6\n\tadcs %[Sum], %[Sum], r7\n\t"
        "adcs %[Sum], %[Sum], r8\n\tadcs %[Sum], %[Sum], r9\n\tadcs %[Sum], %[Sum], r10\n\tadcs %[Sum], %[Sum], r11\n\t"
        "teq %[At], %[Turns]\n\t"
        "bne 3b\n"
        "5:\n\t"
        "tst %[Size], #16\n\t"
        "beq 6f\n\t"
        "ldmia %[At]!, {r4-r7}\n\t"
        "adcs %[Sum], %[Sum], r4\n\tadcs %[Sum], %[Sum], r5\n\tadcs %[Sum], %[Sum], r6\n\tadcs %[Sum], %[Sum], r7\n"
        "6:\n\t"
        "tst %[Size], #8\n\t"
        "ldmneia %[At]!, {r4-r5}\n\t"
        "adcnes %[Sum], %[Sum], r4\n\t"
        "adcnes %[Sum], %[Sum], r5\n\t"
        "tst %[Size], #4\n\t"
        "ldrne r4, [%[At]], #4\n\t"
        "adcnes %[Sum], %[Sum], r4\n\t"
        "tst %[Size], #2\n\t"
        "ldrneh r4, [%[At]], #2\n\t"
        "adcnes %[Sum], %[Sum], r4\n\t"
        "tst %[Size], #1\n\t"
        "ldrneb r4, [%[At]]\n\t"
        "adcnes %[Sum], %[Sum], r4\n\t"
        "adc %[Sum], %[Sum], #0\n\t"
        // The two halves added in the upper one, with the carry out of it added back.
        "adds %[Sum], %[Sum], %[Sum], lsl #16\n\t"
        "mov %[Sum], %[Sum], lsr #16\n\t"
        "adc %[Sum], %[Sum], #0\n\t"
        "teq %[Odd], #0\n\t"
        "andne %[Turns], %[Sum], #0xFF\n\t"
        "movne %[Sum], %[Sum], lsr #8\n\t"
        "orrne %[Sum], %[Sum], %[Turns], lsl #8"
        : [Sum] "=&r"(Sum), [Odd] "=&r"(Odd), [Turns] "=&r"(Turns), [At] "+r"(Data), [Size] "+r"(Size)
        :
        : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "cc", "memory");
    return static_cast<USHORT>(Sum);
}
#else
// The portable body: the bytes taken in pairs in the order of the target's loads,
// folded to 16 bits and not complemented. Whole aligned words are added with their carries
// counted apart: since 2^16 is 1 modulo 0xFFFF, the carries and the 16-bit parts of the word sum
// add up to the one's-complement sum of the pairs one by one.
USHORT PairSum(const UCHAR* Data, ULONG Size)
{
    SumWordT Sum = 0;
    SumWordT Carries = 0;
    // Every caller of the stack passes an even address; any other is summed pair by pair.
    if (!Aligned(Data, 2)) {
        for (; Size >= 2; Data += 2, Size -= 2) {
            Carries += AddWord(Sum, BytePair(Data));
        }
    }
    // Up to the word boundary: a 16-bit and, for 64-bit words, a 32-bit part.
    if (!Aligned(Data, 4) && Size >= 2) {
        Carries += AddWord(Sum, LoadHalf(Data));
        Data += 2;
        Size -= 2;
    }
    if (WordBytes > 4 && !Aligned(Data, WordBytes) && Size >= 4) {
        Carries += AddWord(Sum, LoadQuarter(Data));
        Data += 4;
        Size -= 4;
    }
    // Bounds as pointers, so that the loops count nothing but the address.
    const UCHAR* const BlocksEnd = Data + (Size & ~(BlockBytes - 1));
    if (BlocksEnd != Data) {
        AddBlocks(Sum, Carries, Data, BlocksEnd);
    }
    // Half a block, unrolled as the blocks are, before the last words one by one.
    if ((Size & (BlockBytes / 2)) != 0) {
        const auto* Words = reinterpret_cast<const AliasedWord*>(Data);
        Carries += AddWord(Sum, Words[0]);
        Carries += AddWord(Sum, Words[1]);
        Carries += AddWord(Sum, Words[2]);
        Carries += AddWord(Sum, Words[3]);
        Carries += AddWord(Sum, Words[4]);
        Carries += AddWord(Sum, Words[5]);
        Carries += AddWord(Sum, Words[6]);
        Carries += AddWord(Sum, Words[7]);
        Data += BlockBytes / 2;
    }
    const UCHAR* const WordsEnd = Data + (Size & (BlockBytes / 2 - 1) & ~(WordBytes - 1));
    for (; Data != WordsEnd; Data += WordBytes) {
        Carries += AddWord(Sum, *reinterpret_cast<const AliasedWord*>(Data));
    }
    Size &= WordBytes - 1;
    // The rest, fewer bytes than a word.
    if (WordBytes > 4 && Size >= 4) {
        Carries += AddWord(Sum, LoadQuarter(Data));
        Data += 4;
        Size -= 4;
    }
    if (Size >= 2) {
        Carries += AddWord(Sum, LoadHalf(Data));
        Data += 2;
        Size -= 2;
    }
    if (Size == 1) {
        Carries += AddWord(Sum, LoneByte(*Data));
    }

    // At most 2^14 carries and four 16-bit parts (two of them zero for 32-bit words): below 2^19,
    // so two folds bring it to 16 bits.
    const auto Wide = static_cast<std::uint64_t>(Sum);
    auto Folded = static_cast<ULONG>(Carries) + static_cast<ULONG>(Wide & 0xFFFF) +
                  static_cast<ULONG>((Wide >> 16) & 0xFFFF) + static_cast<ULONG>((Wide >> 32) & 0xFFFF) +
                  static_cast<ULONG>(Wide >> 48);
    Folded = (Folded & 0xFFFF) + (Folded >> 16);
    Folded = (Folded & 0xFFFF) + (Folded >> 16);
    return InMemoryOrder(static_cast<USHORT>(Folded));
}
#endif

// The pair sum of an IPv4 header, which lies at an even address in every frame: its ten 16-bit
// words one by one, no lead-in and no tail to test for.
static_assert(alignof(OSFrameRecT) % 2 == 0 && offsetof(OSFrameRecT, Data) % 2 == 0 && IPVersOffset % 2 == 0,
              "a frame's IPv4 header starts at an even address");
USHORT HeaderPairSum(const UCHAR* Header)
{
    ULONG Sum = 0;
    for (ULONG At = 0; At < IPHeaderSize; At += 2) {
        Sum += static_cast<ULONG>(LoadHalf(Header + At));
    }
    // Ten words: below 2^20, so two folds bring it to 16 bits.
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
    return InMemoryOrder(static_cast<USHORT>(Sum));
}

}  // namespace

// Pairs in memory order (first byte low), so the result is stored low byte first.
USHORT CalculateDataChecksum(ULONG StartCheckSum, const void* StartBuffer, USHORT BufferSize)
{
    return FoldAndComplement(StartCheckSum + PairSum(static_cast<const UCHAR*>(StartBuffer), BufferSize));
}

USHORT SwapBytes(USHORT Data)
{
    return static_cast<USHORT>(((Data >> 8) | (Data << 8)) & 0xFFFF);
}

// Pairs in network order, so the result is the numeric value of the field: the memory-order sum
// with its two bytes swapped once.
USHORT CalculateChecksumWithPseudoHeader(ULONG PseudoHeaderCheckSum, const void* StartBuffer, USHORT BufferSize)
{
    return FoldAndComplement(PseudoHeaderCheckSum + SwapBytes(PairSum(static_cast<const UCHAR*>(StartBuffer), BufferSize)));
}

ULONG CalcPseudoHeaderCheckSum(ULONG SourceIPAddress, ULONG DestinationIPAddress, USHORT Protocol, USHORT BufferSize)
{
    return (SourceIPAddress & 0xFFFF) + (SourceIPAddress >> 16) + (DestinationIPAddress & 0xFFFF) +
           (DestinationIPAddress >> 16) + Protocol + BufferSize;
}

USHORT CalculateChecksum(const void* StartBuffer, USHORT BufferSize)
{
    return CalculateDataChecksum(0, StartBuffer, BufferSize);
}

USHORT CalculateUDPChecksum(ULONG SourceIPAddress, ULONG DestinationIPAddress, const void* StartBuffer, USHORT BufferSize)
{
    return CalculateChecksumWithPseudoHeader(
        CalcPseudoHeaderCheckSum(SourceIPAddress, DestinationIPAddress, Prot_UDP, BufferSize), StartBuffer, BufferSize);
}

USHORT CalculateTCPChecksum(ULONG SourceIPAddress, ULONG DestinationIPAddress, const void* StartBuffer, USHORT BufferSize)
{
    return CalculateChecksumWithPseudoHeader(
        CalcPseudoHeaderCheckSum(SourceIPAddress, DestinationIPAddress, Prot_TCP, BufferSize), StartBuffer, BufferSize);
}
