// The frame toolkit: field access on frame buffers in network byte order, Ethernet and IPv4
// header building and decoding, and the Internet checksums.
#pragma once

#include "sys/seams.h"
#include "util/strings.h"
#include "util/types.h"

// Frame offsets of the Ethernet and IPv4 header fields, counted from Data[0].
inline constexpr USHORT DestinMACAddressOffset = 0;
inline constexpr USHORT SourceMACAddressOffset = 6;
inline constexpr USHORT LengthOrTypeOffset = 12;
inline constexpr USHORT IPVersOffset = 14;
inline constexpr USHORT IPServiceTypeOffset = 15;
inline constexpr USHORT IPTotalLengthOffset = 16;
inline constexpr USHORT IPIdentificationOffset = 18;
inline constexpr USHORT IPFragmentOffsOffset = 20;
inline constexpr USHORT IPTTLOffset = 22;
inline constexpr USHORT IPProtocolOffset = 23;
inline constexpr USHORT IPHeaderChecksumOffset = 24;
inline constexpr USHORT IPSourceIPAddressOffset = 26;
inline constexpr USHORT IPDestinIPAddressOffset = 30;
inline constexpr USHORT IPDataOffset = 34;

inline constexpr USHORT EtherPackedHeaderRecTSize = 14;
inline constexpr USHORT IPHeaderSize = 20;
inline constexpr UCHAR IPV4 = 4;
inline constexpr USHORT FRAME_IP = 0x0800;
inline constexpr USHORT FRAME_ARP = 0x0806;
inline constexpr UCHAR Prot_ICMP = 1;
inline constexpr UCHAR Prot_TCP = 6;
inline constexpr UCHAR Prot_UDP = 17;
inline constexpr UCHAR StandardServiceType = 0;
inline constexpr UCHAR StandardTTL = 64;

static_assert(IPDataOffset == EtherPackedHeaderRecTSize + IPHeaderSize);
static_assert(IPSourceIPAddressOffset == IPVersOffset + 12 && IPDestinIPAddressOffset == IPVersOffset + 16);

// A decoded IPv4 header; all numbers in host order.
struct IPHeaderRecT {
    UCHAR Vers;
    UCHAR HLen;
    UCHAR ServiceType;
    UCHAR Flags;
    UCHAR TTL;
    UCHAR Protocol;
    USHORT TotalLength;
    USHORT Identification;
    USHORT FragmentOffs;
    USHORT HeaderChecksum;
    ULONG SourceIPAddress;
    ULONG DestinationIPAddress;
};

// Identification of the next IPv4 datagram sent; shared by all senders.
extern USHORT AutoIdentyficationCounter;

// Bounds. True when the field [Offset, Offset + Size) lies wholly within the first Limit bytes;
// no sum can wrap, whatever a length field claims.
constexpr bool FieldFits(ULONG Limit, ULONG Offset, ULONG Size) { return Offset <= Limit && Size <= Limit - Offset; }

// True when the field lies wholly inside the frame's Length bytes. A receive path reads nothing
// else: the buffer beyond Length still holds an earlier frame.
inline bool FrameHolds(const OSFrameRecT* Frame, ULONG Offset, ULONG Size)
{
    return FieldFits(Frame->Length, Offset, Size);
}

// Field codec. Get/Put work at a fixed offset and move no cursor; Add appends at Length;
// Read consumes at Index. "Swap" fields are in network order in the frame. Every helper is
// inline: a field access costs a few instructions, not a call, and a copy of a known size
// becomes a few moves. Every helper reaches the frame's bytes only through FrameField, the one
// place that maps a field to its bytes (a view's field goes through ViewField, below). None
// checks a bound on the board; host and test builds stop the program at a field that would pass
// the buffer (FRAME_ADD_CHECKS).
#ifndef FRAME_ADD_CHECKS
#error "FRAME_ADD_CHECKS must be defined by the build (1 for host and test builds, 0 for the board)"
#endif

namespace frameutil {

// Every sender keeps its frame within the buffer by its own sizes, and every receiver its reads
// within the bounds it has checked. Host and test builds check them: a field past the buffer
// would reach into the next pool buffer, a field past a view into bytes it does not hold.
inline constexpr bool FrameAddChecked = FRAME_ADD_CHECKS != 0;
// Reports the field [At, At + Size) that passes the Limit bytes it may use and ends the program;
// host and test builds only.
[[noreturn]] void FrameOverrun(ULONG At, ULONG Size, ULONG Limit);

// The bytes of the field [Offset, Offset + Size) of the frame's buffer.
inline UCHAR* FrameField(PtrOSFrameRecT Frame, ULONG Offset, ULONG Size)
{
    if constexpr (FrameAddChecked) {
        if (!FieldFits(EthMaxFrameSzie, Offset, Size)) {
            FrameOverrun(Offset, Size, EthMaxFrameSzie);
        }
    }
    return &Frame->Data[Offset];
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

// The bytes a field appended at Length occupies; Length moves past them before they are
// written, so the stores that follow cannot make the compiler read it again.
inline UCHAR* AppendField(PtrOSFrameRecT Frame, USHORT Size)
{
    const ULONG At = Frame->Length;
    UCHAR* const Field = FrameField(Frame, At, Size);
    Frame->Length = At + Size;
    return Field;
}

inline const UCHAR* ConsumeField(PtrOSFrameRecT Frame, USHORT Size)
{
    const ULONG At = Frame->Index;
    Frame->Index = At + Size;
    return FrameField(Frame, At, Size);
}

}  // namespace frameutil

// Checked views: the bytes of a received frame that one layer hands the next, Length bytes from
// Data, every one of them inside the frame's Length. The layer that makes a view checks its bounds
// once, against the frame and the lengths it has validated; the handler given one reads only the
// fields the view holds and derives no bound from a header again. Every view begins at an even
// offset of a frame buffer (behind the Ethernet header, behind the IPv4 header), so that its
// 16-bit fields load as halfwords.
struct FrameViewRecT {
    UCHAR* Data;
    USHORT Length;
};
inline constexpr ULONG FrameViewAlignment = 2;

// True when the field [Offset, Offset + Size) lies wholly inside the view.
constexpr bool ViewHolds(const FrameViewRecT& View, ULONG Offset, ULONG Size)
{
    return FieldFits(View.Length, Offset, Size);
}

// The bytes of a frame that holds at least Offset bytes, from Offset to its Length.
template <USHORT Offset>
FrameViewRecT FrameBytesFrom(PtrOSFrameRecT Frame)
{
    static_assert(Offset % FrameViewAlignment == 0);
    return {&Frame->Data[Offset], static_cast<USHORT>(Frame->Length - Offset)};
}

namespace frameutil {

// The bytes of a field of a view. Host and test builds stop the program at a field the view does
// not hold: its reader has passed the bounds it was given.
inline UCHAR* ViewField(const FrameViewRecT& View, ULONG Offset, ULONG Size)
{
    if constexpr (FrameAddChecked) {
        if (!ViewHolds(View, Offset, Size)) {
            FrameOverrun(Offset, Size, View.Length);
        }
    }
    return static_cast<UCHAR*>(__builtin_assume_aligned(View.Data, FrameViewAlignment)) + Offset;
}

}  // namespace frameutil

// The Size bytes from Offset of a view that holds them, as a view of their own.
template <USHORT Offset>
FrameViewRecT ViewPart(const FrameViewRecT& View, USHORT Size)
{
    static_assert(Offset % FrameViewAlignment == 0);
    return {frameutil::ViewField(View, Offset, Size), Size};
}

// Inlined, so that a comparison with a constant folds the byte swap into the constant.
[[gnu::always_inline]] inline USHORT GetViewUSHORTSwap(const FrameViewRecT& View, USHORT Offset)
{
    return frameutil::LoadNetworkShort(frameutil::ViewField(View, Offset, 2));
}

inline ULONG GetViewULONGSwap(const FrameViewRecT& View, USHORT Offset)
{
    return frameutil::LoadNetworkLong(frameutil::ViewField(View, Offset, 4));
}

inline void GetByteArrayField(void* DestinationAddress, PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT FieldSize)
{
    memcopy(DestinationAddress, frameutil::FrameField(Frame, FieldOffset, FieldSize), FieldSize);
}

inline UCHAR GetUCHARField(PtrOSFrameRecT Frame, USHORT FieldOffset) { return *frameutil::FrameField(Frame, FieldOffset, 1); }

inline USHORT GetUSHORTSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset)
{
    return frameutil::LoadNetworkShort(frameutil::FrameField(Frame, FieldOffset, 2));
}

inline ULONG GetULONGSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset)
{
    return frameutil::LoadNetworkLong(frameutil::FrameField(Frame, FieldOffset, 4));
}

inline void AddByteArrayField(PtrOSFrameRecT Frame, const void* SourceAddress, USHORT FieldSize)
{
    memcopy(frameutil::AppendField(Frame, FieldSize), SourceAddress, FieldSize);
}

inline void AddDuplByteField(PtrOSFrameRecT Frame, UCHAR Data, USHORT FieldSize)
{
    UCHAR* const At = frameutil::AppendField(Frame, FieldSize);
    for (ULONG i = 0; i < FieldSize; ++i) {
        At[i] = Data;
    }
}

inline void AddByteField(PtrOSFrameRecT Frame, UCHAR Data) { *frameutil::AppendField(Frame, 1) = Data; }

inline void AddUSHORTSwapField(PtrOSFrameRecT Frame, USHORT Value)
{
    frameutil::StoreNetworkShort(frameutil::AppendField(Frame, 2), Value);
}

inline void AddULONGSwapField(PtrOSFrameRecT Frame, ULONG Value)
{
    frameutil::StoreNetworkLong(frameutil::AppendField(Frame, 4), Value);
}

inline void PutByteArrayField(PtrOSFrameRecT Frame, USHORT FieldOffset, const void* SourceAddress, USHORT FieldSize)
{
    memcopy(frameutil::FrameField(Frame, FieldOffset, FieldSize), SourceAddress, FieldSize);
}

inline void PutUSHORTSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value)
{
    frameutil::StoreNetworkShort(frameutil::FrameField(Frame, FieldOffset, 2), Value);
}

// Stores a memory-order checksum: its low byte goes first on the wire.
inline void PutUSHORTNoSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value)
{
    UCHAR* const At = frameutil::FrameField(Frame, FieldOffset, 2);
    At[0] = static_cast<UCHAR>(Value & 0xFF);
    At[1] = static_cast<UCHAR>(Value >> 8);
}

inline void SkipByteArrayField(PtrOSFrameRecT Frame, USHORT FieldSize) { Frame->Index += FieldSize; }

inline void ReadByteArrayField(void* DestinationAddress, PtrOSFrameRecT Frame, USHORT FieldSize)
{
    memcopy(DestinationAddress, frameutil::ConsumeField(Frame, FieldSize), FieldSize);
}

inline UCHAR ReadUCHARField(PtrOSFrameRecT Frame) { return *frameutil::ConsumeField(Frame, 1); }

inline USHORT ReadUSHORTSwapField(PtrOSFrameRecT Frame)
{
    return frameutil::LoadNetworkShort(frameutil::ConsumeField(Frame, 2));
}

inline ULONG ReadULONGSwapField(PtrOSFrameRecT Frame)
{
    return frameutil::LoadNetworkLong(frameutil::ConsumeField(Frame, 4));
}

// Headers.
void StartEthFrame(PtrOSFrameRecT Frame, const UCHAR* DestMACAddress, const UCHAR* SrcMACAddress, USHORT LenghtOrType);
void CreateIPHeader(PtrOSFrameRecT Frame, UCHAR Protocol, ULONG SrcIPAddress, ULONG DstIPAddress);
// Fills in total length and header checksum of the header CreateIPHeader has just appended.
void CompleteIPHeader(PtrOSFrameRecT Frame, USHORT TotalLength);
void GetEthHeader(EtherPackedHeaderRecT* EtherHeader, PtrOSFrameRecT Frame);
void SetIPHeaderOrgin(PtrOSFrameRecT Frame);
void GetIPHeader(IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame);
// The header at the start of a view that holds one; no cursor moves.
void GetViewIPHeader(IPHeaderRecT* IPHeader, const FrameViewRecT& Packet);

// Checksums. Memory-order results (low byte first on the wire) are stored with
// PutUSHORTNoSwapField; numeric results with PutUSHORTSwapField.
USHORT CalculateDataChecksum(ULONG StartCheckSum, const void* StartBuffer, USHORT BufferSize);
USHORT SwapBytes(USHORT Data);
USHORT CalculateChecksumWithPseudoHeader(ULONG PseudoHeaderCheckSum, const void* StartBuffer, USHORT BufferSize);
ULONG CalcPseudoHeaderCheckSum(ULONG SourceIPAddress, ULONG DestinationIPAddress, USHORT Protocol, USHORT BufferSize);
USHORT CalculateChecksum(const void* StartBuffer, USHORT BufferSize);
USHORT CalculateUDPChecksum(ULONG SourceIPAddress, ULONG DestinationIPAddress, const void* StartBuffer, USHORT BufferSize);
USHORT CalculateTCPChecksum(ULONG SourceIPAddress, ULONG DestinationIPAddress, const void* StartBuffer, USHORT BufferSize);
