#pragma once
// A stand-in for the daemon's socket that records request lines and answers as told, and a
// runner for the real corvanite binary.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_env.hpp"

namespace corvanite::cli_test {

class FakeDaemon {
public:
    // What to send back for one request line; nullopt closes the connection without a byte.
    using Answer = std::function<std::optional<std::string>(const std::string& request_line)>;

    FakeDaemon(const std::filesystem::path& socket, Answer answer);
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    // Request lines received so far, line feed included.
    std::vector<std::string> requests() const;

private:
    void serve();
    std::filesystem::path socket_;
    Answer answer_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A reply line with `result` (compact JSON text), or with an error object.
std::string result_line(const std::string& result_json);
std::string error_line(int code, const std::string& message);

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// An environment value that removes the variable instead of setting it.
inline const std::string kUnset("\0unset", 6);

// Runs build/corvanite with `args` and the extra environment (others inherited), standard input
// from `input`; waits at most `timeout_ms`. With `stdout_file`, standard output goes to that
// file instead of being captured.
RunResult run_corvanite(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::string& input = {}, int timeout_ms = 20000, const char* stdout_file = nullptr);

std::filesystem::path corvanite_binary();

// A data directory with an empty config.toml, as a fresh install has after setup.
void write_empty_config(const std::filesystem::path& data_dir);

std::string read_file(const std::filesystem::path& path);

// A command line split at blanks.
std::vector<std::string> words(const std::string& line);

// A temporary data directory, and the binary run against it one command line at a time.
struct DataDirTest : ::testing::Test {
    test_support::TempDir dir{"cv-cli"};
    std::filesystem::path socket = dir.path() / "runtime" / "daemon.sock";
    std::map<std::string, std::string> env{{"CORVANITE_DATA_DIR", dir.string()}};

    RunResult run(const std::string& line) { return run_corvanite(words(line), env); }
};

}  // namespace corvanite::cli_test
