// MEMMAP's mappings of the vector area, the 64 bytes at 0: the boot block's vectors (boot loader
// mode, MEMMAP 0), the user flash's own (1), or the first 64 bytes of the local RAM (2), where
// RTOS ports copy their vectors before they remap. The rest of the address space stays as it is;
// in RAM mode the area and the RAM's first 64 bytes are one memory, a store to either seen at both.
//
// The core fetches the area from the flash's first page, which is mapped on its own: a remap
// copies what is to be shown into the area (the flash's own vectors kept aside meanwhile) and
// drops what the core has translated from it. With the user flash mapped (as the images leave
// it) nothing watches a store; in RAM mode the first page is writable and two store hooks keep
// the area and the RAM alike, a store to the rest of that page still a store to the flash.
//
// There is no boot loader model: the boot block is the flash's top 8 KiB, where the chip keeps
// its boot loader (and shows it at 0x7FFFE000), so boot loader mode shows the 64 bytes there.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "emulator/elfimage.h"
#include "emulator/machine.h"

namespace emu {

namespace {

constexpr u32 BootBlockInFlash = FlashSize - 8 * 1024;

void VectorStoreEntry(uc_engine*, uc_mem_type, uint64_t Address, int Size, int64_t Value, void* Owner)
{
    static_cast<Machine*>(Owner)->VectorAreaStore(static_cast<u32>(Address), static_cast<unsigned>(Size),
                                                  static_cast<u64>(Value));
}

}  // namespace

// The memory the vector area shows, when it is not the flash's own vectors.
std::uint8_t* Machine::VectorBacking()
{
    switch (Vectors) {
    case VectorMap::BootLoader: return FlashBytes.get() + BootBlockInFlash;
    case VectorMap::UserRam: return RamBytes.get();
    case VectorMap::UserFlash: break;
    }
    return nullptr;
}

// After the core has stopped at the data abort of a store to the writable first page.
void Machine::UndoFlashStores()
{
    for (auto Undo = FlashUndo.rbegin(); Undo != FlashUndo.rend(); ++Undo) {
        FlashBytes[Undo->first - FlashBase] = Undo->second;
        uc_ctl_remove_cache(Core, Undo->first & ~3ULL, (Undo->first & ~3ULL) + 4);
    }
    FlashUndo.clear();
    ForgetBlocks();
}

void Machine::RefreshVectorArea()
{
    if (const std::uint8_t* Backing = VectorBacking()) {
        std::memcpy(FlashBytes.get(), Backing, VectorAreaSize);
        uc_ctl_remove_cache(Core, 0, VectorAreaSize);
    }
}

void Machine::MapVectors(VectorMap Map)
{
    if (Map == Vectors) {
        return;
    }
    if (Vectors == VectorMap::UserFlash) {
        std::memcpy(FlashVectors.data(), FlashBytes.get(), VectorAreaSize);
    }
    if (Vectors == VectorMap::UserRam) {
        uc_hook_del(Core, VectorHooks[0]);
        uc_hook_del(Core, VectorHooks[1]);
        uc_mem_protect(Core, FlashBase, VectorPage, UC_PROT_READ | UC_PROT_EXEC);
    }
    Vectors = Map;
    if (Map == VectorMap::UserFlash) {
        std::memcpy(FlashBytes.get(), FlashVectors.data(), VectorAreaSize);
        uc_ctl_remove_cache(Core, 0, VectorAreaSize);
    } else {
        RefreshVectorArea();
    }
    if (Map == VectorMap::UserRam) {
        uc_mem_protect(Core, FlashBase, VectorPage, UC_PROT_ALL);
        uc_hook_add(Core, &VectorHooks[0], UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(VectorStoreEntry), this,
                    FlashBase, FlashBase + VectorPage - 1);
        uc_hook_add(Core, &VectorHooks[1], UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(VectorStoreEntry), this,
                    RamBase, RamBase + VectorAreaSize - 1);
    }
}

// RAM mode, before the core makes a store to the flash's first page or to the RAM's first 64
// bytes: the other side of the vector area takes the same bytes; a store past the area is one
// to the flash.
void Machine::VectorAreaStore(u32 Address, unsigned Size, u64 Value)
{
    if (Address - FlashBase >= VectorAreaSize && Address - RamBase >= VectorAreaSize) {
        for (unsigned i = 0; i < Size && Address + i - FlashBase < VectorPage; ++i) {
            FlashUndo.push_back({Address + i, FlashBytes[Address + i - FlashBase]});
        }
        FlashWrite(Address, Size);
        return;
    }
    for (unsigned i = 0; i < Size; ++i) {
        const u32 At = Address + i;
        const auto Byte = static_cast<std::uint8_t>(Value >> (8 * i));
        if (At - RamBase < VectorAreaSize) {
            FlashBytes[At - RamBase] = Byte;
        } else if (At - FlashBase < VectorAreaSize) {
            RamBytes[At - FlashBase] = Byte;
        }
    }
    if (Address - RamBase < VectorAreaSize) {
        uc_ctl_remove_cache(Core, Address - RamBase, std::min<u64>(Address - RamBase + Size, VectorAreaSize));
    }
}

}  // namespace emu
