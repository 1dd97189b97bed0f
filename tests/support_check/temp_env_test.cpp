#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/temp_env.hpp"

namespace corvanite::test_support {
namespace {

using namespace std::chrono_literals;

TEST(TempDir, IsFreshAndRemovedWithItsContent) {
    std::filesystem::path kept;
    {
        TempDir a, b("other");
        EXPECT_NE(a.path(), b.path());
        ASSERT_TRUE(std::filesystem::is_directory(a.path()));
        const auto f = a.write("sub/dir/file.txt", "hello");
        std::ifstream in(f);
        std::string s;
        in >> s;
        EXPECT_EQ(s, "hello");
        std::filesystem::create_directories(a / "locked");
        std::filesystem::permissions(a / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        TempDir moved = std::move(a);
        kept = moved.path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(ScopedEnv, SetsUnsetsAndRestores) {
    const char* name = "CORVANITE_SUPPORT_CHECK_VAR";
    ::unsetenv(name);
    {
        ScopedEnv outer(name, "one");
        EXPECT_STREQ(std::getenv(name), "one");
        {
            ScopedEnv inner(name, std::nullopt);
            EXPECT_EQ(std::getenv(name), nullptr);
        }
        EXPECT_STREQ(std::getenv(name), "one");
        {
            ScopedEnv inner(name, "");
            EXPECT_STREQ(std::getenv(name), "");
        }
        EXPECT_STREQ(std::getenv(name), "one");
    }
    EXPECT_EQ(std::getenv(name), nullptr);
}

TEST(WaitUntil, ReturnsAsSoonAsTrueAndFalseOnTimeout) {
    int calls = 0;
    EXPECT_TRUE(wait_until([&] { return ++calls >= 3; }, 1s));
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(wait_until([] { return false; }, 20ms));
}

}  // namespace
}  // namespace corvanite::test_support
