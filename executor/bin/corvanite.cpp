#include <cstdio>
#include <cstring>

#include "exchange_lib/version.hpp"

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0 ||
                      std::strcmp(argv[1], "version") == 0)) {
        std::printf("corvanite %s\n", corvanite::kVersion);
        return 0;
    }
    std::printf("corvanite %s\n%s\n", corvanite::kVersion, corvanite::kAbout);
    return 0;
}
