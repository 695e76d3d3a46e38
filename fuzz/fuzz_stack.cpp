// The fuzz harness of the whole device: every input is a life of the device (fuzz/input.h), lived
// by both builds, velmora and quistel, in one process and by the predictor (fuzz/model.h). After
// bring-up and after every main-loop pass each build must show exactly what the predictor says:
// the same frames sent, byte for byte, each of them well formed; the same console; the same DHCP
// state, addresses, ARP table and next identification; as many pool buffers held as packets wait
// for ARP, and the client's timer alone in the timer queue. The watch of each build (fuzz/
// device.cpp) adds the address sanitizer's view: no read or write outside what a holder owns.
// At the end the waiting packets age out and every buffer must be back. The first difference
// stops the run with a report of where it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/device.h"
#include "fuzz/input.h"
#include "fuzz/model.h"
#include "tests/support/identity.h"
#include "tests/support/wirerules.h"

namespace {

using fuzzdevice::ObservationT;
using fuzzmodel::PredictionT;
using testsupport::Bytes;
using namespace fuzzinput;

const fuzzdevice::DeviceT* const Builds[] = {&quistel::Device, &velmora::Device};
static_assert(fuzzmodel::Quistel == 0 && fuzzmodel::Velmora == 1);

// A life is bounded, so that one input stays fast whatever its time steps ask for.
constexpr unsigned MaxPasses = 3000;
constexpr unsigned DrainTimeEvents = 26;  // a parked packet lives 24 events, is dropped by the 25th

std::string Printable(const std::string& Text, std::size_t From, std::size_t Count)
{
    std::string Out;
    for (std::size_t i = From; i < Text.size() && i < From + Count; ++i) {
        const auto Ch = static_cast<unsigned char>(Text[i]);
        if (Ch == '\r') {
            Out += "\\r";
        } else if (Ch == '\n') {
            Out += "\\n";
        } else if (Ch >= 0x20 && Ch < 0x7F) {
            Out += static_cast<char>(Ch);
        } else {
            char Escaped[8];
            std::snprintf(Escaped, sizeof Escaped, "\\x%02X", Ch);
            Out += Escaped;
        }
    }
    return Out;
}

std::string Describe(const Bytes& Frame) { return "a frame of " + std::to_string(Frame.size()) + " bytes:\n" + testsupport::Hex(Frame); }

template <typename T>
void Field(std::string& Difference, const char* Name, const T& Expected, const T& Seen)
{
    if (Difference.empty() && !(Expected == Seen)) {
        Difference = std::string(Name) + ": predicted " + std::to_string(Expected) + ", seen " + std::to_string(Seen);
    }
}

// The first way in which what Build shows departs from the prediction, or empty.
std::string Difference(const PredictionT& Predicted, unsigned Build, const ObservationT& Seen, std::size_t InjectedRun)
{
    const std::vector<Bytes>& ExpectedSent = Predicted.Sent;
    const std::string& ExpectedConsole = Predicted.Console[Build];
    const ObservationT& Expected = Predicted.State;
    if (!Seen.Fault.empty()) {
        return Seen.Fault;
    }
    for (const Bytes& Frame : Seen.Sent) {
        const std::string Fault = testsupport::SentFrameFault(Frame, InjectedRun);
        if (!Fault.empty()) {
            return Fault + ", " + Describe(Frame);
        }
    }
    for (std::size_t i = 0; i < std::max(ExpectedSent.size(), Seen.Sent.size()); ++i) {
        if (i >= Seen.Sent.size()) {
            return "frame " + std::to_string(i + 1) + " was not sent; predicted " + Describe(ExpectedSent[i]);
        }
        if (i >= ExpectedSent.size()) {
            return "frame " + std::to_string(i + 1) + " was not predicted; sent " + Describe(Seen.Sent[i]);
        }
        const Bytes& E = ExpectedSent[i];
        const Bytes& S = Seen.Sent[i];
        if (E != S) {
            const auto At = static_cast<std::size_t>(std::mismatch(E.begin(), E.end(), S.begin(), S.end()).first - E.begin());
            return "frame " + std::to_string(i + 1) + " differs from byte " + std::to_string(At) + "; predicted " +
                   Describe(E) + "\nsent " + Describe(S);
        }
    }
    if (ExpectedConsole != Seen.Console) {
        const auto At = static_cast<std::size_t>(
            std::mismatch(ExpectedConsole.begin(), ExpectedConsole.end(), Seen.Console.begin(), Seen.Console.end()).first -
            ExpectedConsole.begin());
        const std::size_t From = At > 40 ? At - 40 : 0;
        return "the console differs from character " + std::to_string(At) + "; predicted ..." +
               Printable(ExpectedConsole, From, 120) + "\nprinted ..." + Printable(Seen.Console, From, 120);
    }
    std::string Found;
    Field(Found, "DHCP state", Expected.Command, Seen.Command);
    Field(Found, "xid", Expected.XID, Seen.XID);
    Field(Found, "offered address", Expected.ClientIP, Seen.ClientIP);
    Field(Found, "server identifier", Expected.ServerID, Seen.ServerID);
    Field(Found, "client holds a timer", Expected.HoldsTimer, Seen.HoldsTimer);
    Field(Found, "address", Expected.Address, Seen.Address);
    Field(Found, "mask", Expected.Mask, Seen.Mask);
    Field(Found, "gateway", Expected.Gateway, Seen.Gateway);
    Field(Found, "next identification", Expected.NextIdentification, Seen.NextIdentification);
    Field(Found, "ARP entries", Expected.Arp.size(), Seen.Arp.size());
    for (std::size_t i = 0; Found.empty() && i < Expected.Arp.size(); ++i) {
        Field(Found, "ARP entry address", Expected.Arp[i].IPAddress, Seen.Arp[i].IPAddress);
        Field(Found, "ARP entry life", Expected.Arp[i].LifeTime, Seen.Arp[i].LifeTime);
        if (Found.empty() && Expected.Arp[i].MACAddress != Seen.Arp[i].MACAddress) {
            Found = "ARP entry for " + std::to_string(Seen.Arp[i].IPAddress) + " holds another Ethernet address";
        }
    }
    Field(Found, "pool buffers held", Expected.BuffersHeld, Seen.BuffersHeld);
    Field(Found, "timer slots held", Expected.TimersHeld, Seen.TimersHeld);
    return Found;
}

class LifeT {
public:
    explicit LifeT(const InputT& Given) : Input(Given) {}

    void Live()
    {
        Where = "bring-up";
        Model.Start(Input.StartTick, Prediction);
        for (unsigned b = 0; b < 2; ++b) {
            Builds[b]->Start(Input.StartTick, Seen);
            Check(b);
        }
        SetUp();
        for (std::size_t i = 0; i < Input.Steps.size() && Passes < MaxPasses; ++i) {
            Current = &Input.Steps[i];
            StepNumber = i + 1;
            Take(*Current);
        }
        Current = nullptr;
        Where = "the drain";
        for (unsigned i = 0; i < DrainTimeEvents && Model.Parked() != 0; ++i) {
            Pass(nullptr, 100);
        }
        if (Model.Parked() != 0) {
            Stop("the predictor still parks a packet after the drain");
        }
    }

private:
    [[noreturn]] void Stop(const std::string& What)
    {
        if (Current != nullptr) {
            const char* const Kinds[] = {"a frame", "ticks", "IP time events", "the client's timer"};
            Where = "step " + std::to_string(StepNumber) + " (" + Kinds[static_cast<unsigned>(Current->What)] + ", " +
                    std::to_string(Current->Payload.size()) + " bytes)";
        }
        std::fprintf(stderr, "fuzz_stack: %s: %s\n", Where.c_str(), What.c_str());
        std::fflush(stderr);
        std::abort();
    }

    void Check(unsigned Build)
    {
        const std::string Found = Difference(Prediction, Build, Seen, InjectedRun);
        if (!Found.empty()) {
            Stop(std::string(Builds[Build]->Name) + ": " + Found);
        }
    }

    void Pass(const Bytes* Frame, std::uint64_t Ticks)
    {
        ++Passes;
        if (Frame != nullptr) {
            InjectedRun = std::max(InjectedRun, testsupport::LongestMarkerRun(*Frame));
        }
        Model.Step(Frame, Ticks, Prediction);
        for (unsigned b = 0; b < 2; ++b) {
            Builds[b]->Step(Frame, Ticks, Seen);
            Check(b);
        }
    }

    // The test server answers the first negotiation, and the peers announce themselves.
    void SetUp()
    {
        if ((Input.Setup & BindFirst) == 0) {
            return;
        }
        Where = "the set-up";
        testsupport::DhcpServer Server;
        Server.Lease = Input.Lease;
        for (std::uint8_t Type : {std::uint8_t{2}, std::uint8_t{5}}) {
            const Bytes Reply = testsupport::DhcpServerFrame(Server.Reply(Type, Model.TransactionID()));
            Pass(&Reply, 0);
        }
        if ((Input.Setup & LearnPeers) == 0 || Model.Address() == 0) {
            return;
        }
        const Bytes Peer = testsupport::ArpFrame(2, testsupport::PeerMAC, testsupport::PeerIP, testsupport::DeviceMAC,
                                                 Model.Address(), testsupport::DeviceMAC);
        Pass(&Peer, 0);
        const ULONG Gateway = Model.Gateway();
        if (Gateway != 0 && Gateway != testsupport::PeerIP) {
            const Bytes Router = testsupport::ArpFrame(2, testsupport::GatewayMAC, Gateway, testsupport::DeviceMAC,
                                                       Model.Address(), testsupport::DeviceMAC);
            Pass(&Router, 0);
        }
    }

    // What a peer that knows the device changes in a frame before it sends it.
    Bytes Prepare(const StepT& Step) const
    {
        using namespace testsupport;
        Bytes Frame = Step.Payload;
        const bool IPv4 = Frame.size() >= ipv4::Payload && Get16(Frame, eth::Type) == 0x0800;
        if ((Step.Flags & ToDevice) != 0) {
            if (IPv4) {
                Store32(Frame, ipv4::Destination, Model.Address());
            } else if (Frame.size() >= arp::End && Get16(Frame, eth::Type) == 0x0806) {
                Store32(Frame, arp::TargetIP, Model.Address());
            }
        }
        if ((Step.Flags & AnswerXID) != 0 && IPv4 && Frame[ipv4::Protocol] == 17) {
            Store32(Frame, udp::Data + dhcp::XID, Model.TransactionID());
        }
        if ((Step.Flags & FixSums) != 0 && IPv4) {
            FixChecksums(Frame, (Step.Flags & StaleSums) != 0);
        }
        return Frame;
    }

    void Take(const StepT& Step)
    {
        switch (Step.What) {
        case Kind::Frame: {
            const Bytes Frame = Prepare(Step);
            Pass(&Frame, 0);
            break;
        }
        case Kind::Ticks: {
            std::uint64_t Ticks = 0;
            for (std::size_t i = 0; i < Step.Payload.size() && i < 4; ++i) {
                Ticks |= std::uint64_t{Step.Payload[i]} << (8 * i);
            }
            Pass(nullptr, Ticks);
            break;
        }
        case Kind::TimeEvents: {
            const unsigned Events = TimeEventsOf(Step.Payload);
            for (unsigned i = 0; i < Events && Passes < MaxPasses; ++i) {
                Pass(nullptr, 100);
            }
            break;
        }
        case Kind::ClientTimer: {
            const auto Shift = static_cast<std::int64_t>(Step.Payload.empty() ? 0 : static_cast<std::int8_t>(Step.Payload[0]));
            const auto Due = static_cast<std::int64_t>(Model.TicksToClientTimer().value_or(0));
            Pass(nullptr, static_cast<std::uint64_t>(std::max<std::int64_t>(0, Due + Shift)));
            break;
        }
        }
    }

    const InputT& Input;
    fuzzmodel::DeviceModel Model;
    PredictionT Prediction;
    ObservationT Seen;
    std::string Where;           // where the life is when no step is under way
    const StepT* Current = nullptr;
    std::size_t StepNumber = 0;
    std::size_t InjectedRun = 0;
    unsigned Passes = 0;
};

}  // namespace

// The firmware has no heap; allocations are the harness's own, so the sanitizer need not record
// where each was made nor keep freed blocks long, which would cost more than the run itself.
extern "C" const char* __asan_default_options() { return "malloc_context_size=0:quarantine_size_mb=1"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const InputT Input = Parse(Data, Size);
    LifeT Life(Input);
    Life.Live();
    return 0;
}
