#include "exchange_lib/proxy/proxy.hpp"

#include <atomic>
#include <stdexcept>

#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/log/log.hpp"

namespace corvanite::proxy {

namespace {

constexpr std::string_view kTarget = "corvanite::proxy";

// Set once, never freed: readers hold views of the text for the life of the process.
std::atomic<const std::optional<std::string>*> g_cell{nullptr};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

net::HttpClientOptions client_options() {
    net::HttpClientOptions options;
    const auto url = proxy_url();
    if (!url) return options;
    const std::string shown = proxy_url::redact(*url);
    if (auto ok = net::check_proxy(*url)) {
        log::debug(kTarget, "exchange_http_client: using proxy", {{"proxy", shown}});
        options.proxy = std::string(*url);
    } else {
        log::warn(kTarget, "invalid proxy URL, falling back to direct", {{"e", ok.error()}, {"proxy", shown}});
    }
    return options;
}

[[noreturn]] void builder_failed(const std::exception& e) {
    throw std::runtime_error(std::string("exchange HTTP client builder should never fail with a valid TLS setup: ") +
                             e.what());
}

}  // namespace

void set_proxy_url(std::optional<std::string> url) {
    if (g_cell.load(std::memory_order_acquire) != nullptr) return;
    auto* value = new std::optional<std::string>(std::move(url));
    const std::optional<std::string>* expected = nullptr;
    if (!g_cell.compare_exchange_strong(expected, value, std::memory_order_acq_rel)) delete value;
}

std::optional<std::string_view> proxy_url() {
    const auto* value = g_cell.load(std::memory_order_acquire);
    if (value == nullptr || !value->has_value()) return std::nullopt;
    return std::string_view(**value);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    if (!detail::valid_utf8(out)) return std::string(text);
    return out;
}

net::HttpClient exchange_http_client(boost::asio::any_io_executor executor) {
    try {
        return net::HttpClient(std::move(executor), client_options());
    } catch (const std::exception& e) {
        builder_failed(e);
    }
}

net::HttpClient exchange_http_client() {
    try {
        return net::HttpClient(client_options());
    } catch (const std::exception& e) {
        builder_failed(e);
    }
}

namespace detail {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace detail

}  // namespace corvanite::proxy
