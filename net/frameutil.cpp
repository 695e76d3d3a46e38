// Placeholder definitions; each is replaced by the module's real code.
#include "net/frameutil.h"

USHORT AutoIdentyficationCounter;
void GetByteArrayField(void* DestinationAddress, PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT FieldSize) {}
UCHAR GetUCHARField(PtrOSFrameRecT Frame, USHORT FieldOffset) { return {}; }
USHORT GetUSHORTSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset) { return {}; }
ULONG GetULONGSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset) { return {}; }
void AddByteArrayField(PtrOSFrameRecT Frame, const void* SourceAddress, USHORT FieldSize) {}
void AddDuplByteField(PtrOSFrameRecT Frame, UCHAR Data, USHORT FieldSize) {}
void AddByteField(PtrOSFrameRecT Frame, UCHAR Data) {}
void AddUSHORTSwapField(PtrOSFrameRecT Frame, USHORT Value) {}
void AddULONGSwapField(PtrOSFrameRecT Frame, ULONG Value) {}
void PutByteArrayField(PtrOSFrameRecT Frame, USHORT FieldOffset, const void* SourceAddress, USHORT FieldSize) {}
void PutUSHORTSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value) {}
void PutUSHORTNoSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value) {}
void SkipByteArrayField(PtrOSFrameRecT Frame, USHORT FieldSize) {}
void ReadByteArrayField(void* DestinationAddress, PtrOSFrameRecT Frame, USHORT FieldSize) {}
UCHAR ReadUCHARField(PtrOSFrameRecT Frame) { return {}; }
USHORT ReadUSHORTSwapField(PtrOSFrameRecT Frame) { return {}; }
ULONG ReadULONGSwapField(PtrOSFrameRecT Frame) { return {}; }
void StartEthFrame(PtrOSFrameRecT Frame, const UCHAR* DestMACAddress, const UCHAR* SrcMACAddress, USHORT LenghtOrType) {}
void CreateIPHeader(PtrOSFrameRecT Frame, UCHAR Protocol, ULONG SrcIPAddress, ULONG DstIPAddress) {}
void CompleteIPHeader(PtrOSFrameRecT Frame, USHORT TotalLength) {}
void GetEthHeader(EtherPackedHeaderRecT* EtherHeader, PtrOSFrameRecT Frame) {}
void SetIPHeaderOrgin(PtrOSFrameRecT Frame) {}
void GetIPHeader(IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame) {}
USHORT CalculateDataChecksum(ULONG StartCheckSum, const void* StartBuffer, USHORT BufferSize) { return {}; }
USHORT SwapBytes(USHORT Data) { return {}; }
USHORT CalculateChecksumWithPseudoHeader(ULONG PseudoHeaderCheckSum, const void* StartBuffer, USHORT BufferSize) { return {}; }
ULONG CalcPseudoHeaderCheckSum(ULONG SourceIPAddress, ULONG DestinationIPAddress, USHORT Protocol, USHORT BufferSize) { return {}; }
USHORT CalculateChecksum(const void* StartBuffer, USHORT BufferSize) { return {}; }
USHORT CalculateUDPChecksum(ULONG SourceIPAddress, ULONG DestinationIPAddress, const void* StartBuffer, USHORT BufferSize) { return {}; }
USHORT CalculateTCPChecksum(ULONG SourceIPAddress, ULONG DestinationIPAddress, const void* StartBuffer, USHORT BufferSize) { return {}; }
