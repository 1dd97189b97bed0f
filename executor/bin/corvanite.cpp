#include <cstdio>
#include <cstring>

#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/version.hpp"
#include "executor/daemon/daemon.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "run") == 0 || std::strcmp(argv[1], "daemon") == 0)) {
        const auto dir = corvanite::public_config::data_dir();
        const auto err = std::strcmp(argv[1], "run") == 0 ? corvanite::daemon::run_foreground(dir)
                                                           : corvanite::daemon::run_daemonized(dir);
        std::fprintf(stderr, "Error: %s\n", err.text().c_str());
        return 1;
    }
    if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0 ||
                      std::strcmp(argv[1], "version") == 0)) {
        std::printf("corvanite %s\n", corvanite::kVersion);
        return 0;
    }
    std::printf("corvanite %s\n%s\n", corvanite::kVersion, corvanite::kAbout);
    return 0;
}
