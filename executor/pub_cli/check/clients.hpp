#pragma once
// The REST client of one exchange entry, built from its stored credentials for the `check`
// command. Builders read only the fields their venue needs; a builder that can fail gives the
// text the report shows, and nothing is sent in that case.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include <boost/asio/awaitable.hpp>

#include "exchange_lib/api/binance/rest.hpp"
#include "exchange_lib/api/bitget/rest.hpp"
#include "exchange_lib/api/bybit/rest.hpp"
#include "exchange_lib/api/gateio/rest.hpp"
#include "exchange_lib/api/hyperliquid/rest.hpp"
#include "exchange_lib/api/kraken/rest.hpp"
#include "exchange_lib/api/kraken/rest_spot.hpp"
#include "exchange_lib/api/kucoin/rest.hpp"
#include "exchange_lib/api/okx/rest.hpp"
#include "exchange_lib/api/orderly/rest.hpp"
#include "exchange_lib/config/records.hpp"

namespace corvanite::pub_cli::check {

using public_config::ExchangeCredentials;

template <class T>
using Built = tl::expected<T, std::string>;

// The account of a wallet-signed entry: the address to query and the key that signs, the key
// exactly as configured.
struct WalletIdentity {
    std::string address;
    std::string private_key;
};

// The address of the entry's private key, checked against a configured wallet_address
// (ASCII case ignored; the configured text is kept as written).
Built<WalletIdentity> wallet_address(std::string_view name, const ExchangeCredentials& entry);

// The Hyperliquid client of a wallet entry (no vault, no builder; the entry's testnet flag) and
// the account address its queries ask about.
struct HyperliquidAccount {
    hyperliquid::HyperliquidClient client;
    std::string address;
};
Built<HyperliquidAccount> hyperliquid_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                             const ExchangeCredentials& entry);

// Binance: Ed25519 when the secret holds a PEM private key, else HMAC-SHA256. Cannot fail.
binance::BinanceSpotClient binance_spot_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                               const ExchangeCredentials& entry);
binance::BinanceFuturesClient binance_futures_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                                     const ExchangeCredentials& entry);

// The passphrase, or "okx requires api_passphrase" when the entry has none (an empty one passes).
tl::expected<std::string, std::string> okx_passphrase_error(const std::optional<std::string>& api_passphrase);
// Demo trading (same host, simulated-trading header) when `testnet` is on.
Built<okx::OkxClient> okx_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                 const ExchangeCredentials& entry);

// Gate.io: the entry's key pair when both are set, else GATEIO_API_KEY/GATEIO_API_SECRET, as
// the executor reads them; testnet host when `testnet` is on.
Built<gateio::GateioClient> gateio_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                          const ExchangeCredentials& entry, bool spot);

// Bitget: "bitget requires api_passphrase" (and no request) when the entry has none; else the
// account mode from an answered settings probe (a failed probe is the entry's error, never a
// guessed classic mode) and a client of that mode on the live host.
boost::asio::awaitable<Built<bitget::BitgetClient>> bitget_client(std::string name, ExchangeCredentials entry);
boost::asio::awaitable<Built<bitget::BitgetSpotClient>> bitget_spot_client(std::string name, ExchangeCredentials entry);

bybit::BybitClient bybit_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                const ExchangeCredentials& entry);
bybit::BybitSpotClient bybit_spot_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                         const ExchangeCredentials& entry);

// Kraken: the entry's key pair when both are set, else KRAKEN_API_KEY/KRAKEN_API_SECRET (futures)
// or KRAKEN_SPOT_API_KEY/KRAKEN_SPOT_API_SECRET (spot); a missing variable gives its error
// text, unless `anonymous_without_key`: then the client is built without a credential and the
// venue's answer (or the spot client's own refusal) says what is missing. Futures uses the demo
// host when `testnet` is on; spot has one host.
Built<kraken::KrakenFuturesClient> kraken_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                                 const ExchangeCredentials& entry, bool anonymous_without_key = false);
Built<kraken::KrakenSpotClient> kraken_spot_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                                   const ExchangeCredentials& entry, bool anonymous_without_key = false);

// KuCoin on the live hosts whatever `testnet` says; "kucoin requires api_passphrase" when the
// entry has none; key version "2" unless the entry names one.
Built<kucoin::KucoinClient> kucoin_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                          const ExchangeCredentials& entry);
Built<kucoin::KucoinClient> kucoin_spot_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                               const ExchangeCredentials& entry);

// Orderly: account id, secret and broker id from the entry, unchecked (a secret that cannot sign
// fails the first signed call); testnet host when `testnet` is on. Cannot fail.
orderly::OrderlyClient orderly_client(const boost::asio::any_io_executor& ex, const ExchangeCredentials& entry);

}  // namespace corvanite::pub_cli::check
