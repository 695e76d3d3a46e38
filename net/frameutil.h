// The frame toolkit: field access on frame buffers in network byte order, Ethernet and IPv4
// header building and decoding, and the Internet checksums.
#pragma once

#include "drivers/emacdriver.h"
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
// Read consumes at Index. "Swap" fields are in network order in the frame. None checks a bound
// on the board; host and test builds stop the program at an Add that would pass the buffer.
void GetByteArrayField(void* DestinationAddress, PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT FieldSize);
UCHAR GetUCHARField(PtrOSFrameRecT Frame, USHORT FieldOffset);
USHORT GetUSHORTSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset);
ULONG GetULONGSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset);
void AddByteArrayField(PtrOSFrameRecT Frame, const void* SourceAddress, USHORT FieldSize);
void AddDuplByteField(PtrOSFrameRecT Frame, UCHAR Data, USHORT FieldSize);
void AddByteField(PtrOSFrameRecT Frame, UCHAR Data);
void AddUSHORTSwapField(PtrOSFrameRecT Frame, USHORT Value);
void AddULONGSwapField(PtrOSFrameRecT Frame, ULONG Value);
void PutByteArrayField(PtrOSFrameRecT Frame, USHORT FieldOffset, const void* SourceAddress, USHORT FieldSize);
void PutUSHORTSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value);
void PutUSHORTNoSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value);
void SkipByteArrayField(PtrOSFrameRecT Frame, USHORT FieldSize);
void ReadByteArrayField(void* DestinationAddress, PtrOSFrameRecT Frame, USHORT FieldSize);
UCHAR ReadUCHARField(PtrOSFrameRecT Frame);
USHORT ReadUSHORTSwapField(PtrOSFrameRecT Frame);
ULONG ReadULONGSwapField(PtrOSFrameRecT Frame);

// Headers.
void StartEthFrame(PtrOSFrameRecT Frame, const UCHAR* DestMACAddress, const UCHAR* SrcMACAddress, USHORT LenghtOrType);
void CreateIPHeader(PtrOSFrameRecT Frame, UCHAR Protocol, ULONG SrcIPAddress, ULONG DstIPAddress);
// Fills in total length and header checksum of the header CreateIPHeader has just appended.
void CompleteIPHeader(PtrOSFrameRecT Frame, USHORT TotalLength);
void GetEthHeader(EtherPackedHeaderRecT* EtherHeader, PtrOSFrameRecT Frame);
void SetIPHeaderOrgin(PtrOSFrameRecT Frame);
void GetIPHeader(IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame);

// Checksums. Memory-order results (low byte first on the wire) are stored with
// PutUSHORTNoSwapField; numeric results with PutUSHORTSwapField.
USHORT CalculateDataChecksum(ULONG StartCheckSum, const void* StartBuffer, USHORT BufferSize);
USHORT SwapBytes(USHORT Data);
USHORT CalculateChecksumWithPseudoHeader(ULONG PseudoHeaderCheckSum, const void* StartBuffer, USHORT BufferSize);
ULONG CalcPseudoHeaderCheckSum(ULONG SourceIPAddress, ULONG DestinationIPAddress, USHORT Protocol, USHORT BufferSize);
USHORT CalculateChecksum(const void* StartBuffer, USHORT BufferSize);
USHORT CalculateUDPChecksum(ULONG SourceIPAddress, ULONG DestinationIPAddress, const void* StartBuffer, USHORT BufferSize);
USHORT CalculateTCPChecksum(ULONG SourceIPAddress, ULONG DestinationIPAddress, const void* StartBuffer, USHORT BufferSize);
