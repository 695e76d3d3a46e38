// DP83848C Ethernet PHY behind the MII management interface: BMCR with a self-clearing reset,
// BMSR, the identifiers, the auto-negotiation advertisement and partner ability, and PHYSTS with
// link, speed and duplex from the link partner and the mode the PHY is set to (auto-negotiation
// or forced).
#pragma once

#include <cstdint>
#include <vector>

namespace model {

class PhyModel {
public:
    struct Partner {
        bool Present = true;  // cable in and a partner answering
        bool Speed100 = true;
        bool FullDuplex = true;
    };

    std::uint16_t Read(std::uint32_t Register);
    void Write(std::uint32_t Register, std::uint16_t Value);
    // Registers this model has; others read 0 and ignore writes.
    static bool Modelled(std::uint32_t Register);
    // Peripheral clock cycles passing (auto-negotiation by time, see NegotiationCycles).
    void Advance(std::uint64_t Cycles);

    Partner LinkPartner;
    std::uint16_t Id1 = 0x2000;
    std::uint16_t Id2 = 0x5C90;
    unsigned ResetReads = 3;  // BMCR reads until a software reset has finished
    // Auto-negotiation completes after this many management reads of any register, or, when
    // NegotiationCycles is not 0, after that many peripheral clock cycles.
    unsigned NegotiationReads = 4;
    std::uint64_t NegotiationCycles = 0;

    std::uint16_t BMCR = 0x3100;  // reset value: auto-negotiation, 100 Mbit/s, full duplex
    std::uint16_t ANAR = 0x01E1;  // advertises 10/100, half and full duplex, IEEE 802.3
    std::vector<std::uint16_t> BmcrWrites;

    bool AutoNegotiation() const { return (BMCR & 0x1000) != 0; }
    bool LinkUp() const;
    bool Speed10() const;
    bool FullDuplex() const;

private:
    void StartNegotiation();
    unsigned ResetLeft = 0;
    unsigned NegotiationLeft = 0;
    std::uint64_t NegotiationCyclesLeft = 0;
    bool Negotiated = false;
};

}  // namespace model
