/*
 * Times each answered request on two clocks at once, the board's and the wall's. Received queues
 * both times under the request's key, Sent takes the oldest pair under the reply's key and appends
 * one difference to Board and one to Wall, and Report prints the spread of each. The two lists of
 * a kind therefore have equal length.
 */
#include "emulator/wirelatency.h"

#include <algorithm>
#include <cstdio>

namespace emu {

namespace {

constexpr std::size_t WaitingLimit = 4096;  // requests never answered are dropped beyond this

const char* KindName(std::size_t Kind)
{
    static constexpr const char* Names[FrameKinds] = {"ARP reply", "ICMP echo", "UDP echo", "DHCP request"};
    return Names[Kind];
}

// Minimum, median and maximum in microseconds.
std::string Spread(std::vector<u64> Ns)
{
    // Sorts its own copy, so the recorded order stays. Ns must not be empty; an even count takes
    // the upper middle value as median.
    std::sort(Ns.begin(), Ns.end());
    char Text[96];
    std::snprintf(Text, sizeof Text, "min %.1f, median %.1f, max %.1f", static_cast<double>(Ns.front()) / 1e3,
                  static_cast<double>(Ns[Ns.size() / 2]) / 1e3, static_cast<double>(Ns.back()) / 1e3);
    return Text;
}

}  // namespace

void WireLatency::Received(const FrameBytes& Frame, u64 BoardNs, u64 WallNs)
{
    const auto Key = RequestKey(Frame);
    if (!Key) {
        return;
    }
    if (WaitingCount >= WaitingLimit) {
        Waiting.clear();
        WaitingCount = 0;
    }
    Waiting[*Key].emplace_back(BoardNs, WallNs);
    ++WaitingCount;
}

void WireLatency::Sent(const FrameBytes& Frame, u64 BoardNs, u64 WallNs)
{
    const auto Key = ReplyKey(Frame);
    if (!Key) {
        return;
    }
    const auto Found = Waiting.find(*Key);
    if (Found == Waiting.end()) {
        return;
    }
    // A reply answers the oldest request it matches.
    const auto [BoardAt, WallAt] = Found->second.front();
    const auto Kind = static_cast<std::size_t>(Key->Kind);
    Board[Kind].push_back(BoardNs - BoardAt);
    // An arrival stamped later than the reply counts as 0: 400 - 500 would wrap to a huge unsigned
    // value.
    Wall[Kind].push_back(WallNs >= WallAt ? WallNs - WallAt : 0);
    Found->second.erase(Found->second.begin());
    --WaitingCount;
    if (Found->second.empty()) {
        Waiting.erase(Found);
    }
}

std::string WireLatency::Report() const
{
    std::string Text;
    for (std::size_t Kind = 0; Kind < FrameKinds; ++Kind) {
        // Skips kinds without replies, which also keeps empty lists from Spread; testing Board is
        // enough, as Wall grows along with it.
        if (Board[Kind].empty()) {
            continue;
        }
        char Line[64];
        std::snprintf(Line, sizeof Line, "    %-12s %6zu replies\n", KindName(Kind), Board[Kind].size());
        Text += Line;
        Text += "      board time  " + Spread(Board[Kind]) + "\n";
        Text += "      wall clock  " + Spread(Wall[Kind]) + "\n";
    }
    if (Text.empty()) {
        return Text;
    }
    return "  microseconds from a request on the board's wire to its reply leaving it: in board time (as\n"
           "  the capture stamps them) and on the wall clock (the frame read from the TAP to the reply\n"
           "  written to it)\n" +
           Text;
}

}  // namespace emu
