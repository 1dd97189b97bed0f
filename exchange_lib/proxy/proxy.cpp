#include "exchange_lib/proxy/proxy.hpp"

#include <atomic>
#include <stdexcept>

#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/utils/unicode.hpp"

namespace corvanite::proxy {

namespace {

constexpr std::string_view kProxyTarget = "corvanite::proxy";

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
    // A proxy that cannot be used stops the caller: exchange traffic never goes direct instead.
    if (auto ok = net::check_proxy(*url); !ok) {
        log::error(kProxyTarget, "invalid proxy URL, no exchange request is sent", {{"e", ok.error()}, {"proxy", shown}});
        throw InvalidProxy("invalid proxy URL " + shown + ": " + ok.error() + "; no exchange request is sent");
    }
    log::debug(kProxyTarget, "exchange_http_client: using proxy", {{"proxy", shown}});
    options.proxy = std::string(*url);
    return options;
}

[[noreturn]] void builder_failed(const std::exception& e) {
    throw std::runtime_error(std::string("exchange HTTP client builder should never fail with a valid TLS setup: ") +
                             e.what());
}

}  // namespace

void set_proxy_url(std::optional<std::string> url) {
    if (g_cell.load(std::memory_order_acquire) != nullptr) return;
    if (url) proxy_url::remember_login(*url);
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
    if (!utils::valid_utf8(out)) return std::string(text);
    return out;
}

net::HttpClient exchange_http_client(boost::asio::any_io_executor executor) {
    auto options = client_options();
    try {
        return net::HttpClient(std::move(executor), std::move(options));
    } catch (const std::exception& e) {
        builder_failed(e);
    }
}

net::HttpClient exchange_http_client() {
    auto options = client_options();
    try {
        return net::HttpClient(std::move(options));
    } catch (const std::exception& e) {
        builder_failed(e);
    }
}

}  // namespace corvanite::proxy
