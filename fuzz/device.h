// One build of the firmware as the harness drives it: brought up, then stepped a main-loop pass
// at a time, with what it sent, printed and holds observed after each pass. Both builds live in
// one process, each compiled inside a namespace of its own (velmora, quistel), so this interface
// speaks in standard types only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzdevice {

using Bytes = std::vector<std::uint8_t>;

struct ArpEntryT {
    std::uint32_t IPAddress;
    std::array<std::uint8_t, 6> MACAddress;
    std::uint16_t LifeTime;
    bool operator==(const ArpEntryT&) const = default;
};

// What a build shows after bring-up or a step: everything sent and printed since the last
// observation, and the state the checks compare.
struct ObservationT {
    std::vector<Bytes> Sent;
    std::string Console;

    unsigned Command = 0;  // the DHCP client's negotiation state
    std::uint32_t XID = 0;
    std::uint32_t ClientIP = 0;
    std::uint32_t ServerID = 0;
    bool HoldsTimer = false;  // the client's timer handle is set

    std::uint32_t Address = 0;
    std::uint32_t Mask = 0;
    std::uint32_t Gateway = 0;
    std::uint16_t NextIdentification = 0;
    std::vector<ArpEntryT> Arp;  // the valid entries, by address

    unsigned BuffersHeld = 0;  // pool buffers handed out and not given back
    unsigned TimersHeld = 0;   // timer slots in use

    // What the watch on the interface record caught: a double or foreign free, a frame sent that
    // nobody held, a frame left in the receive queue. Empty when nothing.
    std::string Fault;
};

struct DeviceT {
    const char* Name;
    // Brings the stack up as the firmware starts it (the DHCP client started, the echo socket
    // open) at the given tick.
    void (*Start)(std::uint32_t StartTick, ObservationT& Seen);
    // Ticks, then one main-loop pass that receives Frame when it is given.
    void (*Step)(const Bytes* Frame, std::uint64_t Ticks, ObservationT& Seen);
};

}  // namespace fuzzdevice

namespace velmora {
extern const fuzzdevice::DeviceT Device;
}
namespace quistel {
extern const fuzzdevice::DeviceT Device;
}
