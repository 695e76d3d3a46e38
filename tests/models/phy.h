// DP83848C Ethernet PHY behind the MII management interface: BMCR with a self-clearing reset,
// BMSR, the identifiers, and PHYSTS with link, speed and duplex from the link partner and the
// mode the PHY is set to (auto-negotiation or forced).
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

    Partner LinkPartner;
    std::uint16_t Id1 = 0x2000;
    std::uint16_t Id2 = 0x5C90;
    unsigned ResetReads = 3;        // BMCR reads until a software reset has finished
    unsigned NegotiationReads = 4;  // management reads after enabling auto-negotiation until it completes

    std::uint16_t BMCR = 0x3100;  // reset value: auto-negotiation, 100 Mbit/s, full duplex
    std::vector<std::uint16_t> BmcrWrites;

    bool AutoNegotiation() const { return (BMCR & 0x1000) != 0; }
    bool LinkUp() const;
    bool Speed10() const;
    bool FullDuplex() const;

private:
    unsigned ResetLeft = 0;
    unsigned NegotiationLeft = 0;
    bool Negotiated = false;
};

}  // namespace model
