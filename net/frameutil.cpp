// The frame toolkit: byte-wise field access, Ethernet and IPv4 header build and decode, and the
// Internet checksums. Every multi-byte access goes byte by byte, so a field may lie at any
// offset; the results do not depend on the host's byte order.
#include "net/frameutil.h"

#include <cstdio>
#include <cstdlib>

#ifndef FRAME_ADD_CHECKS
#error "FRAME_ADD_CHECKS must be defined by the build (1 for host and test builds, 0 for the board)"
#endif

USHORT AutoIdentyficationCounter = 0;

namespace {

// Every sender keeps its frame within the buffer by its own sizes. Host and test builds check
// them: an Add past the buffer would write into the next pool buffer.
constexpr bool FrameAddChecked = FRAME_ADD_CHECKS != 0;

[[noreturn, maybe_unused]] void FrameOverrun(ULONG At, ULONG Size)
{
    std::fprintf(stderr, "frame overrun: %lu bytes added at %lu pass the %lu-byte frame buffer\n",
                 static_cast<unsigned long>(Size), static_cast<unsigned long>(At),
                 static_cast<unsigned long>(EthMaxFrameSzie));
    std::abort();
}

// Takes Size bytes at the write cursor: returns where they go and advances Length past them.
inline ULONG TakeAtLength(PtrOSFrameRecT Frame, ULONG Size)
{
    const ULONG At = Frame->Length;
    if constexpr (FrameAddChecked) {
        if (!FieldFits(EthMaxFrameSzie, At, Size)) {
            FrameOverrun(At, Size);
        }
    }
    Frame->Length = At + Size;
    return At;
}

inline USHORT LoadNetworkShort(const UCHAR* At)
{
    return static_cast<USHORT>((static_cast<USHORT>(At[0]) << 8) | At[1]);
}

inline ULONG LoadNetworkLong(const UCHAR* At)
{
    return (static_cast<ULONG>(At[0]) << 24) | (static_cast<ULONG>(At[1]) << 16) |
           (static_cast<ULONG>(At[2]) << 8) | static_cast<ULONG>(At[3]);
}

inline void StoreNetworkShort(UCHAR* At, USHORT Value)
{
    At[0] = static_cast<UCHAR>(Value >> 8);
    At[1] = static_cast<UCHAR>(Value & 0xFF);
}

inline void StoreNetworkLong(UCHAR* At, ULONG Value)
{
    At[0] = static_cast<UCHAR>(Value >> 24);
    At[1] = static_cast<UCHAR>((Value >> 16) & 0xFF);
    At[2] = static_cast<UCHAR>((Value >> 8) & 0xFF);
    At[3] = static_cast<UCHAR>(Value & 0xFF);
}

inline void CopyBytes(UCHAR* To, const UCHAR* From, USHORT Size)
{
    for (USHORT i = 0; i < Size; ++i) {
        To[i] = From[i];
    }
}

// One's-complement folding: add the carries back until the sum fits in 16 bits.
inline USHORT FoldAndComplement(ULONG Sum)
{
    while (Sum > 0xFFFF) {
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
    return static_cast<USHORT>(~Sum & 0xFFFF);
}

}  // namespace

// --- field codec -----------------------------------------------------------------------------

void GetByteArrayField(void* DestinationAddress, PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT FieldSize)
{
    CopyBytes(static_cast<UCHAR*>(DestinationAddress), &Frame->Data[FieldOffset], FieldSize);
}

UCHAR GetUCHARField(PtrOSFrameRecT Frame, USHORT FieldOffset)
{
    return Frame->Data[FieldOffset];
}

USHORT GetUSHORTSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset)
{
    return LoadNetworkShort(&Frame->Data[FieldOffset]);
}

ULONG GetULONGSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset)
{
    return LoadNetworkLong(&Frame->Data[FieldOffset]);
}

void AddByteArrayField(PtrOSFrameRecT Frame, const void* SourceAddress, USHORT FieldSize)
{
    const ULONG At = TakeAtLength(Frame, FieldSize);
    CopyBytes(&Frame->Data[At], static_cast<const UCHAR*>(SourceAddress), FieldSize);
}

void AddDuplByteField(PtrOSFrameRecT Frame, UCHAR Data, USHORT FieldSize)
{
    const ULONG At = TakeAtLength(Frame, FieldSize);
    for (USHORT i = 0; i < FieldSize; ++i) {
        Frame->Data[At + i] = Data;
    }
}

void AddByteField(PtrOSFrameRecT Frame, UCHAR Data)
{
    Frame->Data[TakeAtLength(Frame, 1)] = Data;
}

void AddUSHORTSwapField(PtrOSFrameRecT Frame, USHORT Value)
{
    StoreNetworkShort(&Frame->Data[TakeAtLength(Frame, 2)], Value);
}

void AddULONGSwapField(PtrOSFrameRecT Frame, ULONG Value)
{
    StoreNetworkLong(&Frame->Data[TakeAtLength(Frame, 4)], Value);
}

void PutByteArrayField(PtrOSFrameRecT Frame, USHORT FieldOffset, const void* SourceAddress, USHORT FieldSize)
{
    CopyBytes(&Frame->Data[FieldOffset], static_cast<const UCHAR*>(SourceAddress), FieldSize);
}

void PutUSHORTSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value)
{
    StoreNetworkShort(&Frame->Data[FieldOffset], Value);
}

// Stores a memory-order checksum: its low byte goes first on the wire.
void PutUSHORTNoSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value)
{
    Frame->Data[FieldOffset] = static_cast<UCHAR>(Value & 0xFF);
    Frame->Data[FieldOffset + 1] = static_cast<UCHAR>(Value >> 8);
}

void SkipByteArrayField(PtrOSFrameRecT Frame, USHORT FieldSize)
{
    Frame->Index += FieldSize;
}

void ReadByteArrayField(void* DestinationAddress, PtrOSFrameRecT Frame, USHORT FieldSize)
{
    const ULONG At = Frame->Index;
    Frame->Index += FieldSize;
    CopyBytes(static_cast<UCHAR*>(DestinationAddress), &Frame->Data[At], FieldSize);
}

UCHAR ReadUCHARField(PtrOSFrameRecT Frame)
{
    return Frame->Data[Frame->Index++];
}

USHORT ReadUSHORTSwapField(PtrOSFrameRecT Frame)
{
    const ULONG At = Frame->Index;
    Frame->Index += 2;
    return LoadNetworkShort(&Frame->Data[At]);
}

ULONG ReadULONGSwapField(PtrOSFrameRecT Frame)
{
    const ULONG At = Frame->Index;
    Frame->Index += 4;
    return LoadNetworkLong(&Frame->Data[At]);
}

// --- headers ---------------------------------------------------------------------------------

namespace {
constexpr UCHAR IPVersionAndLength = (IPV4 << 4) | (IPHeaderSize / 4);
static_assert(IPVersionAndLength == 0x45);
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
    PutUSHORTNoSwapField(Frame, IPHeaderChecksumOffset, CalculateChecksum(&Frame->Data[IPVersOffset], IPHeaderSize));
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

void GetIPHeader(IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame)
{
    const UCHAR VersAndLength = ReadUCHARField(Frame);
    IPHeader->Vers = static_cast<UCHAR>(VersAndLength >> 4);
    IPHeader->HLen = static_cast<UCHAR>(VersAndLength & 0x0F);
    IPHeader->ServiceType = ReadUCHARField(Frame);
    IPHeader->TotalLength = ReadUSHORTSwapField(Frame);
    IPHeader->Identification = ReadUSHORTSwapField(Frame);
    const USHORT FlagsAndOffset = ReadUSHORTSwapField(Frame);
    IPHeader->Flags = static_cast<UCHAR>(FlagsAndOffset >> 13);
    IPHeader->FragmentOffs = static_cast<USHORT>(FlagsAndOffset & 0x1FFF);
    IPHeader->TTL = ReadUCHARField(Frame);
    IPHeader->Protocol = ReadUCHARField(Frame);
    IPHeader->HeaderChecksum = ReadUSHORTSwapField(Frame);
    IPHeader->SourceIPAddress = ReadULONGSwapField(Frame);
    IPHeader->DestinationIPAddress = ReadULONGSwapField(Frame);
}

// --- checksums -------------------------------------------------------------------------------

// Words in the target's memory order (first byte low), so the result is stored low byte first.
USHORT CalculateDataChecksum(ULONG StartCheckSum, const void* StartBuffer, USHORT BufferSize)
{
    const UCHAR* Byte = static_cast<const UCHAR*>(StartBuffer);
    ULONG Sum = StartCheckSum;
    USHORT Left = BufferSize;
    while (Left > 1) {
        Sum += static_cast<ULONG>(Byte[0]) | (static_cast<ULONG>(Byte[1]) << 8);
        Byte += 2;
        Left = static_cast<USHORT>(Left - 2);
    }
    if (Left == 1) {
        Sum += Byte[0];
    }
    return FoldAndComplement(Sum);
}

USHORT SwapBytes(USHORT Data)
{
    return static_cast<USHORT>(((Data >> 8) | (Data << 8)) & 0xFFFF);
}

// Words in network order, so the result is the numeric value of the field.
USHORT CalculateChecksumWithPseudoHeader(ULONG PseudoHeaderCheckSum, const void* StartBuffer, USHORT BufferSize)
{
    const UCHAR* Byte = static_cast<const UCHAR*>(StartBuffer);
    ULONG Sum = PseudoHeaderCheckSum;
    USHORT Left = BufferSize;
    while (Left > 1) {
        Sum += (static_cast<ULONG>(Byte[0]) << 8) | static_cast<ULONG>(Byte[1]);
        Byte += 2;
        Left = static_cast<USHORT>(Left - 2);
    }
    if (Left == 1) {
        Sum += static_cast<ULONG>(Byte[0]) << 8;
    }
    return FoldAndComplement(Sum);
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
