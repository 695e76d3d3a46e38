// ICMP: echo replies to pings for the own address, an optional handler for echo replies,
// and a ping sender.
#pragma once

#include "net/ipservice.h"

inline constexpr USHORT ICMP_TypeCodeOffset = 34;
inline constexpr USHORT ICMP_CheckSumOffset = 36;
inline constexpr USHORT ICMP_DataOffset = 38;
inline constexpr USHORT ICMPHeaderSize = 4;
inline constexpr USHORT ICMP_EchoReq = 0x0800;
inline constexpr USHORT ICMP_EchoReply = 0x0000;
// Largest IPv4 total length of an echo request that is echoed in full.
inline constexpr USHORT MAX_ICMP_EchoDataSize = 60;
// Longest text SendPingTo sends: behind the identifier and the sequence number (4 bytes of echo
// data) it ends with the frame buffer.
inline constexpr USHORT MaxPingTextSize = EthMaxFrameSzie - ICMP_DataOffset - 4;
static_assert(MaxPingTextSize == 1494);

void ProcessICMPPacked(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame,
                       const FrameViewRecT& Message);
// Answers the echo request Message (the ICMP message as the IP layer bounds it) from Frame.
void SendICMPEcho(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame,
                  const FrameViewRecT& Message);
void SetICMPEchoService(PtrIPLayerInstanceRecT IPLayerInstance, ProcessProtPServiceProcT EchoService);
// Sends nothing for a text longer than MaxPingTextSize, as for a missing route or a full pool.
void SendPingTo(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress, const UCHAR* Data);
