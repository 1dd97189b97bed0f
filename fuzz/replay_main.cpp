// Runs a fuzz target, named by the first argument, over files and folders of saved inputs. The
// normal build links every target into this one program in place of libFuzzer, so every target
// keeps compiling and every input that ever found a fault keeps passing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const auto found = argc > 1 ? corvanite::fuzz::targets().find(argv[1]) : corvanite::fuzz::targets().end();
    if (found == corvanite::fuzz::targets().end()) {
        std::fprintf(stderr, "usage: %s TARGET INPUT...  targets:", argv[0]);
        for (const auto& [name, target] : corvanite::fuzz::targets()) std::fprintf(stderr, " %.*s", int(name.size()), name.data());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const corvanite::fuzz::Target run = found->second;
    std::vector<fs::path> files;
    for (int i = 2; i < argc; ++i) {
        const fs::path arg(argv[i]);
        if (fs::is_directory(arg)) {
            for (const auto& entry : fs::recursive_directory_iterator(arg)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
        } else if (fs::is_regular_file(arg)) {
            files.push_back(arg);
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A copy of exactly the input's size, so reads past its end show under a sanitizer.
        std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
        run(input.data(), input.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return files.empty() ? 1 : 0;
}
