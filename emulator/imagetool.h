// lpc2378-image: a copy of a firmware image with a board's own Ethernet address in it, so that
// boards built from one tree do not collide on one network. IN and OUT are .elf, .hex or .bin by
// their names; for a .hex or .bin the .elf of the same name beside it (or --elf FILE) tells
// where MachineMACAddr lives, and must be the build the image came from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace emu {

// Runs the tool on its arguments (without the program name); what it prints goes to Out, a
// refusal (one line) to Err. Returns the exit status: 0 written, 1 refused, 2 bad usage.
int ImageTool(const std::vector<std::string_view>& Arguments, std::string& Out, std::string& Err);

}  // namespace emu
