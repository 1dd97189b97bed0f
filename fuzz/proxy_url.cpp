// Fuzz target: proxy URLs, the configuration check that both the HTTP client and the WebSocket
// tunnel rely on, and the masking of their passwords.
// seeds: fuzz/corpus/proxy_url
#include <string>

#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/utils/redact.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_proxy_url {

using namespace corvanite;

FUZZ_TARGET(proxy_url) {
    const std::string_view text = fuzz::text(data, size);
    (void)proxy::percent_decode(text);
    (void)redact::text(text);
    const std::string shown = redact::url(text);
    auto tunnel = proxy_url::parse(text);
    auto http = proxy_url::read_http_proxy(text);
    if (!proxy_url::validate(text)) return 0;
    // An accepted proxy is read alike by both, and its password never shows.
    FUZZ_CHECK(tunnel && http);
    FUZZ_CHECK(tunnel->host && !tunnel->host->empty());
    FUZZ_CHECK(tunnel->explicit_port == http->port);
    if (http->password || !http->username.empty()) {
        // "scheme:" and slashes, then exactly "user:***@".
        std::size_t start = shown.find(':') + 1;
        while (start < shown.size() && (shown[start] == '/' || shown[start] == '\\')) ++start;
        const std::size_t at = shown.find('@', start);
        FUZZ_CHECK(at != std::string::npos);
        FUZZ_CHECK(shown.substr(start, at - start) == http->username + ":***");
    }
    return 0;
}

}  // namespace fuzz_proxy_url
