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
constexpr ULONG SecsAndFlags = BroadcastFlag;  // secs 0 ahead of the flags, as one 32-bit field
constexpr USHORT ClientHardwareAddressSize = 16;

// Offsets within a DHCP message.
constexpr USHORT OperationOffset = 0;
constexpr USHORT XIDOffset = 4;
constexpr USHORT YourIPOffset = 16;
constexpr USHORT ClientHardwareAddressOffset = 28;
constexpr USHORT CookieOffset = DHCP_HEADER_SIZE + DHCP_SERVERNAME_SIZE + DHCP_STARTFILE_SIZE;
static_assert(CookieOffset == 236 && DHCP_OPTIONS_OFFSET == CookieOffset + 4);

constexpr UCHAR MessageHead[] = {DHCP_BootRequest, HardwareTypeEthernet, EthMACAddressSize, 0};
constexpr UCHAR MessageTail[] = {DHCP_ParameterRequestListeCode, 2, DHCP_SubNetMaskCode, DHCP_RouterCode,
                                 DHCP_EndCode};

// An option's code and length.
void AddOptionHead(PtrOSFrameRecT Message, UCHAR Code, UCHAR Length)
{
    AddUSHORTSwapField(Message, static_cast<USHORT>(Code << 8 | Length));
}

// The longest option list sent: 53, 12 with a 15-byte name, 50, 54, 55 and the end option.
static_assert(DHCP_OPTIONS_OFFSET + 3 + (2 + DeviceNameSize - 1) + 6 + 6 + 4 + 1 <= DHCP_MESSAGE_SIZE);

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
    if (UDPDataSize < DHCP_MINIMUM_PACKET_SIZE || UDPDataBuffer[OperationOffset] != DHCP_BootReply ||
        LocGetULONG(UDPDataBuffer + CookieOffset) != DHCP_MagicCookie) {
        return false;
    }
    // The options' presets, field by field: a whole-record clear would become a library call on
    // the board.
    Reply->MessageType = 0;
    Reply->Server_ID = 0;
    Reply->SubNet = 0;
    Reply->GateWay = 0;
    Reply->Duration = DHCP_INFINITE_DURATION;
    Reply->XID = LocGetULONG(UDPDataBuffer + XIDOffset);
    Reply->ClientIP = LocGetULONG(UDPDataBuffer + YourIPOffset);
    for (USHORT i = 0; i < EthMACAddressSize; ++i) {
        Reply->ClientMACAddress[i] = UDPDataBuffer[ClientHardwareAddressOffset + i];
    }

    // A later occurrence of an option wins.
    WalkDHCPOptions(UDPDataBuffer, UDPDataSize, [Reply](UCHAR Code, const UCHAR* Option, UCHAR OptionSize) {
        if (OptionSize == 4) {
            const ULONG Value = LocGetULONG(Option);
            switch (Code) {
            case DHCP_SubNetMaskCode: Reply->SubNet = Value; break;
            case DHCP_RouterCode: Reply->GateWay = Value; break;
            case DHCP_LeaseTimeCode: Reply->Duration = Value; break;
            case DHCP_ServerIDCode: Reply->Server_ID = Value; break;
            default: break;
            }
        } else if (OptionSize == 1 && Code == DHCP_MessageTypeCode) {
            Reply->MessageType = *Option;
        }
    });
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
    return frameutil::LoadNetworkLong(DataBuffer);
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

    // Fixed runs of bytes go in as one field each: op, htype, hlen and hops; secs and flags; the
    // option heads; the request list with the end option.
    AddByteArrayField(Message, MessageHead, sizeof MessageHead);
    AddULONGSwapField(Message, DHCPInstance->XID);
    AddULONGSwapField(Message, SecsAndFlags);
    AddDuplByteField(Message, 0, 4 * 4);  // ciaddr, yiaddr, siaddr, giaddr
    AddByteArrayField(Message, Interface->InterfaceMACAddress, EthMACAddressSize);
    // The rest of chaddr, sname and file.
    AddDuplByteField(Message, 0, ClientHardwareAddressSize - EthMACAddressSize + DHCP_SERVERNAME_SIZE + DHCP_STARTFILE_SIZE);
    AddULONGSwapField(Message, DHCP_MagicCookie);

    AddOptionHead(Message, DHCP_MessageTypeCode, 1);
    AddByteField(Message, static_cast<UCHAR>(DHCPInstance->Command & 0xFF));

    const USHORT NameLength = StrLen(DHCPInstance->DeviceName);
    AddOptionHead(Message, DHCP_HostNameCode, static_cast<UCHAR>(NameLength));
    AddByteArrayField(Message, DHCPInstance->DeviceName, NameLength);

    if (DHCPInstance->Client_IP != 0) {
        AddOptionHead(Message, DHCP_RequestedIPCode, 4);
        AddULONGSwapField(Message, DHCPInstance->Client_IP);
    }
    if (DHCPInstance->Command == DHCP_DHCPREQUEST) {
        AddOptionHead(Message, DHCP_ServerIDCode, 4);
        AddULONGSwapField(Message, DHCPInstance->Server_ID);
    }
    AddByteArrayField(Message, MessageTail, sizeof MessageTail);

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
