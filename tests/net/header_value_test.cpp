// Which texts may stand as an HTTP header value unchanged: the one rule every signed request
// checks its key, passphrase, signature and time stamp against before sending.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "exchange_lib/net/http_client.hpp"

namespace corvanite::net::header_value_test {
namespace {

struct Case {
    std::string_view name;
    std::string value;
    bool ok;
};

TEST(HeaderValue, ControlBytesAndDelAreRefusedTabAndUtf8Pass) {
    const Case cases[] = {
        {"empty", "", true},
        {"key", "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A", true},
        {"base64 signature", "Mzg2YzY0ZjBhNGNmYjk0NDM4YjYxNjc4ZTlmMzJmM2Y=", true},
        {"inner blank", "a b", true},
        {"tab", "a\tb", true},
        {"utf-8", "\xc3\xa9t\xc3\xa9", true},
        {"byte 0xff", "\xff", true},
        {"line feed", "key\nX-Injected: 1", false},
        {"carriage return", "key\r", false},
        {"nul", std::string("a\0b", 3), false},
        {"escape", "a\x1b", false},
        {"unit separator", "\x1f", false},
        {"del", "a\x7f", false},
    };
    for (const Case& c : cases) EXPECT_EQ(header_value_ok(c.value), c.ok) << c.name;
}

}  // namespace
}  // namespace corvanite::net::header_value_test
