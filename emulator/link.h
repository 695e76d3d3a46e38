// The board's Ethernet outside the emulator: an existing TAP device (frames without their check
// sequence, no packet information) and a capture of every frame both ways in pcap format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct pcap;
struct pcap_dumper;

namespace emu {

class TapDevice {
public:
    ~TapDevice();
    // Attaches to the TAP device Name, which must exist; false with a one-line reason.
    bool Attach(const std::string& Name, std::string& Error);
    int Descriptor() const { return Fd; }
    const std::string& Name() const { return DeviceName; }
    // One waiting frame into Frame; false when none is waiting. Gone is set when the device has
    // disappeared (deleted under the running program).
    bool Read(std::vector<std::uint8_t>& Frame, bool& Gone);
    bool Write(const std::vector<std::uint8_t>& Frame);

private:
    int Fd = -1;
    std::string DeviceName;
    std::vector<std::uint8_t> Buffer = std::vector<std::uint8_t>(65536 + 64);
};

class Capture {
public:
    ~Capture();
    bool Open(const std::string& FileName, std::string& Error);
    void Add(const std::vector<std::uint8_t>& Frame);
    void Flush();
    void Close();

private:
    pcap* Handle = nullptr;
    pcap_dumper* File = nullptr;
};

}  // namespace emu
