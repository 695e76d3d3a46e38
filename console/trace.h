// Console traces of frames, IPv4 and UDP headers, DHCP messages and raw blocks.
// traceDHCP and traceBlock are called from velmora only; quistel links without them.
#pragma once

#include "drivers/emacdriver.h"
#include "net/frameutil.h"
#include "util/types.h"

extern const UCHAR Message01[];
extern const UCHAR Message02[];
extern const UCHAR Message03[];
extern const UCHAR Message04[];
extern const UCHAR Message05[];

void TraceUCHAR(UCHAR Data);
void TraceUSHORT(USHORT Data);
void TraceULONG(ULONG Data);
void TraceUSHORTdec(USHORT Data);
void TraceIP(ULONG IPAddress);
void TraceMAC(const UCHAR* MACAddr);

void TraceFrame(PtrOSFrameRecT Frame);
void TraceIPHeader(const IPHeaderRecT* IPHeader);
void TraceUDPHeader(PtrOSFrameRecT Frame);
void TraceETHHeader(const EtherPackedHeaderRecT* EtherPackedHeader);

void traceDHCP(const UCHAR* UDPDataBuffer, USHORT UDPDataSize);
void traceBlock(const UCHAR* Data, USHORT Length);
