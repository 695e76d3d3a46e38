// Placeholder definitions; each is replaced by the module's real code.
#include "console/trace.h"

const UCHAR Message01[] = "";
const UCHAR Message02[] = "";
const UCHAR Message03[] = "";
const UCHAR Message04[] = "";
const UCHAR Message05[] = "";
void TraceUCHAR(UCHAR Data) {}
void TraceUSHORT(USHORT Data) {}
void TraceULONG(ULONG Data) {}
void TraceUSHORTdec(USHORT Data) {}
void TraceIP(ULONG IPAddress) {}
void TraceMAC(const UCHAR* MACAddr) {}
ULONG GetUL(const UCHAR* DataBuffer) { return {}; }
void TraceFrame(PtrOSFrameRecT Frame) {}
void TraceIPHeader(const IPHeaderRecT* IPHeader) {}
void TraceUDPHeader(PtrOSFrameRecT Frame) {}
void TraceETHHeader(const EtherPackedHeaderRecT* EtherPackedHeader) {}
void traceDHCP(const UCHAR* UDPDataBuffer, USHORT UDPDataSize) {}
void traceBlock(const UCHAR* Data, USHORT Length) {}
