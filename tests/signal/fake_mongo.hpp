#pragma once
// The loopback MongoDB peer (fake_mongo.py under Debian's python3) as a test object: it can
// be killed and started again on the same port, and it records every update command.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/io_threads.hpp"

extern char** environ;

namespace corvanite::signal_manager::testing {

// Set by CTest; a direct run from the checkout or its build folder finds it too.
inline std::filesystem::path source_dir() {
    if (const char* dir = std::getenv("CORVANITE_SOURCE_DIR")) return dir;
    const auto cwd = std::filesystem::current_path();
    for (const auto& dir : {cwd, cwd.parent_path(), cwd.parent_path().parent_path()})
        if (std::filesystem::exists(dir / "tests/signal/fake_mongo.py")) return dir;
    return cwd;
}

class FakeMongo {
public:
    explicit FakeMongo(std::filesystem::path record) : record_(std::move(record)) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port_ = probe.local_endpoint().port();
        probe.close();
        start();
    }
    ~FakeMongo() { kill(); }
    FakeMongo(const FakeMongo&) = delete;
    FakeMongo& operator=(const FakeMongo&) = delete;

    int port() const { return port_; }
    std::string uri(int select_timeout_ms = 2000) const {
        return "mongodb://127.0.0.1:" + std::to_string(port_) +
               "/?serverSelectionTimeoutMS=" + std::to_string(select_timeout_ms) + "&connectTimeoutMS=500";
    }

    void start() {
        const std::string script = (source_dir() / "tests/signal/fake_mongo.py").string();
        const std::string port = std::to_string(port_);
        const std::string record = record_.string();
        const std::string err = record + ".err";
        const char* argv[] = {"/usr/bin/python3", script.c_str(), port.c_str(), record.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start the MongoDB fake");
        // A loaded machine can take many seconds to start Python; a fake that died is not waited for.
        bool died = false;
        const bool up = test_support::eventually(
            [&] {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    died = true;
                    pid_ = -1;
                    return true;
                }
                boost::asio::io_context io;
                boost::asio::ip::tcp::socket s(io);
                boost::system::error_code ec;
                s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, ec);
                return !ec;
            },
            std::chrono::milliseconds(30000));
        if (died) throw std::runtime_error("the MongoDB fake exited at start, see " + err);
        if (!up) throw std::runtime_error("the MongoDB fake did not come up");
    }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Every update command received so far, in order, as {"db":..., "command":{...}}.
    std::vector<boost::json::object> updates() const {
        std::vector<boost::json::object> out;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) {
            boost::system::error_code ec;
            auto v = boost::json::parse(line, ec);
            if (!ec && v.is_object()) out.push_back(v.as_object());
        }
        return out;
    }

private:
    std::filesystem::path record_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace corvanite::signal_manager::testing
