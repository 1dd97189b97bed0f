#pragma once
// `check credentials`: every configured entry's account check, the Binance futures TradFi
// agreement and position mode, the builder-fee approval, as one JSON report.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/config/records.hpp"
#include "executor/pub_cli/error.hpp"

namespace corvanite::pub_cli::check {

// The builder-fee state of an entry: acceptable (or unreadable), or an approval that was
// needed and failed, which fails the entry.
struct BuilderFee {
    bool failed = false;
    std::string text;
};

// None for entries the approval does not concern (every testnet entry among them).
boost::asio::awaitable<std::optional<BuilderFee>> check_builder_fee(std::string name,
                                                                    public_config::ExchangeCredentials entry);

// The report {"credentials", "ok", "proxy"} over the configuration's entries, in name order.
// `proxy` is the URL in force, shown with its password masked.
boost::asio::awaitable<boost::json::value> credentials_report(public_config::PublicConfig config,
                                                              std::optional<std::string> proxy);

// Loads config.toml, prints the report on standard output and succeeds whatever the report's
// "ok" says; a configuration that does not load or has no entry fails without a report.
boost::asio::awaitable<Result<void>> check_credentials(std::filesystem::path data_dir);

}  // namespace corvanite::pub_cli::check
