// The predictor: a model of the device, written from the firmware's rules and not from its code,
// that says for every main-loop pass what the device sends, prints and holds afterwards. It
// builds the frames it predicts with the tests' own builders and shares nothing with the stack.
#pragma once

#include <cstdint>
#include <optional>

#include "fuzz/device.h"
#include "tests/support/frames.h"

namespace fuzzmodel {

using testsupport::Bytes;
using testsupport::MAC;

enum BuildT : unsigned { Quistel = 0, Velmora = 1 };

// What the builds are predicted to show: the same frames and state, each its own console.
struct PredictionT {
    std::vector<Bytes> Sent;
    std::string Console[2];
    fuzzdevice::ObservationT State;  // but for what it sent and printed
};

class DeviceModel {
public:
    // The firmware's stack brought up at StartTick: the DHCP client started, the echo socket open.
    void Start(ULONG StartTick, PredictionT& Out);
    // Ticks, then one main-loop pass that receives Frame when it is given.
    void Step(const Bytes* Frame, std::uint64_t Ticks, PredictionT& Out);

    ULONG TransactionID() const { return XID; }
    ULONG Address() const { return MyIP; }
    ULONG Gateway() const { return GatewayIP; }
    unsigned Parked() const;
    // Ticks from now until the client's timer is due (0 when it is due already); none when the
    // client holds no timer.
    std::optional<std::uint64_t> TicksToClientTimer() const;

private:
    struct ArpEntryT {
        bool Valid = false;
        std::uint16_t LifeTime = 0;
        MAC MACAddress{};
        ULONG IPAddress = 0;
    };
    struct ParkedT {
        bool Used = false;
        ULONG NextHop = 0;
        std::uint16_t LifeTime = 0;
        Bytes Frame;
        std::uint64_t Order = 0;  // parked as the how-manieth
    };
    enum class TimerT { None, Response, Lease };

    // Time and the client's one timer.
    void AdvanceTicks(std::uint64_t Ticks);
    void ArmTimer(TimerT Kind, ULONG Delay);
    void FireDueTimer();

    // The pool, counted: how many buffers are held at any moment.
    bool Allocate();
    void Release();

    // What leaves the device and what it prints.
    void Emit(const Bytes& Frame);
    void Print(const std::string& Text);  // both builds
    std::string& Traced();                // velmora's console: what only its traces print

    // Receive path.
    void Receive(const Bytes& Frame);
    void ReceiveARP(const Bytes& Frame);
    void ReceiveIPv4(const Bytes& Frame);
    void ReceiveICMP(const Bytes& Frame, std::size_t TotalLength, ULONG Source);
    void ReceiveUDP(const Bytes& Frame, std::size_t TotalLength, ULONG Source, ULONG Destination);
    void ReceiveEcho(ULONG Sender, std::uint16_t SenderPort, const Bytes& Data);
    void ReceiveDHCP(std::uint16_t SenderPort, const Bytes& Message);

    // Send path.
    std::optional<ULONG> NextHop(ULONG Destination) const;
    void SendDatagram(std::uint16_t SourcePort, ULONG Destination, std::uint16_t DestinationPort, const Bytes& Data);
    void SendRouted(Bytes Frame, ULONG Hop);
    void AskFor(ULONG Target);
    void Park(const Bytes& Frame, ULONG Hop);
    void SendOneParked();
    void ServeTimeEvent();

    // ARP table.
    ArpEntryT* Lookup(ULONG IPAddress);
    void Learn(const MAC& MACAddress, ULONG IPAddress);

    // DHCP client.
    void Renew();
    void SendWithResponseTimer();
    void SendClientMessage();

    void Predict(PredictionT& Out) const;

    ULONG Tick = 0;
    unsigned IPTimerCount = 0;
    bool TimeEvent = false;
    TimerT Timer = TimerT::None;
    ULONG BellTime = 0;

    unsigned Command = 0;
    ULONG XID = 0;
    ULONG ClientIP = 0;
    ULONG ServerID = 0;

    ULONG MyIP = 0;
    ULONG NetMask = 0;
    ULONG GatewayIP = 0;
    std::uint16_t Identification = 1;
    ArpEntryT Arp[8];
    ParkedT Queue[16];
    std::uint64_t ParkedSoFar = 0;
    unsigned Held = 0;

    PredictionT* Out = nullptr;
};

}  // namespace fuzzmodel
