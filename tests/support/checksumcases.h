// The checksum's table of cases, shared by the test of the portable body (on the host) and the
// test of the ARM body (the image's own routine run on the emulated board): two buffers, one of
// pseudo-random bytes and one of carry-heavy 0xFF bytes, every start offset within a double
// word, lengths around each block boundary and full frames, and the sum of the pairs one by one
// to hold them against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace checksumcases {

inline constexpr std::size_t BufferSize = 1536;
inline constexpr std::size_t Offsets = 8;

struct Buffers {
    alignas(16) std::array<std::uint8_t, BufferSize> Random;
    alignas(16) std::array<std::uint8_t, BufferSize> Ones;
};

inline Buffers MakeBuffers()
{
    Buffers B{};
    std::uint32_t Seed = 12345;
    for (std::size_t i = 0; i < BufferSize; ++i) {
        Seed = Seed * 1103515245 + 12345;
        B.Random[i] = static_cast<std::uint8_t>(Seed >> 16);
        B.Ones[i] = 0xFF;
    }
    B.Ones[700] = 0xFE;
    return B;
}

inline std::vector<std::size_t> Sizes()
{
    std::vector<std::size_t> List;
    for (std::size_t Size = 0; Size <= 140; ++Size) {
        List.push_back(Size);
    }
    List.insert(List.end(), {1472, 1479, 1480, 1499, 1500, 1520});
    return List;
}

// The one's-complement sum of the pairs one by one from Start, first byte low (memory order) or
// high (network order), folded to 16 bits, not complemented.
inline std::uint16_t PairwiseSum(const std::uint8_t* Data, std::size_t Size, std::uint32_t Start, bool NetworkOrder)
{
    std::uint32_t Sum = Start;
    for (std::size_t i = 0; i < Size; i += 2) {
        const std::uint32_t First = Data[i];
        const std::uint32_t Second = i + 1 < Size ? Data[i + 1] : 0;
        Sum += NetworkOrder ? (First << 8) | Second : First | (Second << 8);
    }
    while (Sum > 0xFFFF) {
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
    return static_cast<std::uint16_t>(Sum);
}

}  // namespace checksumcases
