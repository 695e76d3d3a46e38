// LPC23xx Ethernet MAC: configuration and command registers, the MII management interface
// (to a PHY model at address 1), the descriptor-ring DMA with produce and consume indices, and the
// 16 KiB Ethernet RAM the rings and buffers live in. The receive side stores a frame the way the
// DMA does (data, then the frame check sequence, size field = bytes - 1); the transmit side sends
// what each queued descriptor describes unless it is stopped.
#pragma once

#include <array>
#include <vector>

#include "tests/models/bus.h"
#include "tests/models/phy.h"

namespace model {

class EthernetRamModel : public Device {
public:
    static constexpr u32 Base = 0x7FE00000;
    static constexpr u32 Size = 0x4000;
    u32 Read32(u32 Offset) override;
    void Write32(u32 Offset, u32 Value) override;
    // Host-side views by absolute address.
    u32 Word(u32 Address) const;
    void SetWord(u32 Address, u32 Value);
    std::uint8_t Byte(u32 Address) const { return Bytes.at(Address - Base); }
    void SetByte(u32 Address, std::uint8_t Value) { Bytes.at(Address - Base) = Value; }
    std::array<std::uint8_t, Size> Bytes{};
};

class EmacModel : public Device {
public:
    static constexpr u32 Base = 0xFFE00000;
    static constexpr u32 Size = 0x1000;
    static constexpr u32 NewModuleId = 0x39022001;
    static constexpr u32 OldModuleId = 0x39022000;

    explicit EmacModel(EthernetRamModel& EthernetRam) : Ram(EthernetRam) {}

    u32 Read32(u32 Offset) override;
    void Write32(u32 Offset, u32 Value) override;

    // A frame from the wire: stored into the next receive descriptor's buffer with its four
    // frame check sequence bytes. False when reception is off or the ring is full.
    bool Receive(const std::vector<std::uint8_t>& Frame);
    // Same, with a status size field of the test's choice (the buffer gets Frame as it is).
    bool ReceiveWithSizeField(const std::vector<std::uint8_t>& Frame, u32 SizeField);

    // Frames the DMA has sent, each as many bytes as its descriptor's size field says.
    std::vector<std::vector<std::uint8_t>> Sent;
    std::vector<u32> SentControl;
    bool TransmitterStopped = false;
    // Let a stopped transmitter send what is queued.
    void RunTransmitter();

    PhyModel Phy;
    bool PhyAttached = true;        // absent: the MDIO line floats high, reads give 0xFFFF
    bool ManagementStuck = false;   // MIND busy never clears
    unsigned ManagementCyclePolls = 2;  // MIND reads that show busy per management cycle

    std::array<unsigned, 32> PhyReads{};  // management reads per PHY register

    u32 ModuleId = NewModuleId;
    u32 MAC1 = 0, MAC2 = 0, IPGT = 0, IPGR = 0, CLRT = 0x370F, MAXF = 0x600, SUPP = 0, MCFG = 0;
    u32 MCMD = 0, MADR = 0, MRDD = 0, SA0 = 0, SA1 = 0, SA2 = 0, Command = 0;
    u32 RxDescriptor = 0, RxStatus = 0, RxDescriptorNumber = 0, RxProduceIndex = 0, RxConsumeIndex = 0;
    u32 TxDescriptor = 0, TxStatus = 0, TxDescriptorNumber = 0, TxProduceIndex = 0, TxConsumeIndex = 0;
    u32 RxFilterCtrl = 0, IntEnable = 0;

private:
    void StartManagementCycle(bool Read, u32 WriteValue);
    EthernetRamModel& Ram;
    unsigned BusyLeft = 0;
};

}  // namespace model
