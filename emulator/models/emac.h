// LPC23xx Ethernet MAC: configuration and command registers, the MII management interface (to a
// PHY model at address 1), the receive filter, the descriptor-ring DMA with produce and consume
// indices, and the 16 KiB Ethernet RAM the rings and buffers live in. The receive side stores a
// frame the way the DMA does (data, then the frame check sequence, size field = bytes - 1); the
// transmit side sends what each queued descriptor describes, padded as MAC2 or the descriptor
// says, unless it is stopped. The DMA reaches the Ethernet RAM only. Frames on this model's wire
// carry no frame check sequence, as on a TAP device: the transmit side leaves it off, the
// receive side computes it.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "emulator/models/bus.h"
#include "emulator/models/phy.h"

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
    bool Holds(u32 Address, u32 Length) const
    {
        return Address >= Base && Length <= Size && Address - Base <= Size - Length;
    }
    alignas(4096) std::array<std::uint8_t, Size> Bytes{};
};

using FrameBytes = std::vector<std::uint8_t>;

// What the DMA met that it does not take: a descriptor, status word or buffer outside the
// Ethernet RAM (it stops the board), or a transmit walk refused (it is reported): a produce or
// consume index beyond the ring, a frame longer than the largest one.
struct DmaFault {
    bool StopsBoard;
    u32 Register;  // offset of the register whose write or state led to it
    std::string Text;
};

class EmacModel : public Device {
public:
    static constexpr u32 Base = 0xFFE00000;
    static constexpr u32 Size = 0x1000;
    static constexpr u32 NewModuleId = 0x39022001;
    static constexpr u32 OldModuleId = 0x39022000;
    static constexpr u32 VicChannel = 21;

    explicit EmacModel(EthernetRamModel& EthernetRam) : Ram(EthernetRam) {}

    u32 Read32(u32 Offset) override;
    void Write32(u32 Offset, u32 Value) override;
    void Advance(u64 Cycles) override;
    u64 CyclesToNextEvent() const override;
    // The EMAC's interrupt request to the VIC (nothing of this firmware enables it).
    bool InterruptLine() const { return (IntStatus & IntEnable) != 0; }

    // A frame from the wire, without its frame check sequence. The receive filter decides whether
    // it is for this station; then it goes into the next receive descriptor's buffer with its
    // frame check sequence. False when it is not taken: reception off, filtered out, too long,
    // or the ring full (the DMA drops it, as the chip does).
    bool Receive(const FrameBytes& Frame);
    // A frame put into the next descriptor as it is, with a status size field of the test's
    // choice and no filter, length or check sequence rules.
    bool ReceiveWithSizeField(const FrameBytes& Frame, u32 SizeField);
    // Whether the receive filter passes a frame with this destination address.
    bool FilterAccepts(const std::uint8_t* Destination) const;

    // Frames the DMA has sent, each as many bytes as its descriptor's size field says, padded as
    // the MAC pads. With OnSend set they go there instead.
    std::vector<FrameBytes> Sent;
    std::vector<u32> SentControl;
    std::function<void(const FrameBytes& Frame, u32 Control)> OnSend;
    bool TransmitterStopped = false;
    // Let a stopped transmitter send what is queued.
    void RunTransmitter();

    // Every DMA fault goes here; without a receiver, into DmaFaults.
    std::function<void(const DmaFault& Fault)> OnDmaFault;
    std::vector<DmaFault> DmaFaults;
    // The longest frame the transmit DMA gathers: its buffers all lie in the Ethernet RAM.
    static constexpr std::size_t LargestFrame = EthernetRamModel::Size;

    PhyModel Phy;
    bool PhyAttached = true;        // absent: the MDIO line floats high, reads give 0xFFFF
    bool ManagementStuck = false;   // MIND busy never clears
    // A management cycle shows busy for this many MIND reads, or, when ManagementCycleCycles is
    // not 0, for that many peripheral clock cycles (the board emulator's choice: real time).
    unsigned ManagementCyclePolls = 2;
    u64 ManagementCycleCycles = 0;

    std::array<unsigned, 32> PhyReads{};  // management reads per PHY register

    u32 ModuleId = NewModuleId;
    u32 MAC1 = 0, MAC2 = 0, IPGT = 0, IPGR = 0, CLRT = 0x370F, MAXF = 0x600, SUPP = 0, TEST = 0, MCFG = 0;
    u32 MCMD = 0, MADR = 0, MRDD = 0, SA0 = 0, SA1 = 0, SA2 = 0, Command = 0;
    u32 RxDescriptor = 0, RxStatus = 0, RxDescriptorNumber = 0, RxProduceIndex = 0, RxConsumeIndex = 0;
    u32 TxDescriptor = 0, TxStatus = 0, TxDescriptorNumber = 0, TxProduceIndex = 0, TxConsumeIndex = 0;
    u32 RxFilterCtrl = 0, IntEnable = 0, IntStatus = 0, HashFilterL = 0, HashFilterH = 0, PowerDown = 0;
    u32 FlowControlCounter = 0;

private:
    u32 ReadRegister(u32 Offset);
    void WriteRegister(u32 Offset, u32 Value);
    void Pass(u64 Cycles);
    bool StoreFrame(const FrameBytes& Frame, u32 SizeField, bool WithCheckSequence);
    void Transmit();
    void StartManagementCycle(bool Read, u32 WriteValue);
    bool ManagementBusy();
    bool Store(const FrameBytes& Frame, u32 SizeField, bool WithCheckSequence);
    void Fault(bool StopsBoard, u32 Register, std::string Text);
    bool TransmitHalted = false;  // a refused walk: until a transmit or register reset
    EthernetRamModel& Ram;
    unsigned BusyPollsLeft = 0;
    u64 BusyCyclesLeft = 0;
};

// The IEEE 802.3 frame check sequence of a frame, as the MAC appends it (low byte first).
u32 FrameCheckSequence(const std::uint8_t* Data, std::size_t Length);

}  // namespace model
