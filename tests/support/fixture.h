// The frame-level test fixture: the stack brought up afresh for every test, the steps the tests
// repeat, and a teardown that checks, for every test, that no pool buffer and no timer slot is
// still held. A failed test leaves a capture of its frames and prints where.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "net/ipmemservice.h"
#include "sys/systime.h"
#include "tests/support/stack.h"

namespace testsupport {

// What a DHCP client reported through its callback, and whether the IP layer already held those
// addresses when it was called.
struct GrantT {
    PtrUDPSocketDescriptionRecT Socket;
    ULONG Address;
    ULONG Mask;
    ULONG Gateway;
    bool InstalledFirst = true;
    bool operator==(const GrantT&) const = default;
};
std::vector<GrantT>& Grants();
void RecordGrant(PtrUDPSocketDescriptionRecT Socket, ULONG Address, ULONG Mask, ULONG Gateway);

class StackTest : public ::testing::Test {
protected:
    // The stack the tests of a fixture want; the IP layer alone, configured, unless overridden.
    virtual StackConfigT Config() const { return {}; }

    // Brings the stack up; what the bring-up sent and printed is cleared.
    void SetUp() override;
    // Stops the DHCP client, if any, then checks that no pool buffer and no timer slot is held;
    // after a failure, writes the frames of the test to a capture file and prints its path.
    void TearDown() override;
    // The teardown's checks, then a fresh stack: for a table whose every case wants one. The
    // capture of a failed test holds the frames of all its cases.
    void Restart();
    // Restart, then the DHCP client started and its first DHCPDISCOVER taken off the wire: for a
    // table whose every case begins a negotiation afresh.
    void RestartNegotiation();

    void Deliver(const Bytes& Frame) { testsupport::Deliver(Stack, Frame); }
    void Learn(const MAC& HostMAC, ULONG HostIP) { testsupport::Learn(Stack, HostMAC, HostIP); }
    void RunTimeEvents(unsigned Count) { testsupport::RunTimeEvents(Stack, Count); }
    // That many ticks, then one main-loop pass.
    void Wait(ULONG Ticks);
    PtrOSFrameRecT Allocate() { return Emac->InterfaceAllocFrameMemory(8); }

    // The DHCP client started with RecordGrant as its callback.
    void StartClient();
    // The DHCP payload of the next frame sent, checked to be a broadcast from port 68 to 67 with
    // valid checksums; empty when nothing (or something else) was sent.
    Bytes NextDhcpMessage();
    // A server's message to the client, received in one main-loop pass.
    void ServerSends(const Bytes& Message, std::uint16_t SourcePort = 67);

    StackT Stack;
    // The layers of Stack under short names.
    PtrEMACInstanceRecT& Emac = Stack.Emac;
    PtrIPLayerInstanceRecT& IPLayer = Stack.IPLayer;
    PtrUDPLayerInstanceRecT& Udp = Stack.Udp;
    PtrDHCPLayerInstanceRecT& Client = Stack.Client;

    // Timer slots a test may leave held: those of a firmware the test runs from main, whose
    // client the teardown cannot reach.
    unsigned TimersHeldAtEnd = 0;

private:
    void BringUpAfresh();
    void CheckNothingHeld();
    std::vector<LoggedFrameT> EarlierCases;
};

}  // namespace testsupport
