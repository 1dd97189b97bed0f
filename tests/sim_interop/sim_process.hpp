#pragma once
// The Python Binance simulator (tests/sim/binance) as a child process of a C++ test. The
// source tree comes from CORVANITE_SOURCE_DIR, which CTest sets; without it, or without
// /usr/bin/python3, nothing starts and port() stays 0 so the test can skip.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "tests/binance/rest_fixture.hpp"

namespace corvanite::binance {

// The path of a script beside the simulator, or "" when it cannot be run here.
inline std::string sim_script(const std::string& name) {
    const char* src = std::getenv("CORVANITE_SOURCE_DIR");
    if (!src || !std::filesystem::exists("/usr/bin/python3")) return {};
    const std::string path = std::string(src) + "/tests/sim/binance/" + name;
    return std::filesystem::exists(path) ? path : std::string();
}

// RFC 8032 TEST 1 public key, the pair of the Ed25519 test credential.
inline constexpr const char* kRfcPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// run_sim.py, accepting the documented HMAC key and the RFC Ed25519 key (as "ed-api-key" and
// "ed-key"); its port is read from its "READY <port>" line.
class SimProcess {
public:
    // `extra`: further options of run_sim.py, such as a faster market.
    explicit SimProcess(std::vector<std::string> extra = {}) {
        const auto script = sim_script("run_sim.py");
        if (script.empty()) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string hmac = "--hmac=" + std::string(binance_rest_test::kDocApiKey) + ":" +
                                 std::string(binance_rest_test::kDocSecret);
        const std::string ed = std::string("--ed25519=ed-api-key:") + kRfcPublicHex;
        const std::string ed2 = std::string("--ed25519=ed-key:") + kRfcPublicHex;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<std::string> args = {"python3", script, "--port", "0", "--seed", "4", hmac, ed, ed2};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv("/usr/bin/python3", argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        if (line.rfind("READY ", 0) == 0) port_ = std::stoi(line.substr(6));
    }
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    int port() const { return port_; }

    // Points the live futures and spot REST hosts at the simulator (undo with endpoints::reset).
    bool route_rest() const {
        const std::string base = "http://127.0.0.1:" + std::to_string(port_);
        return endpoints::set_override("binance.futures.rest", base).has_value() &&
               endpoints::set_override("binance.spot.rest", base).has_value();
    }
    // The same for the trading API and stream hosts.
    bool route_ws() const {
        const std::string base = "ws://127.0.0.1:" + std::to_string(port_);
        bool ok = true;
        for (const char* key : {"binance.futures.ws_api", "binance.spot.ws_api", "binance.futures.ws_stream",
                                "binance.spot.ws_stream"})
            ok = ok && endpoints::set_override(key, base).has_value();
        return ok;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace corvanite::binance
