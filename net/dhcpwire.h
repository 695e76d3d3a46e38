// The DHCP message as the wire carries it: its fixed layout, the option and message codes, and
// the one walk over its options. The client and its trace both read messages through it.
#pragma once

#include "util/types.h"

inline constexpr ULONG DHCP_MagicCookie = 0x63825363;
inline constexpr UCHAR DHCP_BootRequest = 1;
inline constexpr UCHAR DHCP_BootReply = 2;
inline constexpr USHORT DHCP_HEADER_SIZE = 44;
inline constexpr USHORT DHCP_SERVERNAME_SIZE = 64;
inline constexpr USHORT DHCP_STARTFILE_SIZE = 128;
inline constexpr USHORT DHCP_DISCOVER_OPTIONS_SIZE = 8;
inline constexpr USHORT DHCP_MINIMUM_PACKET_SIZE =
    DHCP_HEADER_SIZE + DHCP_SERVERNAME_SIZE + DHCP_STARTFILE_SIZE + DHCP_DISCOVER_OPTIONS_SIZE;
static_assert(DHCP_MINIMUM_PACKET_SIZE == 244);
inline constexpr USHORT DHCP_MESSAGE_SIZE = 300;  // outgoing messages are padded to this
inline constexpr ULONG DHCP_INFINITE_DURATION = 0xFFFFFFFF;
// The first option of a message: behind the fixed fields, sname, file and the magic cookie.
inline constexpr USHORT DHCP_OPTIONS_OFFSET = DHCP_HEADER_SIZE + DHCP_SERVERNAME_SIZE + DHCP_STARTFILE_SIZE + 4;
static_assert(DHCP_OPTIONS_OFFSET == 240);

inline constexpr UCHAR DHCP_PadCode = 0;
inline constexpr UCHAR DHCP_SubNetMaskCode = 1;
inline constexpr UCHAR DHCP_RouterCode = 3;
inline constexpr UCHAR DHCP_HostNameCode = 12;
inline constexpr UCHAR DHCP_RequestedIPCode = 50;
inline constexpr UCHAR DHCP_LeaseTimeCode = 51;
inline constexpr UCHAR DHCP_MessageTypeCode = 53;
inline constexpr UCHAR DHCP_ServerIDCode = 54;
inline constexpr UCHAR DHCP_ParameterRequestListeCode = 55;
inline constexpr UCHAR DHCP_ClientCode = 61;
inline constexpr UCHAR DHCP_EndCode = 255;

inline constexpr UCHAR DHCP_DHCPDISCOVER = 1;
inline constexpr UCHAR DHCP_DHCPOFFER = 2;
inline constexpr UCHAR DHCP_DHCPREQUEST = 3;
inline constexpr UCHAR DHCP_DHCPDECLINE = 4;
inline constexpr UCHAR DHCP_DHCPACK = 5;
inline constexpr UCHAR DHCP_DHCPNACK = 6;
inline constexpr UCHAR DHCP_DHCPRELEASE = 7;
inline constexpr UCHAR DHCP_DHCPINFORM = 8;

// The one walk over a message's options, for the client and for its trace. It reads the bytes
// from DHCP_OPTIONS_OFFSET to MessageSize (at least DHCP_OPTIONS_OFFSET) and nothing else: pad
// bytes are passed over and each option whose data lies wholly inside the message goes to
// Visit(Code, Data, Size). The walk ends at the end option, at the message's end, or at an option
// whose length byte is missing or claims more bytes than are left; ending early is no fault, what
// was visited stands. True when it ended at the end option. Inlined into each caller, so that its
// visit costs no call.
template <typename VisitT>
[[gnu::always_inline]] inline bool WalkDHCPOptions(const UCHAR* Message, USHORT MessageSize, VisitT&& Visit)
{
    const UCHAR* Option = Message + DHCP_OPTIONS_OFFSET;
    USHORT Left = static_cast<USHORT>(MessageSize - DHCP_OPTIONS_OFFSET);
    while (Left > 0) {
        const UCHAR Code = *Option++;
        --Left;
        if (Code == DHCP_PadCode) {
            continue;
        }
        if (Code == DHCP_EndCode) {
            return true;
        }
        if (Left == 0) {
            break;
        }
        const UCHAR OptionSize = *Option++;
        --Left;
        if (OptionSize > Left) {
            break;
        }
        Visit(Code, Option, OptionSize);
        Option += OptionSize;
        Left = static_cast<USHORT>(Left - OptionSize);
    }
    return false;
}
