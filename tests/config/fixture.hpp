#pragma once
// Every test gets its own temporary data directory, with CORVANITE_DATA_DIR and HOME pointing
// into it for the test's duration; the previous values come back afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace corvanite::test {

// Sets (or, with nullopt, unsets) an environment variable; restores it when destroyed.
class EnvVar {
public:
    EnvVar(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        set(value);
    }
    ~EnvVar() { set(old_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cv-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        home_ = root_ / "home";
        dir_ = root_ / "data";
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(dir_);
        env_.emplace_back(std::make_unique<EnvVar>("CORVANITE_DATA_DIR", dir_.string()));
        env_.emplace_back(std::make_unique<EnvVar>("HOME", home_.string()));
    }

    void TearDown() override {
        while (!env_.empty()) env_.pop_back();  // newest first, so the oldest value wins
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }

    // Sets or unsets a variable until the test ends.
    void set_env(const std::string& name, const std::optional<std::string>& value) {
        env_.emplace_back(std::make_unique<EnvVar>(name, value));
    }

    std::filesystem::path config_file() const { return dir_ / "config.toml"; }

    void write_config(const std::string& text) const {
        std::ofstream out(config_file(), std::ios::binary | std::ios::trunc);
        out << text;
    }

    std::string read_config() const {
        std::ifstream in(config_file(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::filesystem::path root_;
    std::filesystem::path home_;
    std::filesystem::path dir_;

private:
    std::vector<std::unique_ptr<EnvVar>> env_;
};

}  // namespace corvanite::test
