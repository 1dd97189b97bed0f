// What the conformance programs that drive an executor against a loopback venue share: how the
// executor reaches each venue, the fixture holding the server and the executor's side of it, and
// the query parsing of the fakes' answers.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "exchange_lib/api/host_backoff.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "executor/api_module/api_module.hpp"
#include "executor/api_module/aster.hpp"
#include "executor/api_module/binance.hpp"
#include "executor/api_module/bitget.hpp"
#include "executor/api_module/bybit.hpp"
#include "executor/api_module/deribit.hpp"
#include "executor/api_module/gateio.hpp"
#include "executor/api_module/hyperliquid.hpp"
#include "executor/api_module/kraken.hpp"
#include "executor/api_module/kraken_spot.hpp"
#include "executor/api_module/kucoin.hpp"
#include "executor/api_module/okx.hpp"
#include "executor/api_module/orderly.hpp"
#include "tests/binance/rest_fixture.hpp"
#include "tests/bitget/fixture.hpp"
#include "tests/bybit/fixture.hpp"
#include "tests/deribit/fixture.hpp"
#include "tests/conformance/table_rows.hpp"
#include "tests/framework/pool_fixture.hpp"
#include "tests/gateio/fixture.hpp"
#include "tests/kraken/fixture.hpp"
#include "tests/kucoin/fixture.hpp"
#include "tests/okx/fixture.hpp"
#include "tests/orderly/fixture.hpp"
#include "tests/support/http_server.hpp"

namespace corvanite::conformance::loopback_venue {

using test_support::HttpRequest;
using test_support::HttpResponse;
using MakeApi = std::function<api_module::ApiModule(const std::string& url, events::EventSender, boost::asio::any_io_executor)>;
using OtherAnswer = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

inline constexpr const char* kNowhere = "ws://127.0.0.1:1";
inline const primitives::Symbol kBtcUsdt{"btc", "usdt"};

// ---- The parameters of a query or a form body.
inline std::string decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

// Calls f(key, value) for each parameter, decoded, in the order sent.
template <class F>
void for_each_param(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos) f(decoded(pair.substr(0, eq)), decoded(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
}

using Query = std::map<std::string, std::string>;

// All parameters; of a key sent twice, the last.
inline Query params_of(std::string_view text) {
    Query q;
    for_each_param(text, [&](std::string key, std::string value) { q[std::move(key)] = std::move(value); });
    return q;
}

// One parameter, the first sent under `key`; "" when absent.
inline std::string param(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    for_each_param(text, [&](const std::string& k, std::string value) {
        if (!found && k == key) found = std::move(value);
    });
    return found.value_or("");
}

using table_rows::test_name;

// ---- How the executor reaches one venue: the endpoints pointed at the loopback server, the
// streams pointed nowhere (a client given the server's url needs neither), and the product.
struct Reach {
    std::vector<const char*> endpoint_keys;
    std::vector<const char*> ws_keys;
    MakeApi make;
    primitives::Symbol symbol;
};

inline Reach binance_futures(primitives::Symbol symbol = kBtcUsdt) {
    return {{"binance.futures.rest", "binance.portfolio.rest", "binance.spot.rest"},
            {"binance.futures.ws_api"},
            [](const std::string&, events::EventSender tx, boost::asio::any_io_executor ex) {
                return api_module::ApiModule(api_module::binance::new_futures(
                    binance_rest_test::hmac_credential(), std::nullopt, std::move(tx), std::move(ex), {}));
            },
            std::move(symbol)};
}

inline Reach binance_spot(primitives::Symbol symbol) {
    return {{"binance.spot.rest"},
            {"binance.spot.ws_api"},
            [](const std::string&, events::EventSender tx, boost::asio::any_io_executor ex) {
                return api_module::ApiModule(api_module::binance::new_spot(binance_rest_test::hmac_credential(),
                                                                           api_module::make_shared_symbols(),
                                                                           std::move(tx), std::move(ex), {}, false));
            },
            std::move(symbol)};
}

inline Reach aster_v1() {
    return {{"aster.futures.rest"},
            {},
            [](const std::string&, events::EventSender tx, boost::asio::any_io_executor ex) {
                auto client = api_module::aster::AsterClientKind(corvanite::aster::AsterV1Client::create(
                    ex, credential::AsterV1Credential{"aster-perp-v1", "k", "s"}, false));
                return api_module::ApiModule(api_module::aster::new_adapter(std::move(client), {}, std::move(tx), ex));
            },
            kBtcUsdt};
}

inline Reach bybit_linear(primitives::Symbol symbol = kBtcUsdt) {
    return {{"bybit.live.rest"},
            {"bybit.live.ws_api"},
            [](const std::string&, events::EventSender tx, boost::asio::any_io_executor ex) {
                return api_module::ApiModule(api_module::bybit::new_linear(
                    bybit_test::test_credential(), std::move(tx), std::move(ex), api_module::ApiSettings{}, false));
            },
            std::move(symbol)};
}

inline Reach okx_swap() {
    return {{"okx.live.rest"},
            {"okx.live.ws"},
            [](const std::string&, events::EventSender tx, boost::asio::any_io_executor ex) {
                return api_module::ApiModule(api_module::okx::new_swap(okx_test::test_credential(), std::move(tx),
                                                                       std::move(ex), api_module::ApiSettings{},
                                                                       {{kBtcUsdt, 10459}}, false));
            },
            kBtcUsdt};
}

inline Reach bitget_futures(bitget::BitgetAccountMode mode) {
    return {{},
            {},
            [mode](const std::string& url, events::EventSender tx, boost::asio::any_io_executor ex) {
                return api_module::ApiModule(api_module::bitget::new_futures(
                    bitget_test::client_at(ex, url, mode), std::move(tx), ex, api_module::ApiSettings{}));
            },
            kBtcUsdt};
}

inline Reach bitget_spot() {
    return {{},
            {},
            [](const std::string& url, events::EventSender tx, boost::asio::any_io_executor ex) {
                return api_module::ApiModule(api_module::bitget::new_spot(bitget_test::spot_client_at(ex, url),
                                                                          api_module::make_shared_symbols(),
                                                                          std::move(tx), ex, api_module::ApiSettings{}));
            },
            kBtcUsdt};
}

inline Reach kucoin_futures() {
    return {{},
            {},
            [](const std::string& url, events::EventSender tx, boost::asio::any_io_executor ex) {
                return api_module::ApiModule(api_module::kucoin::make(kucoin_test::client_at(ex, url), false,
                                                                      api_module::make_shared_symbols(), std::move(tx),
                                                                      ex, api_module::ApiSettings{}));
            },
            kBtcUsdt};
}

inline Reach gateio_futures() {
    return {{"gateio.futures.rest"},
            {"gateio.futures.ws"},
            [](const std::string&, events::EventSender tx, boost::asio::any_io_executor ex) {
                return api_module::ApiModule(api_module::gateio::new_futures(
                    gateio_test::test_credential(), std::move(tx), std::move(ex), api_module::ApiSettings{}, false));
            },
            kBtcUsdt};
}

inline Reach gateio_spot() {
    return {{"gateio.spot.rest"},
            {"gateio.spot.ws"},
            [](const std::string&, events::EventSender tx, boost::asio::any_io_executor ex) {
                return api_module::ApiModule(api_module::gateio::new_spot(gateio_test::test_credential(),
                                                                          api_module::make_shared_symbols(),
                                                                          std::move(tx), std::move(ex),
                                                                          api_module::ApiSettings{}, false));
            },
            kBtcUsdt};
}

inline Reach orderly(primitives::Symbol symbol) {
    return {{},
            {},
            [](const std::string& url, events::EventSender tx, boost::asio::any_io_executor ex) {
                return api_module::ApiModule(api_module::orderly::make(orderly_test::client_at(ex, url), std::move(tx),
                                                                       ex, api_module::orderly::AdapterSettings{}));
            },
            std::move(symbol)};
}

inline Reach kraken_futures() {
    return {{},
            {},
            [](const std::string& url, events::EventSender tx, boost::asio::any_io_executor ex) {
                return api_module::ApiModule(
                    api_module::kraken::new_adapter(kraken_test::futures_at(ex, url), std::move(tx), ex));
            },
            primitives::Symbol{"btc", "usd"}};
}

inline Reach kraken_spot() {
    return {{},
            {},
            [](const std::string& url, events::EventSender tx, boost::asio::any_io_executor ex) {
                corvanite::kraken::parsers_spot::AssetMap assets{{"XXBT", primitives::Asset("btc")},
                                                                {"ZUSD", primitives::Asset("usd")}};
                return api_module::ApiModule(api_module::kraken_spot::new_adapter(
                    kraken_test::spot_at(ex, url), std::move(assets), api_module::make_shared_symbols(), std::move(tx), ex));
            },
            primitives::Symbol{"btc", "usd"}};
}

inline Reach deribit_perpetual() {
    return {{"deribit.live.rest"},
            {"deribit.live.ws"},
            [](const std::string&, events::EventSender tx, boost::asio::any_io_executor ex) {
                return api_module::ApiModule(api_module::deribit::new_adapter(
                    deribit_test::test_credential(), std::move(tx), std::move(ex), api_module::ApiSettings{1, 60, 360},
                    false, primitives::InstrumentKind::Perpetual));
            },
            primitives::Symbol{"btc", "usdc"}};
}

// Deribit's log-in, which its REST client asks before any private read.
inline std::optional<HttpResponse> deribit_auth(const HttpRequest& r) {
    if (r.path() != "/api/v2/public/auth") return std::nullopt;
    return HttpResponse::json(200, R"({"jsonrpc":"2.0","result":{"access_token":"tok","expires_in":900,"refresh_token":"r","scope":"connection","token_type":"bearer"}})");
}

inline Reach hyperliquid_perpetual() {
    return {{"hyperliquid.live.rest"},
            {"hyperliquid.live.ws"},
            [](const std::string&, events::EventSender tx, boost::asio::any_io_executor ex) {
                credential::HyperliquidCredential c{"hyperliquid-perp", "0x14791697260e4c9a71f18484c9f997b308e59325",
                                                    "0x0123456789012345678901234567890123456789012345678901234567890123",
                                                    std::nullopt, std::nullopt};
                return api_module::ApiModule(api_module::hyperliquid::make(
                    std::move(c), std::move(tx), std::move(ex), api_module::ApiSettings{},
                    primitives::InstrumentKind::Perpetual, false, false, {{primitives::Symbol{"btc", "usdc"}, 0}}));
            },
            primitives::Symbol{"btc", "usdc"}};
}

// ---- A loopback server and the executor's side of it, on the test's clock. The venue's
// endpoints point at the server until the fixture ends; no host is left backing off.
class Loopback {
public:
    Loopback() {
        api::host_backoff::clear();
        std::tie(tx, rx) = events::event_channel();
    }
    ~Loopback() {
        endpoints::reset();
        api::host_backoff::clear();
    }
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    // Points the venue's endpoints at the server and its streams nowhere; false when a key is unknown.
    [[nodiscard]] bool point(const Reach& venue) {
        bool ok = true;
        for (const char* key : venue.endpoint_keys) ok = endpoints::set_override(key, http.url()) && ok;
        for (const char* key : venue.ws_keys) ok = endpoints::set_override(key, kNowhere) && ok;
        return ok;
    }

    runtime::TestClock clock;
    test_support::HttpServer http;
    pool_test::Runtime rt;
    events::EventSender tx;
    events::EventReceiver rx;
};

// A venue's trade list on the loopback server: `path` is where the executor reads it, `other`
// what else the venue answers meanwhile (a log-in), when anything.
class TradeListServer : public Loopback {
public:
    // The first read of the list gets `first` when given, every other read `answer`; any other
    // path gets `other`'s answer, else "{}". The reads are counted afresh.
    void serve(std::string path, OtherAnswer other, std::optional<HttpResponse> first,
               std::function<HttpResponse(const HttpRequest&)> answer) {
        list_reads = 0;
        http.set_handler([this, path = std::move(path), other = std::move(other), first = std::move(first),
                          answer = std::move(answer)](const HttpRequest& r) -> std::optional<HttpResponse> {
            if (r.path() != path) {
                if (other) {
                    if (auto a = other(r)) return a;
                }
                return HttpResponse::json(200, "{}");
            }
            if (list_reads++ == 0 && first) return *first;
            return answer(r);
        });
    }

    std::atomic<int> list_reads{0};
};

}  // namespace corvanite::conformance::loopback_venue
