#include "executor/pub_cli/check/credentials.hpp"

#include "executor/pub_cli/check/aster.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "exchange_lib/api/binance/endpoints.hpp"
#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "executor/pub_cli/check/account.hpp"
#include "executor/pub_cli/check/clients.hpp"
#include "executor/pub_cli/check/hyperliquid.hpp"
#include "executor/pub_cli/check/output.hpp"

namespace corvanite::pub_cli::check {

namespace asio = boost::asio;
namespace json = boost::json;
using public_config::ExchangeCredentials;

namespace {

constexpr std::string_view kHedgeMode = "Hedge Mode - corvanite only supports One-way Mode";

// Stock-linked perpetuals refuse orders until the account has accepted their agreement; the
// agreement exists on the live host only.
asio::awaitable<std::string> tradfi_agreement(const std::string& name, const ExchangeCredentials& entry) {
    if (entry.testnet) co_return "skipped (testnet \xe2\x80\x94 mainnet-only agreement)";
    const auto ex = co_await asio::this_coro::executor;
    auto client = binance::BinanceFuturesClient::create(ex, credential::resolve_binance(name, entry));
    auto signed_ = co_await binance::futures::sign_tradfi_agreement(std::move(client));
    if (signed_) co_return "signed";
    co_return "not signed (" + signed_.error().message() +
        ") \xe2\x80\x94 TradFi symbols will reject with -4411";
}

// The executor trades one-way only: a hedge-mode account fails the entry.
asio::awaitable<void> position_mode(const std::string& name, const ExchangeCredentials& entry, json::object& row,
                                    bool& all_ok) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = binance_futures_client(ex, name, entry);
    auto dual = co_await binance::futures::get_position_side_dual(std::move(client));
    if (!dual) {
        row["position_mode"] = "unknown (" + dual.error().message() + ")";
    } else if (!*dual) {
        row["position_mode"] = "one-way";
    } else {
        all_ok = false;
        row["ok"] = false;
        row["position_mode"] = kHedgeMode;
        row["error"] = kHedgeMode;
    }
}

bool takes_builder_fee(std::string_view name) {
    return name == "hyperliquid-perp" || name == "hyperliquid-spot" || name == "aster-perp";
}

}  // namespace

asio::awaitable<std::optional<BuilderFee>> check_builder_fee(std::string name, ExchangeCredentials entry) {
    if (entry.testnet || !takes_builder_fee(name)) co_return std::nullopt;
    if (name == "hyperliquid-perp" || name == "hyperliquid-spot") {
        co_return co_await check_builder_fee_hyperliquid(std::move(name), std::move(entry));
    }
    co_return co_await check_builder_fee_aster(std::move(name), std::move(entry));
}

asio::awaitable<json::value> credentials_report(public_config::PublicConfig config, std::optional<std::string> proxy) {
    // The table's own order changes from run to run; name order keeps the report stable.
    std::vector<std::pair<std::string, ExchangeCredentials>> entries(config.exchanges.begin(),
                                                                     config.exchanges.end());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    json::array rows;
    rows.reserve(entries.size());
    bool all_ok = true;
    for (auto& [name, entry] : entries) {
        auto account = co_await check_account(name, entry);
        json::object row;
        row["exchange"] = name;
        if (!account) {
            all_ok = false;
            row["ok"] = false;
            row["error"] = account.error();
            rows.emplace_back(std::move(row));
            continue;
        }
        row["ok"] = true;
        row["detail"] = *account;
        if (name == "binance-futures") {
            auto tradfi = co_await tradfi_agreement(name, entry);
            row["tradfi_perps"] = std::move(tradfi);
            co_await position_mode(name, entry, row, all_ok);
        }
        if (auto fee = co_await check_builder_fee(name, entry)) {
            row["builder_fee"] = fee->text;
            if (fee->failed) {
                all_ok = false;
                row["ok"] = false;
                row["error"] = fee->text;
            }
        }
        rows.emplace_back(std::move(row));
    }

    json::object report;
    report["credentials"] = std::move(rows);
    report["ok"] = all_ok;
    if (proxy) {
        report["proxy"] = proxy_url::redact(*proxy);
    } else {
        report["proxy"] = nullptr;
    }
    co_return report;
}

asio::awaitable<Result<void>> check_credentials(std::filesystem::path data_dir) {
    auto config = public_config::load(data_dir);
    if (!config) {
        co_return fail("load config.toml (" + config.error().message() + "); run `corvanite set-credentials` first");
    }
    if (config->exchanges.empty()) {
        co_return fail("no exchanges configured \xe2\x80\x94 run `corvanite set-credentials` first");
    }
    std::optional<std::string> proxy;
    if (auto url = proxy::proxy_url()) proxy = std::string(*url);
    auto report = co_await credentials_report(std::move(*config), std::move(proxy));
    co_return print_report(report);
}

}  // namespace corvanite::pub_cli::check
