#pragma once
// A temporary directory removed at scope end, and an environment variable set for a scope.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/patience.hpp"

namespace corvanite::test_support {

// A fresh directory under the system temporary folder (TMPDIR), removed with its content.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "corvanite-test");
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes a file below the directory (parents created) and returns its path.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;

private:
    void remove() noexcept;
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) a variable and restores the previous state at scope end.
// The environment is process-wide: use it only while no other thread reads the variable.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Polls `done` every few milliseconds until it is true or the time is up; returns its last value.
// For waiting on state the fakes do not track themselves, instead of a blind sleep.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = kPatience);

}  // namespace corvanite::test_support
