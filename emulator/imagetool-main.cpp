// lpc2378-image: an Ethernet address per board (see imagetool.h).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/imagetool.h"

int main(int argc, char** argv)
{
    const std::vector<std::string_view> Arguments(argv + 1, argv + argc);
    std::string Out;
    std::string Err;
    const int Status = emu::ImageTool(Arguments, Out, Err);
    std::fputs(Out.c_str(), stdout);
    if (!Err.empty()) {
        std::fprintf(stderr, "lpc2378-image: %s\n", Err.c_str());
    }
    return Status;
}
