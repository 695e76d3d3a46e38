// The round trip figures of --stats: each reply is paired with the request it answers (by the
// echo's identifier and sequence, not by order), in board time and on the wall clock.
#include <gtest/gtest.h>

#include <string>

#include "emulator/wirelatency.h"

namespace {

// An ICMP echo between the peer 10.0.0.1 and the board 10.0.0.2: a request from the peer, or the
// board's reply.
emu::FrameBytes Echo(bool Request, std::uint16_t Sequence)
{
    emu::FrameBytes F(14 + 20 + 8, 0);
    F[12] = 0x08;
    F[14] = 0x45;
    F[14 + 9] = 1;
    const std::uint8_t Peer[4] = {10, 0, 0, 1}, Board[4] = {10, 0, 0, 2};
    for (int i = 0; i < 4; ++i) {
        F[14 + 12 + i] = Request ? Peer[i] : Board[i];
        F[14 + 16 + i] = Request ? Board[i] : Peer[i];
    }
    F[34] = Request ? 8 : 0;
    F[38] = 0x12;  // identifier
    F[39] = 0x34;
    F[40] = static_cast<std::uint8_t>(Sequence >> 8);
    F[41] = static_cast<std::uint8_t>(Sequence);
    return F;
}

TEST(WireLatency, EachReplyIsPairedWithTheRequestItAnswers)
{
    emu::WireLatency L;
    EXPECT_EQ(L.Report(), "") << "nothing answered, nothing said";
    L.Sent(Echo(false, 9), 1000, 1000);  // a reply to nothing seen
    L.Received(Echo(true, 1), 10000, 50000);
    L.Received(Echo(true, 2), 20000, 60000);
    L.Received(Echo(true, 3), 30000, 70000);  // never answered
    L.Sent(Echo(false, 2), 60000, 90000);     // answered out of order
    L.Sent(Echo(false, 1), 110000, 200000);
    const std::string Report = L.Report();
    EXPECT_NE(Report.find("ICMP echo         2 replies\n"
                          "      board time  min 40.0, median 100.0, max 100.0\n"
                          "      wall clock  min 30.0, median 150.0, max 150.0\n"),
              std::string::npos)
        << Report;
    EXPECT_EQ(Report.find("ARP"), std::string::npos) << Report;
}

}  // namespace
