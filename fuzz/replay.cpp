// The harness without libFuzzer: runs each input given, a file or every file of a folder, once,
// as libFuzzer runs the files it is given. Builds whose compiler has no libFuzzer replay the seeds
// and the regression inputs with it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace {

bool Run(const std::filesystem::path& Path)
{
    std::ifstream File(Path, std::ios::binary);
    if (!File) {
        std::fprintf(stderr, "cannot read %s\n", Path.string().c_str());
        return false;
    }
    const std::vector<std::uint8_t> Input{std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(Input.data(), Input.size());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    unsigned Count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path Given = argv[i];
        std::vector<std::filesystem::path> Paths;
        if (std::filesystem::is_directory(Given)) {
            for (const auto& Entry : std::filesystem::directory_iterator(Given)) {
                if (Entry.is_regular_file()) {
                    Paths.push_back(Entry.path());
                }
            }
        } else {
            Paths.push_back(Given);
        }
        for (const auto& Path : Paths) {
            if (!Run(Path)) {
                return 1;
            }
            ++Count;
        }
    }
    std::printf("%u inputs replayed\n", Count);
    return 0;
}
