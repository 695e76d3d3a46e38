// The frame-level fixture's bring-up, teardown checks and capture of a failed test.
#include "tests/support/fixture.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include "net/ipmemservice.h"
#include "sys/systime.h"
#include "tests/support/pcap.h"
#include "util/variant.h"

namespace testsupport {

namespace {

// Kept outside the fixture because RecordGrant is a plain callback without access to the test
// object; BringUpAfresh empties it.
std::vector<GrantT> GrantList;

// failed-frames/<suite>.<test>.<image>.pcap below the test's working folder.
std::filesystem::path CapturePath()
{
    const ::testing::TestInfo* Test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = std::string(Test->test_suite_name()) + "." + Test->name() + "." +
                       (TraceBuild ? "velmora" : "quistel") + ".pcap";
    // Parameterized tests have slashes in their names, which would otherwise act as folders in the
    // path.
    std::replace(Name.begin(), Name.end(), '/', '_');
    return std::filesystem::absolute("failed-frames") / Name;
}

}  // namespace

std::vector<GrantT>& Grants() { return GrantList; }

// The comparison is made during the callback, so Installed tells whether the addresses were in the
// IP layer by then, not merely later.
void RecordGrant(PtrUDPSocketDescriptionRecT Socket, ULONG Address, ULONG Mask, ULONG Gateway)
{
    const IPLayerInstanceRecT* IPLayer = Socket->UDPLayerInstanceLink->IPLayerInstance;
    const bool Installed = IPLayer->MyLocalIPAddress == Address && IPLayer->MyLocalNetMask == Mask &&
                           IPLayer->MyDefaultGWIPAddress == Gateway;
    GrantList.push_back({Socket, Address, Mask, Gateway, Installed});
}

void StackTest::SetUp()
{
    EarlierCases.clear();
    BringUpAfresh();
}

void StackTest::BringUpAfresh()
{
    // The clearing has to follow the bring-up, so that a test starts with no frames or console
    // text left from it.
    Stack = BringUp(Config());
    GrantList.clear();
    SentFrames().clear();
    TakeConsole();
    LogFrames(true);
}

void StackTest::CheckNothingHeld()
{
    // The client is stopped before the counts are taken, so that what it holds while running does
    // not pass for a leak.
    if (Client != nullptr) {
        StopDHCPService(Client);
    }
    EXPECT_EQ(FreePoolBuffers(), PoolSize) << "a frame-pool buffer is still held at the end of the test";
    EXPECT_EQ(FreeTimerSlots(), TimerQueueTableSize - TimersHeldAtEnd)
        << "a timer slot is held at the end of the test";
}

void StackTest::TearDown()
{
    CheckNothingHeld();
    // Asked after CheckNothingHeld, so that a leaked buffer or timer slot also produces a capture.
    if (HasFailure()) {
        std::vector<LoggedFrameT> Frames = EarlierCases;
        Frames.insert(Frames.end(), FrameLog().begin(), FrameLog().end());
        const std::filesystem::path Path = CapturePath();
        std::error_code Error;
        // The error_code overload does not throw; a folder that could not be made shows up as a
        // failed WritePcap.
        std::filesystem::create_directories(Path.parent_path(), Error);
        if (WritePcap(Path.string(), Frames)) {
            std::cout << "frames of the failed test (" << Frames.size() << "): " << Path.string() << "\n";
        } else {
            std::cout << "the frames of the failed test could not be written to " << Path.string() << "\n";
        }
    }
    LogFrames(false);
}

void StackTest::Restart()
{
    CheckNothingHeld();
    EarlierCases.insert(EarlierCases.end(), FrameLog().begin(), FrameLog().end());
    BringUpAfresh();
}

void StackTest::RestartNegotiation()
{
    Restart();
    StartClient();
    NextDhcpMessage();
}

void StackTest::Wait(ULONG Ticks)
{
    StepTicks(Ticks);
    RunPass(IPLayer);
}

// A failed ASSERT here leaves only StartClient; the calling test goes on.
void StackTest::StartClient() { ASSERT_EQ(StartDHCPService(Client, RecordGrant), 1); }

Bytes StackTest::NextDhcpMessage()
{
    const Bytes Frame = TakeSent();
    // 42 is Ethernet 14, IPv4 20 and UDP 8 bytes. The size is tested first, so the fixed offsets
    // behind it are read only in a frame long enough to hold them. No frame at all gives an empty
    // result without a failure; a frame of another kind fails the test as well.
    const bool IsDhcp = Frame.size() == 42 + 300 && std::equal(BroadcastMAC.begin(), BroadcastMAC.end(), Frame.begin()) &&
                        Get32(Frame, 30) == LimitedBroadcast && Frame[23] == 17 && Get16(Frame, 34) == 68 &&
                        Get16(Frame, 36) == 67 && Ipv4HeaderChecksumOk(Frame) && UdpChecksumOk(Frame);
    EXPECT_TRUE(Frame.empty() || IsDhcp) << "frame of " << Frame.size() << " bytes is no DHCP message";
    return IsDhcp ? Bytes(Frame.begin() + 42, Frame.end()) : Bytes{};
}

void StackTest::ServerSends(const Bytes& Message, std::uint16_t SourcePort)
{
    Deliver(DhcpServerFrame(Message, SourcePort));
}

}  // namespace testsupport
