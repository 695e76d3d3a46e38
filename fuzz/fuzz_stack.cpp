// The fuzz harness of the whole device: every input is a life of the device (fuzz/input.h), lived
// by both builds, velmora and quistel, in one process and by the predictor (fuzz/model.h). After
// bring-up and after every main-loop pass each build must show exactly what the predictor says:
// the same frames sent, byte for byte, each of them well formed; the same console; the same DHCP
// state, addresses, ARP table and next identification; as many pool buffers held as packets wait
// for ARP, and the client's timer alone in the timer queue. The watch of each build (fuzz/
// device.cpp) adds the address sanitizer's view: no read or write outside what a holder owns.
// At the end the waiting packets age out and every buffer must be back. The first difference
// stops the run with a report of where it was, and the frames of the life so far as captures.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/device.h"
#include "fuzz/input.h"
#include "fuzz/model.h"
#include "tests/support/identity.h"
#include "tests/support/pcap.h"
#include "tests/support/wirerules.h"

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_ASAN_REPORTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_ASAN_REPORTS 1
#endif
#endif
#if FUZZ_ASAN_REPORTS
#include <sanitizer/asan_interface.h>
#endif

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

// Where a failed life's captures go: beside libFuzzer's artifacts when it is given a prefix for
// them, else into failed-frames/ below the working folder, as the frame-level tests keep theirs.
std::string CapturePrefix = "failed-frames/";
// Lives replayed from files record their frames as they go; a fuzzing run does not pay for that,
// and lives a life that failed its checks once more, recording, for the captures.
bool RecordLives = false;

// A name of the input that stays the same wherever it is lived (FNV-1a, 64 bits), so that a
// replay of a finding writes over the captures of its first run.
std::string InputName(const std::uint8_t* Data, std::size_t Size)
{
    std::uint64_t Hash = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < Size; ++i) {
        Hash = (Hash ^ Data[i]) * 0x100000001B3ull;
    }
    char Name[24];
    std::snprintf(Name, sizeof Name, "life-%016llx", static_cast<unsigned long long>(Hash));
    return Name;
}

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

class LifeT;
LifeT* Living = nullptr;  // the life under way, for the address sanitizer's report

class LifeT {
public:
    LifeT(const InputT& Given, std::string GivenName, bool Record)
        : Input(Given), Name(std::move(GivenName)), Recording(Record)
    {
        Living = this;
    }
    ~LifeT() { Living = nullptr; }
    LifeT(const LifeT&) = delete;
    LifeT& operator=(const LifeT&) = delete;

    void Live()
    {
        Where = "bring-up";
        Tick = Input.StartTick;
        Model.Start(Input.StartTick, Prediction);
        for (unsigned b = 0; b < 2; ++b) {
            Builds[b]->Start(Input.StartTick, Seen);
            Check(b);
            KeepSent(b, Seen.Sent);
        }
        KeepSent(PredictorLog, Prediction.Sent);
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

    // The life's frames so far as three captures: what each build received and sent, and what
    // the predictor said would be sent, each frame stamped with the tick of its pass. Failed names
    // the build whose check stopped the run: its frames of the last pass are not kept yet. The
    // last frame received is in every capture, also in that of a build that stopped inside the
    // pass or never lived it.
    void WriteCaptures(std::optional<unsigned> Failed) const
    {
        if (!Recording) {
            std::fprintf(stderr, "fuzz_stack: the life's frames are written as captures when its input is replayed\n");
            return;
        }
        const std::string Base = CapturePrefix + Name;
        std::error_code Ignored;
        std::filesystem::create_directories(std::filesystem::path(Base).parent_path(), Ignored);
        for (unsigned Who : {0u, 1u, PredictorLog}) {
            std::vector<testsupport::LoggedFrameT> Frames;
            for (const auto& [Of, Frame] : Log) {
                if (Of == Who || Of == EveryLog) {
                    Frames.push_back(Frame);
                }
            }
            const std::vector<Bytes>& Pending = Who == PredictorLog ? Prediction.Sent : Seen.Sent;
            if (Who == PredictorLog || Failed == Who) {
                for (const Bytes& Frame : Pending) {
                    Frames.push_back({false, Tick, Frame});
                }
            }
            const std::string Named = Who == PredictorLog ? "predicted" : Builds[Who]->Name;
            const std::string Path = std::filesystem::absolute(Base + "." + Named + ".pcap").string();
            if (testsupport::WritePcap(Path, Frames)) {
                std::fprintf(stderr, "fuzz_stack: %s: the life's frames in %s\n", Named.c_str(), Path.c_str());
            } else {
                std::fprintf(stderr, "fuzz_stack: %s: cannot write %s\n", Named.c_str(), Path.c_str());
            }
        }
        std::fflush(stderr);
    }

private:
    [[noreturn]] void Stop(const std::string& What, std::optional<unsigned> Failed = std::nullopt)
    {
        if (Current != nullptr) {
            const char* const Kinds[] = {"a frame", "ticks", "IP time events", "the client's timer"};
            Where = "step " + std::to_string(StepNumber) + " (" + Kinds[static_cast<unsigned>(Current->What)] + ", " +
                    std::to_string(Current->Payload.size()) + " bytes)";
        }
        if (!Recording) {
            LifeT Again(Input, Name, true);
            Again.Live();
            std::fprintf(stderr, "fuzz_stack: %s: %s\n", Where.c_str(), What.c_str());
            std::fprintf(stderr, "fuzz_stack: the life did not fail when lived again\n");
            std::abort();
        }
        std::fprintf(stderr, "fuzz_stack: %s: %s\n", Where.c_str(), What.c_str());
        WriteCaptures(Failed);
        std::abort();
    }

    // The frames sent in a pass, once checked, move into the log; the next pass starts afresh.
    void KeepSent(unsigned Who, std::vector<Bytes>& Sent)
    {
        if (Recording) {
            for (Bytes& Frame : Sent) {
                Log.push_back({Who, {false, Tick, std::move(Frame)}});
            }
        }
        Sent.clear();
    }

    void Check(unsigned Build)
    {
        const std::string Found = Difference(Prediction, Build, Seen, InjectedRun);
        if (!Found.empty()) {
            Stop(std::string(Builds[Build]->Name) + ": " + Found, Build);
        }
    }

    void Pass(const Bytes* Frame, std::uint64_t Ticks)
    {
        ++Passes;
        if (Frame != nullptr) {
            InjectedRun = std::max(InjectedRun, testsupport::LongestMarkerRun(*Frame));
        }
        Tick += static_cast<ULONG>(Ticks);  // the tick counter wraps as the stack's does
        // Logged before the pass, so that the captures hold it also when the pass never returns.
        if (Recording && Frame != nullptr) {
            Log.push_back({EveryLog, {true, Tick, *Frame}});
        }
        Model.Step(Frame, Ticks, Prediction);
        for (unsigned b = 0; b < 2; ++b) {
            Builds[b]->Step(Frame, Ticks, Seen);
            Check(b);
            KeepSent(b, Seen.Sent);
        }
        KeepSent(PredictorLog, Prediction.Sent);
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
    const std::string Name;
    const bool Recording;
    ULONG Tick = 0;
    // The life's frames: received ones once for all, sent ones each of whoever sent them (a
    // build's index or the predictor).
    static constexpr unsigned PredictorLog = 2;
    static constexpr unsigned EveryLog = 3;
    std::vector<std::pair<unsigned, testsupport::LoggedFrameT>> Log;
    fuzzmodel::DeviceModel Model;
    PredictionT Prediction;
    ObservationT Seen;
    std::string Where;           // where the life is when no step is under way
    const StepT* Current = nullptr;
    std::size_t StepNumber = 0;
    std::size_t InjectedRun = 0;
    unsigned Passes = 0;
};

#if FUZZ_ASAN_REPORTS
// A byte read or written outside what its holder owns stops the run in the address sanitizer,
// past the harness's checks: the life's frames are kept then too.
void KeepFramesOfReport(const char*)
{
    if (Living != nullptr) {
        Living->WriteCaptures(std::nullopt);
    }
}
#endif

}  // namespace

// The firmware has no heap; allocations are the harness's own, so the sanitizer need not record
// where each was made nor keep freed blocks long, which would cost more than the run itself.
extern "C" const char* __asan_default_options() { return "malloc_context_size=0:quarantine_size_mb=1"; }

// libFuzzer lives the inputs it is given in place of fuzzing when every argument but its options
// names a file; replay.cpp calls this as well.
extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv)
{
    const std::string Option = "-artifact_prefix=";
    bool Named = false;
    bool AllFiles = true;
    for (int i = 1; i < *Argc; ++i) {
        const std::string Arg = (*Argv)[i];
        if (Arg.starts_with(Option)) {
            CapturePrefix = Arg.substr(Option.size());
        } else if (!Arg.starts_with("-")) {
            std::error_code Ignored;
            Named = true;
            AllFiles = AllFiles && std::filesystem::is_regular_file(Arg, Ignored);
        }
    }
    RecordLives = Named && AllFiles;
#if FUZZ_ASAN_REPORTS
    __asan_set_error_report_callback(KeepFramesOfReport);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const InputT Input = Parse(Data, Size);
    LifeT Life(Input, InputName(Data, Size), RecordLives);
    Life.Live();
    return 0;
}
