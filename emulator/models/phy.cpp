/*
 * Acts as a PHY with a link partner, seen through its management registers. Reset and negotiation
 * are countdowns: reset runs down on BMCR reads, negotiation on reads of any register or, with
 * NegotiationCycles nonzero, in Advance. Negotiation waits for the reset to end and a partner to
 * be present. Link, speed and duplex are worked out anew at each status read.
 */
#include "emulator/models/phy.h"

namespace model {

namespace {
constexpr std::uint32_t BMCRReg = 0x00;
constexpr std::uint32_t BMSRReg = 0x01;
constexpr std::uint32_t IDR1Reg = 0x02;
constexpr std::uint32_t IDR2Reg = 0x03;
constexpr std::uint32_t ANARReg = 0x04;
constexpr std::uint32_t ANLPARReg = 0x05;
constexpr std::uint32_t ANERReg = 0x06;
constexpr std::uint32_t STSReg = 0x10;
}  // namespace

bool PhyModel::Modelled(std::uint32_t Register)
{
    switch (Register) {
    case BMCRReg: case BMSRReg: case IDR1Reg: case IDR2Reg: case ANARReg: case ANLPARReg: case ANERReg: case STSReg:
        return true;
    default: return false;
    }
}

bool PhyModel::LinkUp() const
{
    // Without auto-negotiation a present partner is enough once the reset is over.
    return LinkPartner.Present && ResetLeft == 0 && (!AutoNegotiation() || Negotiated);
}

bool PhyModel::Speed10() const
{
    if (AutoNegotiation()) {
        return !LinkPartner.Speed100;
    }
    // With negotiation off, BMCR itself decides: bit 13 selects 100 Mbit/s, and bit 8 full duplex
    // below.
    return (BMCR & 0x2000) == 0;
}

bool PhyModel::FullDuplex() const
{
    if (AutoNegotiation()) {
        return LinkPartner.FullDuplex;
    }
    return (BMCR & 0x0100) != 0;
}

void PhyModel::StartNegotiation()
{
    // Both countdowns are loaded; NegotiationCycles decides which one runs.
    Negotiated = false;
    NegotiationLeft = NegotiationReads;
    NegotiationCyclesLeft = NegotiationCycles;
}

void PhyModel::Advance(std::uint64_t Cycles)
{
    if (NegotiationCycles == 0 || Negotiated || !AutoNegotiation() || !LinkPartner.Present || ResetLeft != 0) {
        return;
    }
    NegotiationCyclesLeft = Cycles < NegotiationCyclesLeft ? NegotiationCyclesLeft - Cycles : 0;
    Negotiated = NegotiationCyclesLeft == 0;
}

std::uint16_t PhyModel::Read(std::uint32_t Register)
{
    // Negotiation by reads: management reads of any register stand for the time passing.
    if (NegotiationCycles == 0 && AutoNegotiation() && !Negotiated && LinkPartner.Present && ResetLeft == 0) {
        // The read that reaches 0 already sees the finished negotiation: starting from 2, the
        // second read does.
        if (NegotiationLeft > 0) {
            --NegotiationLeft;
        }
        Negotiated = NegotiationLeft == 0;
    }
    switch (Register) {
    case BMCRReg:
        // With ResetLeft at 2, the first read returns 0xB100 and the second 0x3100. The
        // negotiation step above ran first, so the read that ends the reset does not count towards
        // it.
        if (ResetLeft > 0 && --ResetLeft == 0) {
            BMCR = static_cast<std::uint16_t>(BMCR & ~0x8000);
        }
        return BMCR;
    case BMSRReg: {
        std::uint16_t Value = 0x7809;  // abilities, extended capabilities
        // Shows the link as it is now, without latching an earlier loss.
        if (LinkUp()) {
            Value |= 0x0004;
        }
        if (AutoNegotiation() && Negotiated) {
            Value |= 0x0020;
        }
        return Value;
    }
    case IDR1Reg: return Id1;
    case IDR2Reg: return Id2;
    case ANARReg: return ANAR;
    case ANLPARReg: {
        if (!Negotiated) {
            return 0;
        }
        // The partner's abilities as it would advertise them, with acknowledge.
        std::uint16_t Value = 0x4001;
        // Only the partner's best mode is advertised: 100 Mbit/s full duplex gives 0x4101.
        Value |= LinkPartner.Speed100 ? (LinkPartner.FullDuplex ? 0x0100 : 0x0080)
                                      : (LinkPartner.FullDuplex ? 0x0040 : 0x0020);
        return Value;
    }
    case ANERReg: return Negotiated ? 0x0001 : 0;  // the partner negotiates
    case STSReg: {
        std::uint16_t Value = 0;
        // Speed and duplex stay 0 while the link is down. A negotiated 100 Mbit/s full-duplex link
        // reads 0x0015.
        if (LinkUp()) {
            Value |= 0x0001;
            if (Speed10()) {
                Value |= 0x0002;
            }
            if (FullDuplex()) {
                Value |= 0x0004;
            }
        }
        if (AutoNegotiation() && Negotiated) {
            Value |= 0x0010;
        }
        return Value;
    }
    default: return 0;
    }
}

void PhyModel::Write(std::uint32_t Register, std::uint16_t Value)
{
    // A new advertisement does not restart negotiation by itself; that takes a BMCR write.
    if (Register == ANARReg) {
        ANAR = Value;
        return;
    }
    if (Register != BMCRReg) {
        return;
    }
    BmcrWrites.push_back(Value);
    // Reset wins over the other bits of the written value, which are discarded.
    if ((Value & 0x8000) != 0) {
        BMCR = 0xB100;  // reset to the defaults; bit 15 reads 1 until the reset has finished
        ANAR = 0x01E1;
        ResetLeft = ResetReads;
        StartNegotiation();
        return;
    }
    BMCR = Value;
    // Each such write starts negotiation over, so the link drops until the countdown has run out
    // again.
    if (AutoNegotiation()) {
        StartNegotiation();
    }
}

}  // namespace model
