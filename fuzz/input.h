// The input format of fuzz_stack, shared with the seed writer: records separated by Delimiter.
// The first record sets the device up, every later one is a step of its life:
//
//   setup:  [flags] [start tick, 4 bytes little-endian] [lease seconds, 4 bytes little-endian]
//           (fields may be left off: tick 0, lease 3600)
//   step:   [kind and flags] [payload]
//
// A frame step receives the payload as one frame in one main-loop pass; before it is received the
// harness makes the changes its flags ask for, as a peer that knows the device would. The time
// steps let time pass: a number of ticks followed by one pass, a number of IP time events each
// followed by its pass (see TimeEventsOf), or the ticks until the DHCP client's timer is due (moved
// by a signed byte) followed by one pass.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzinput {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::array<std::uint8_t, 4> Delimiter{0xDE, 0xAD, 0xBE, 0xEF};
inline constexpr std::size_t MaxSteps = 32;

enum class Kind : std::uint8_t { Frame = 0, Ticks = 1, TimeEvents = 2, ClientTimer = 3 };
inline constexpr std::uint8_t KindMask = 0x03;

// Flags of a frame step.
enum FrameFlag : std::uint8_t {
    ToDevice = 0x04,    // IPv4 destination, or ARP target address, set to the device's address
    AnswerXID = 0x08,   // a UDP datagram's DHCP xid set to the client's current transaction
    FixSums = 0x10,     // IPv4 header, UDP and ICMP checksums made right
    StaleSums = 0x20,   // with FixSums: the UDP checksum covers the buffer bytes a lying length claims
};

// A time-events step counts (last payload byte mod 16) + 1 events. A payload of LongWait and one
// byte more is a long wait of 80 times as many, up to the life of an ARP entry: for lives written
// by hand, since a mutation all but never makes one and each costs a thousand passes.
inline constexpr std::array<std::uint8_t, 4> LongWait{'W', 'A', 'I', 'T'};
inline constexpr unsigned TimeEventsPerStep = 16;
inline constexpr unsigned LongWaitFactor = 80;

inline unsigned TimeEventsOf(const Bytes& Payload)
{
    if (Payload.empty()) {
        return 1;
    }
    const bool Long = Payload.size() == LongWait.size() + 1 && std::equal(LongWait.begin(), LongWait.end(), Payload.begin());
    return (Payload.back() % TimeEventsPerStep + 1) * (Long ? LongWaitFactor : 1);
}

// Flags of the setup record.
enum SetupFlag : std::uint8_t {
    BindFirst = 0x01,   // the test server's offer and acknowledgement answer the first DHCPDISCOVER
    LearnPeers = 0x02,  // with BindFirst: the peer and the gateway announce themselves by ARP
};

inline constexpr std::uint32_t DefaultLease = 3600;

struct StepT {
    Kind What = Kind::Frame;
    std::uint8_t Flags = 0;
    Bytes Payload;
};

struct InputT {
    std::uint8_t Setup = 0;
    std::uint32_t StartTick = 0;
    std::uint32_t Lease = DefaultLease;
    std::vector<StepT> Steps;
};

namespace detail {

inline std::uint32_t LittleEndian(const Bytes& In, std::size_t At)
{
    std::uint32_t Value = 0;
    for (std::size_t i = 0; i < 4 && At + i < In.size(); ++i) {
        Value |= std::uint32_t{In[At + i]} << (8 * i);
    }
    return Value;
}

inline void PutLittleEndian(Bytes& Out, std::uint32_t Value)
{
    for (int i = 0; i < 4; ++i) {
        Out.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
    }
}

}  // namespace detail

inline InputT Parse(const std::uint8_t* Data, std::size_t Size)
{
    std::vector<Bytes> Records(1);
    for (std::size_t i = 0; i < Size;) {
        if (i + Delimiter.size() <= Size && std::equal(Delimiter.begin(), Delimiter.end(), Data + i)) {
            if (Records.size() > MaxSteps) {
                break;
            }
            Records.emplace_back();
            i += Delimiter.size();
        } else {
            Records.back().push_back(Data[i++]);
        }
    }
    InputT Input;
    const Bytes& Setup = Records.front();
    if (!Setup.empty()) {
        Input.Setup = Setup[0];
    }
    if (Setup.size() > 1) {
        Input.StartTick = detail::LittleEndian(Setup, 1);
    }
    if (Setup.size() > 5) {
        Input.Lease = detail::LittleEndian(Setup, 5);
    }
    for (std::size_t r = 1; r < Records.size(); ++r) {
        const Bytes& Record = Records[r];
        StepT Step;
        if (!Record.empty()) {
            Step.What = static_cast<Kind>(Record[0] & KindMask);
            Step.Flags = static_cast<std::uint8_t>(Record[0] & ~KindMask);
            Step.Payload.assign(Record.begin() + 1, Record.end());
        }
        Input.Steps.push_back(std::move(Step));
    }
    return Input;
}

inline Bytes Encode(const InputT& Input)
{
    Bytes Out{Input.Setup};
    detail::PutLittleEndian(Out, Input.StartTick);
    detail::PutLittleEndian(Out, Input.Lease);
    for (const StepT& Step : Input.Steps) {
        Out.insert(Out.end(), Delimiter.begin(), Delimiter.end());
        Out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(Step.What) | Step.Flags));
        Out.insert(Out.end(), Step.Payload.begin(), Step.Payload.end());
    }
    return Out;
}

}  // namespace fuzzinput
