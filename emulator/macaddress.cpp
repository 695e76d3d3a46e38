/*
 * Looks up where the flash holds the address's initial value, then patches the new one over it.
 * The lookup's tests run first, so an image that fails one is left unpatched, with the reason in
 * Why.
 */
#include "emulator/macaddress.h"

namespace emu {

std::optional<u32> MACAddressLocation(const ElfImage& Image, std::string& Why)
{
    const std::string Name = MACAddressSymbol;
    const auto Symbol = Image.SymbolNamed(Name);
    const auto Stored = Symbol ? Image.LoadAddress(Symbol->Value, 6) : std::nullopt;
    if (!Symbol) {
        Why = "the image has no " + Name;
    } else if (Symbol->Section == 0) {
        // Section index 0 is ELF's mark for an undefined symbol.
        Why = Name + " is not defined";
    } else if (!Symbol->Defined()) {
        Why = Name + " is absolute, not a data object";
    } else if (!Symbol->DataObject()) {
        Why = Name + " is not a data object";
    } else if (Symbol->Size != 6) {
        Why = Name + " is " + std::to_string(Symbol->Size) + " bytes, not 6";
    } else if (!Stored || *Stored >= FlashSize || FlashSize - *Stored < 6) {
        // The bound is tested before the subtraction, which therefore cannot wrap: FlashSize - 6
        // passes, FlashSize - 5 leaves five bytes and is refused.
        Why = Name + " has no initial value in the flash";
    } else if (*Stored < 32) {
        // The boot loader's checksum covers the eight vector words; an address there would
        // change their sum.
        Why = Name + " lies in the vector words";
    } else {
        return Stored;
    }
    return std::nullopt;
}

bool ProgramMACAddress(ElfImage& Image, const hostlib::MACAddress& MAC, std::string& Why)
{
    const auto Stored = MACAddressLocation(Image, Why);
    return Stored && Image.PatchFlash(*Stored, MAC.data(), static_cast<u32>(MAC.size()));
}

}  // namespace emu
