// ARP for IPv4 over Ethernet: the eight-entry table in the IP layer instance, replies to
// requests for the own address, learning from replies, requests and ageing.
#pragma once

#include "net/ipservice.h"

inline constexpr USHORT ARPHeaderRecTSize = 28;
inline constexpr USHORT StandardLifeTime = 1280;  // in IP time events

// Offsets within the ARP packet, which follows the 14-byte Ethernet header.
inline constexpr USHORT HardwareTypeOffset = 0;
inline constexpr USHORT ProtocolTypeOffset = 2;
inline constexpr USHORT AddressLengthOffset = 4;
inline constexpr USHORT OperationOffset = 6;
inline constexpr USHORT SenderMACAddressOffset = 8;
inline constexpr USHORT SenderIPAddressOffset = 14;
inline constexpr USHORT TargetMACAddressOffset = 18;
inline constexpr USHORT TargerIPAddressOffset = 24;

inline constexpr USHORT EthHardwType = 1;
inline constexpr USHORT IP_HLen_PLen = 0x0604;
inline constexpr USHORT ARP_request = 1;
inline constexpr USHORT ARP_response = 2;
inline constexpr USHORT RARP_request = 3;
inline constexpr USHORT RARP_response = 4;

struct ARPHeaderRecT {
    USHORT HardwareType;
    USHORT ProtocolType;
    USHORT AddressLength;
    USHORT Operation;
    UCHAR SenderMACAddress[EthMACAddressSize];
    ULONG SenderIPAddress;
    UCHAR TargetMACAddress[EthMACAddressSize];
    ULONG TargetIPAddress;
};

// Decodes the ARP packet of a received frame; touches nothing else. False when the frame is too
// short to hold a whole packet, or when the packet is no Ethernet/IPv4 ARP (hardware type,
// protocol type and address lengths); Packed is then of no use.
bool ParseARPPacked(PtrOSFrameRecT Frame, ARPHeaderRecT* Packed);

PtrARPTableElementRecT LocateMACForIP(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress);
void AddARPTabElement(PtrIPLayerInstanceRecT IPLayerInstance, const UCHAR* MACAddress, ULONG IPAddress);
void SendARPResponse(PtrIPLayerInstanceRecT IPLayerInstance, ARPHeaderRecT* ARPPacked);
void RecvARPResponse(PtrIPLayerInstanceRecT IPLayerInstance, ARPHeaderRecT* ARPPacked);
void PrepareARPRequest(PtrIPLayerInstanceRecT IPLayerInstance, ULONG DestIPAddress);
void ProcessARPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, const FrameViewRecT& Packet);
void DiagARPTable(PtrIPLayerInstanceRecT IPLayerInstance);
void DelARPTableElement(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress);
void DelARPTable(PtrIPLayerInstanceRecT IPLayerInstance);
