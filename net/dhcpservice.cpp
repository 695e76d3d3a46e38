// DHCP client: one client record, DHCPDISCOVER and DHCPREQUEST broadcast from port 68, replies
// checked and parsed, and the negotiation with its response timer, lease timer and restarts.
#include "net/dhcpservice.h"

#include "console/trace.h"
#include "drivers/uart0.h"
#include "util/strings.h"
#include "util/variant.h"

namespace {

DHCPLayerInstanceRecT LocalDHCPLayerInstance;

constexpr UCHAR DHCPMessage01[] = "Powyzszy pakiet DHCP wyslano zakapsulowany jako UDP\r\n";
constexpr UCHAR DHCPMessage02[] = "DHCPClientRenew ( DHCPInstance ) ; -> start negocjacji DHCP\r\n";

constexpr ULONG LimitedBroadcastIP = 0xFFFFFFFF;
constexpr UCHAR HardwareTypeEthernet = 1;
constexpr USHORT BroadcastFlag = 0x8000;
constexpr USHORT ClientHardwareAddressSize = 16;

// Offsets within a DHCP message.
constexpr USHORT OperationOffset = 0;
constexpr USHORT XIDOffset = 4;
constexpr USHORT YourIPOffset = 16;
constexpr USHORT ClientHardwareAddressOffset = 28;
constexpr USHORT CookieOffset = DHCP_HEADER_SIZE + DHCP_SERVERNAME_SIZE + DHCP_STARTFILE_SIZE;
constexpr USHORT OptionsOffset = CookieOffset + 4;
static_assert(CookieOffset == 236 && OptionsOffset == 240);

// The longest option list sent: 53, 12 with a 15-byte name, 50, 54, 55 and the end option.
static_assert(OptionsOffset + 3 + (2 + DeviceNameSize - 1) + 6 + 6 + 4 + 1 <= DHCP_MESSAGE_SIZE);

PtrIPLayerInstanceRecT ClientIPLayer(PtrDHCPLayerInstanceRecT DHCPInstance)
{
    return DHCPInstance->UDPLayerInstance->IPLayerInstance;
}

// The client holds one timer at a time; arming one replaces the one it held. The queue has
// sixteen slots and the client is its only user, so the attach always finds a slot.
void ArmTimer(PtrDHCPLayerInstanceRecT DHCPInstance, ULONG Delay, TimeServiceProcT Service)
{
    if (DHCPInstance->TimeOutService != NIL) {
        DetachTimer(DHCPInstance->TimeOutService);
    }
    DHCPInstance->TimeOutService = AttachTimer(Delay, Service, DHCPInstance);
}

void DropTimer(PtrDHCPLayerInstanceRecT DHCPInstance)
{
    if (DHCPInstance->TimeOutService != NIL) {
        DetachTimer(DHCPInstance->TimeOutService);
        DHCPInstance->TimeOutService = NIL;
    }
}

// Sends the message Command calls for. The response timer is armed first, so that a message
// that finds no frame buffer is repeated after the time-out like one that was lost.
void SendWithResponseTimer(PtrDHCPLayerInstanceRecT DHCPInstance)
{
    DHCPInstance->TimeOut = DHCP_TimeOut;
    ArmTimer(DHCPInstance, DHCPInstance->TimeOut, DHCPTimeOutNotify);
    SendDHCPRequest(DHCPInstance);
}

// The DHCPREQUEST names the server whose offer was taken; an acknowledgement or refusal that
// names another server answers someone else. Without an identifier on either side, any will do.
bool FromRequestedServer(PtrDHCPLayerInstanceRecT DHCPInstance, const DHCPReplyRecT& Reply)
{
    return Reply.Server_ID == 0 || DHCPInstance->Server_ID == 0 || Reply.Server_ID == DHCPInstance->Server_ID;
}

// Every client on the link sees every broadcast reply; only chaddr says whom it is for.
bool ForThisClient(PtrDHCPLayerInstanceRecT DHCPInstance, const DHCPReplyRecT& Reply)
{
    const UCHAR* OwnMAC = ClientIPLayer(DHCPInstance)->InterfaceInstance->InterfaceMACAddress;
    for (USHORT i = 0; i < EthMACAddressSize; ++i) {
        if (Reply.ClientMACAddress[i] != OwnMAC[i]) {
            return false;
        }
    }
    return true;
}

// What the client does with a reply that came to its socket from SenderPortNo.
void DHCPReplyService(PtrDHCPLayerInstanceRecT DHCPInstance, PtrUDPSocketDescriptionRecT UDPSocket,
                      USHORT SenderPortNo, const DHCPReplyRecT& Reply)
{
    // Only a negotiation awaits replies; servers and relays answer from the server port, with the
    // transaction of the client's last message and the client's own address in chaddr.
    if (DHCPInstance->Command == 0 || SenderPortNo != DHCPServerPortNo || Reply.XID != DHCPInstance->XID ||
        !ForThisClient(DHCPInstance, Reply)) {
        return;
    }
    // An offer or acknowledgement of no address grants nothing; a refusal needs none.
    if ((Reply.MessageType == DHCP_DHCPOFFER || Reply.MessageType == DHCP_DHCPACK) && Reply.ClientIP == 0) {
        return;
    }
    if (DHCPInstance->Command == DHCP_DHCPREQUEST && !FromRequestedServer(DHCPInstance, Reply)) {
        return;
    }

    PtrIPLayerInstanceRecT IPLayer = UDPSocket->UDPLayerInstanceLink->IPLayerInstance;

    if (Reply.MessageType == DHCP_DHCPOFFER && DHCPInstance->Command == DHCP_DHCPDISCOVER) {
        DropTimer(DHCPInstance);
        DHCPInstance->Command = DHCP_DHCPREQUEST;
        DHCPInstance->Retry = DHCP_REQUEST_RETRIES;
        DHCPInstance->Client_IP = Reply.ClientIP;
        DHCPInstance->Server_ID = Reply.Server_ID;
        SendWithResponseTimer(DHCPInstance);
    } else if (Reply.MessageType == DHCP_DHCPACK && DHCPInstance->Command == DHCP_DHCPREQUEST) {
        DropTimer(DHCPInstance);
        SetIPAdresses(IPLayer, Reply.ClientIP, Reply.SubNet, Reply.GateWay);
        if (DHCPInstance->UserDCHPDataNotifyService != NIL) {
            DHCPInstance->UserDCHPDataNotifyService(UDPSocket, Reply.ClientIP, Reply.SubNet, Reply.GateWay);
        }
        DHCPInstance->Command = 0;
        if (Reply.Duration != DHCP_INFINITE_DURATION) {
            ArmTimer(DHCPInstance, DHCPLeaseTimerTicks(Reply.Duration), DHCPLeaveTimeOutNotify);
        }
    } else if (Reply.MessageType == DHCP_DHCPNACK && DHCPInstance->Command == DHCP_DHCPREQUEST) {
        DropTimer(DHCPInstance);
        SetIPAdresses(IPLayer, 0, 0, 0);
        DHCPInstance->Command = DHCP_DHCPDISCOVER;
        ++DHCPInstance->XID;
        SendWithResponseTimer(DHCPInstance);
    }
}

// The parse, inlined into the receive handler, its one caller on the board, so that parsing
// apart from acting costs no code there; ParseDHCPReply is the same for the tests.
[[gnu::always_inline]] inline bool ReadReply(const UCHAR* UDPDataBuffer, USHORT UDPDataSize, DHCPReplyRecT* Reply)
{
    // Field by field: a whole-record clear would become a library call on the board.
    Reply->XID = 0;
    Reply->ClientIP = 0;
    for (UCHAR& Byte : Reply->ClientMACAddress) {
        Byte = 0;
    }
    Reply->MessageType = 0;
    Reply->Server_ID = 0;
    Reply->SubNet = 0;
    Reply->GateWay = 0;
    Reply->Duration = DHCP_INFINITE_DURATION;
    if (UDPDataSize < DHCP_MINIMUM_PACKET_SIZE || UDPDataBuffer[OperationOffset] != DHCP_BootReply ||
        LocGetULONG(UDPDataBuffer + CookieOffset) != DHCP_MagicCookie) {
        return false;
    }
    Reply->XID = LocGetULONG(UDPDataBuffer + XIDOffset);
    Reply->ClientIP = LocGetULONG(UDPDataBuffer + YourIPOffset);
    for (USHORT i = 0; i < EthMACAddressSize; ++i) {
        Reply->ClientMACAddress[i] = UDPDataBuffer[ClientHardwareAddressOffset + i];
    }

    // Each option is read only when its whole length lies inside the datagram. A scan that stops
    // early is no fault: what it has read stands, and a later occurrence of an option wins.
    const UCHAR* Option = UDPDataBuffer + OptionsOffset;
    USHORT Left = static_cast<USHORT>(UDPDataSize - OptionsOffset);
    while (Left > 0) {
        const UCHAR Code = *Option++;
        --Left;
        if (Code == DHCP_PadCode) {
            continue;
        }
        if (Code == DHCP_EndCode || Left == 0) {
            break;
        }
        const UCHAR OptionSize = *Option++;
        --Left;
        if (OptionSize > Left) {
            break;
        }
        if (OptionSize == 4) {
            switch (Code) {
            case DHCP_SubNetMaskCode: Reply->SubNet = LocGetULONG(Option); break;
            case DHCP_RouterCode: Reply->GateWay = LocGetULONG(Option); break;
            case DHCP_LeaseTimeCode: Reply->Duration = LocGetULONG(Option); break;
            case DHCP_ServerIDCode: Reply->Server_ID = LocGetULONG(Option); break;
            default: break;
            }
        } else if (OptionSize == 1 && Code == DHCP_MessageTypeCode) {
            Reply->MessageType = *Option;
        }
        Option += OptionSize;
        Left = static_cast<USHORT>(Left - OptionSize);
    }
    return true;
}

}  // namespace

bool ParseDHCPReply(const UCHAR* UDPDataBuffer, USHORT UDPDataSize, DHCPReplyRecT* Reply)
{
    return ReadReply(UDPDataBuffer, UDPDataSize, Reply);
}

ULONG DHCPLeaseTimerTicks(ULONG Duration)
{
    return SecondsToTicks<3, 4>(Duration);
}

ULONG LocGetULONG(const UCHAR* DataBuffer)
{
    return (static_cast<ULONG>(DataBuffer[0]) << 24) | (static_cast<ULONG>(DataBuffer[1]) << 16) |
           (static_cast<ULONG>(DataBuffer[2]) << 8) | static_cast<ULONG>(DataBuffer[3]);
}

ULONG MagicID(PtrUDPLayerInstanceRecT UDPLayerInstance)
{
    const UCHAR* MAC = UDPLayerInstance->IPLayerInstance->InterfaceInstance->InterfaceMACAddress;
    return LocGetULONG(MAC + 2) ^ GetRandom();
}

PtrDHCPLayerInstanceRecT AllocateDHCPClientInstance(PtrUDPLayerInstanceRecT UDPLayerInstance,
                                                    const UCHAR* DeviceIdentifier)
{
    PtrDHCPLayerInstanceRecT Instance = &LocalDHCPLayerInstance;
    Instance->UDPLayerInstance = UDPLayerInstance;
    Instance->DHCPSocket = NIL;

    memclear(Instance->DeviceName, DeviceNameSize);
    if (DeviceIdentifier != NIL) {
        USHORT NameLength = StrLen(DeviceIdentifier);
        if (NameLength > DeviceNameSize - 1) {
            NameLength = DeviceNameSize - 1;
        }
        memcopy(Instance->DeviceName, DeviceIdentifier, NameLength);
    }

    Instance->Command = 0;
    Instance->Retry = 0;
    Instance->Client_IP = 0;
    Instance->Server_ID = 0;
    Instance->XID = MagicID(UDPLayerInstance);
    Instance->TimeOut = 0;
    Instance->TimeOutService = NIL;
    return Instance;
}

USHORT StartDHCPService(PtrDHCPLayerInstanceRecT DHCPInstance, RecVDHCPDataNotifyServProcT DataNotifyService)
{
    if (DHCPInstance->DHCPSocket == NIL) {
        DHCPInstance->UserDCHPDataNotifyService = DataNotifyService;
        DHCPInstance->DHCPSocket = CreateUDPSocket(DHCPInstance->UDPLayerInstance);
        if (DHCPInstance->DHCPSocket == NIL) {
            return 0;
        }
        if (BindUDPSocket(DHCPInstance->DHCPSocket, DHCPClientPortNo) != UDP_BindPortOK) {
            return 0;
        }
        SetUDPListen(DHCPInstance->DHCPSocket, DHCPDataRecvNotify);
    }
    if constexpr (TraceBuild) {
        UART0SendString(DHCPMessage02);
    }
    DHCPClientRenew(DHCPInstance);
    return 1;
}

void StopDHCPService(PtrDHCPLayerInstanceRecT DHCPInstance)
{
    // A stopped client negotiates no more, so that a later start begins a negotiation afresh;
    // the addresses it has installed stay.
    DHCPInstance->Command = 0;
    DHCPInstance->UserDCHPDataNotifyService = NIL;
    if (DHCPInstance->DHCPSocket != NIL) {
        DeallocateUDPSocket(DHCPInstance->DHCPSocket);
        DHCPInstance->DHCPSocket = NIL;
    }
    DropTimer(DHCPInstance);
}

void DHCPClientRenew(PtrDHCPLayerInstanceRecT DHCPInstance)
{
    if (DHCPInstance->Command != 0) {
        return;
    }
    ++DHCPInstance->XID;
    DHCPInstance->Command = DHCP_DHCPDISCOVER;
    // Replaces a lease timer when the client is bound.
    SendWithResponseTimer(DHCPInstance);
}

void DHCPTimeOutNotify(void* CallParam)
{
    auto* Instance = static_cast<PtrDHCPLayerInstanceRecT>(CallParam);
    // The timer has fired and its slot is free already: only the handle goes.
    Instance->TimeOutService = NIL;
    Instance->Command = 0;
    DHCPClientRenew(Instance);
}

void DHCPLeaveTimeOutNotify(void* CallParam)
{
    auto* Instance = static_cast<PtrDHCPLayerInstanceRecT>(CallParam);
    Instance->TimeOutService = NIL;
    SetIPAdresses(ClientIPLayer(Instance), 0, 0, 0);
    DHCPClientRenew(Instance);
}

USHORT SendDHCPRequest(PtrDHCPLayerInstanceRecT DHCPInstance)
{
    PtrEMACInstanceRecT Interface = ClientIPLayer(DHCPInstance)->InterfaceInstance;
    PtrOSFrameRecT Message = Interface->InterfaceAllocFrameMemory(8);
    if (Message == NIL) {
        return 1;
    }
    // The message is laid out from the first byte of the buffer; UDP wraps it in a frame of its own.
    Message->Length = 0;
    Message->Index = 0;

    AddByteField(Message, DHCP_BootRequest);
    AddByteField(Message, HardwareTypeEthernet);
    AddByteField(Message, EthMACAddressSize);
    AddByteField(Message, 0);
    AddULONGSwapField(Message, DHCPInstance->XID);
    AddUSHORTSwapField(Message, 0);
    AddUSHORTSwapField(Message, BroadcastFlag);
    AddDuplByteField(Message, 0, 4 * 4);  // ciaddr, yiaddr, siaddr, giaddr
    AddByteArrayField(Message, Interface->InterfaceMACAddress, EthMACAddressSize);
    // The rest of chaddr, sname and file.
    AddDuplByteField(Message, 0, ClientHardwareAddressSize - EthMACAddressSize + DHCP_SERVERNAME_SIZE + DHCP_STARTFILE_SIZE);
    AddULONGSwapField(Message, DHCP_MagicCookie);

    AddByteField(Message, DHCP_MessageTypeCode);
    AddByteField(Message, 1);
    AddByteField(Message, static_cast<UCHAR>(DHCPInstance->Command & 0xFF));

    const USHORT NameLength = StrLen(DHCPInstance->DeviceName);
    AddByteField(Message, DHCP_HostNameCode);
    AddByteField(Message, static_cast<UCHAR>(NameLength));
    AddByteArrayField(Message, DHCPInstance->DeviceName, NameLength);

    if (DHCPInstance->Client_IP != 0) {
        AddByteField(Message, DHCP_RequestedIPCode);
        AddByteField(Message, 4);
        AddULONGSwapField(Message, DHCPInstance->Client_IP);
    }
    if (DHCPInstance->Command == DHCP_DHCPREQUEST) {
        AddByteField(Message, DHCP_ServerIDCode);
        AddByteField(Message, 4);
        AddULONGSwapField(Message, DHCPInstance->Server_ID);
    }
    AddByteField(Message, DHCP_ParameterRequestListeCode);
    AddByteField(Message, 2);
    AddByteField(Message, DHCP_SubNetMaskCode);
    AddByteField(Message, DHCP_RouterCode);
    AddByteField(Message, DHCP_EndCode);

    if (Message->Length < DHCP_MESSAGE_SIZE) {
        AddDuplByteField(Message, 0, static_cast<USHORT>(DHCP_MESSAGE_SIZE - Message->Length));
    }

    const USHORT MessageSize = static_cast<USHORT>(Message->Length);
    if constexpr (TraceBuild) {
        traceDHCP(Message->Data, MessageSize);
        UART0SendString(DHCPMessage01);
    }
    const USHORT Result =
        UDPSendData(DHCPInstance->DHCPSocket, LimitedBroadcastIP, DHCPServerPortNo, Message->Data, MessageSize);
    Interface->InterfaceDeallocFrameMemory(Message);

    ArmTimer(DHCPInstance, DHCPInstance->TimeOut, DHCPTimeOutNotify);
    return Result;
}

void DHCPDataRecvNotify(PtrUDPSocketDescriptionRecT UDPSocket, ULONG, USHORT SenderPortNo, ULONG, USHORT,
                        void* UDPDataBuffer, USHORT UDPDataSize)
{
    const auto* Buffer = static_cast<const UCHAR*>(UDPDataBuffer);
    if constexpr (TraceBuild) {
        traceDHCP(Buffer, UDPDataSize);
    }
    DHCPReplyRecT Reply;
    if (ReadReply(Buffer, UDPDataSize, &Reply)) {
        DHCPReplyService(&LocalDHCPLayerInstance, UDPSocket, SenderPortNo, Reply);
    }
}
