#include "executor/pub_cli/check/clients.hpp"

#include <boost/asio/this_coro.hpp>

#include "exchange_lib/primitives/credential.hpp"
#include "exchange_lib/api/bitget/endpoints.hpp"
#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/utils/text.hpp"

namespace corvanite::pub_cli::check {

Built<WalletIdentity> wallet_address(std::string_view name, const ExchangeCredentials& entry) {
    if (!entry.private_key) return tl::unexpected(std::string(name) + " requires private_key");
    auto derived = hyperliquid::sign::private_key_to_address(*entry.private_key);
    if (!derived) return tl::unexpected(std::string(name) + ": invalid private_key: " + derived.error().message());
    if (!entry.wallet_address) return WalletIdentity{*derived, *entry.private_key};
    // Equal length and equal letters: an address without "0x" never matches.
    if (!utils::iequals(*entry.wallet_address, *derived)) {
        return tl::unexpected(std::string(name) + ": private_key controls " + *derived +
                              ", not the configured wallet_address " + *entry.wallet_address);
    }
    return WalletIdentity{*entry.wallet_address, *entry.private_key};
}

Built<HyperliquidAccount> hyperliquid_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                             const ExchangeCredentials& entry) {
    auto wallet = wallet_address(name, entry);
    if (!wallet) return tl::unexpected(std::move(wallet.error()));
    credential::HyperliquidCredential credential{std::string(name), wallet->address, std::move(wallet->private_key),
                                                 std::nullopt, std::nullopt};
    return HyperliquidAccount{hyperliquid::HyperliquidClient::create(ex, std::move(credential), entry.testnet),
                              std::move(wallet->address)};
}

binance::BinanceSpotClient binance_spot_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                               const ExchangeCredentials& entry) {
    auto credential = credential::resolve_binance(name, entry);
    if (entry.testnet) return binance::BinanceSpotClient::create_testnet(ex, std::move(credential));
    return binance::BinanceSpotClient::create(ex, std::move(credential));
}

binance::BinanceFuturesClient binance_futures_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                                     const ExchangeCredentials& entry) {
    auto credential = credential::resolve_binance(name, entry);
    if (entry.testnet) return binance::BinanceFuturesClient::create_testnet(ex, std::move(credential));
    return binance::BinanceFuturesClient::create(ex, std::move(credential));
}

tl::expected<std::string, std::string> okx_passphrase_error(const std::optional<std::string>& api_passphrase) {
    if (!api_passphrase) return tl::unexpected(std::string("okx requires api_passphrase"));
    return *api_passphrase;
}

Built<okx::OkxClient> okx_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                 const ExchangeCredentials& entry) {
    auto passphrase = okx_passphrase_error(entry.api_passphrase);
    if (!passphrase) return tl::unexpected(std::move(passphrase.error()));
    credential::OkxCredential credential{std::string(name), entry.api_key, entry.api_secret, std::move(*passphrase)};
    if (entry.testnet) return okx::OkxClient::create_demo(ex, std::move(credential));
    return okx::OkxClient::create(ex, std::move(credential));
}

namespace {
credential::BybitCredential bybit_credential(std::string_view name, const ExchangeCredentials& entry) {
    return credential::BybitCredential{std::string(name), entry.api_key, entry.api_secret};
}
}  // namespace

Built<gateio::GateioClient> gateio_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                          const ExchangeCredentials& entry, bool spot) {
    auto credential = credential::resolve_gateio(name, entry);
    if (!credential) {
        // The variable that is missing, as the executor would report it.
        if (credential.error().cause) return tl::unexpected(credential.error().cause->message());
        return tl::unexpected(credential.error().message);
    }
    if (spot) {
        return entry.testnet ? gateio::GateioClient::new_spot_testnet(ex, std::move(*credential))
                             : gateio::GateioClient::new_spot(ex, std::move(*credential));
    }
    return entry.testnet ? gateio::GateioClient::new_futures_testnet(ex, std::move(*credential))
                         : gateio::GateioClient::new_futures(ex, std::move(*credential));
}

namespace {
boost::asio::awaitable<Built<primitives::BitgetAccountMode>> bitget_mode(std::string_view name,
                                                                        const ExchangeCredentials& entry,
                                                                        credential::BitgetCredential& out) {
    if (!entry.api_passphrase) co_return tl::unexpected(std::string("bitget requires api_passphrase"));
    out = credential::BitgetCredential{std::string(name), entry.api_key, entry.api_secret, *entry.api_passphrase};
    const auto ex = co_await boost::asio::this_coro::executor;
    const bitget::BitgetClient probe = bitget::BitgetClient::create(ex, out);
    auto settings = co_await bitget::client::get_account_settings(probe);
    auto mode = bitget::account_mode_from_probe(settings);
    if (!mode) co_return tl::unexpected(bitget::probe_error_text(mode.error()));
    co_return *mode;
}
}  // namespace

boost::asio::awaitable<Built<bitget::BitgetClient>> bitget_client(std::string name, ExchangeCredentials entry) {
    credential::BitgetCredential credential;
    auto mode = co_await bitget_mode(name, entry, credential);
    if (!mode) co_return tl::unexpected(std::move(mode.error()));
    const auto ex = co_await boost::asio::this_coro::executor;
    co_return bitget::BitgetClient::with_mode(ex, std::move(credential), *mode);
}

boost::asio::awaitable<Built<bitget::BitgetSpotClient>> bitget_spot_client(std::string name, ExchangeCredentials entry) {
    credential::BitgetCredential credential;
    auto mode = co_await bitget_mode(name, entry, credential);
    if (!mode) co_return tl::unexpected(std::move(mode.error()));
    const auto ex = co_await boost::asio::this_coro::executor;
    co_return bitget::BitgetSpotClient::with_mode(ex, std::move(credential), *mode);
}

bybit::BybitClient bybit_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                const ExchangeCredentials& entry) {
    if (entry.testnet) return bybit::BybitClient::create_testnet(ex, bybit_credential(name, entry));
    return bybit::BybitClient::create(ex, bybit_credential(name, entry));
}

bybit::BybitSpotClient bybit_spot_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                         const ExchangeCredentials& entry) {
    if (entry.testnet) return bybit::BybitSpotClient::create_testnet(ex, bybit_credential(name, entry));
    return bybit::BybitSpotClient::create(ex, bybit_credential(name, entry));
}

namespace {
Built<credential::KucoinCredential> kucoin_credential(std::string_view name, const ExchangeCredentials& entry) {
    if (!entry.api_passphrase) return tl::unexpected(std::string("kucoin requires api_passphrase"));
    return credential::KucoinCredential{std::string(name), entry.api_key, entry.api_secret, *entry.api_passphrase,
                                        entry.kucoin_key_version.value_or("2")};
}
}  // namespace

Built<kucoin::KucoinClient> kucoin_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                          const ExchangeCredentials& entry) {
    auto credential = kucoin_credential(name, entry);
    if (!credential) return tl::unexpected(std::move(credential.error()));
    return kucoin::KucoinClient::new_futures(ex, std::move(*credential));
}

Built<kucoin::KucoinClient> kucoin_spot_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                               const ExchangeCredentials& entry) {
    auto credential = kucoin_credential(name, entry);
    if (!credential) return tl::unexpected(std::move(credential.error()));
    return kucoin::KucoinClient::new_spot(ex, std::move(*credential));
}

namespace {
// The credential a Kraken client is built with: resolved, none (when allowed), or the text of
// the variable that is missing.
template <class Credential>
Built<std::optional<Credential>> kraken_key(tl::expected<Credential, credential::ResolveError> resolved,
                                            bool anonymous_without_key) {
    if (resolved) return std::optional<Credential>(std::move(*resolved));
    if (anonymous_without_key) return std::optional<Credential>();
    if (resolved.error().cause) return tl::unexpected(resolved.error().cause->message());
    return tl::unexpected(resolved.error().message);
}
}  // namespace

Built<kraken::KrakenFuturesClient> kraken_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                                 const ExchangeCredentials& entry, bool anonymous_without_key) {
    auto key = kraken_key(credential::resolve_kraken(name, entry), anonymous_without_key);
    if (!key) return tl::unexpected(std::move(key.error()));
    return entry.testnet ? kraken::KrakenFuturesClient::create_demo(ex, std::move(*key))
                         : kraken::KrakenFuturesClient::create(ex, std::move(*key));
}

Built<kraken::KrakenSpotClient> kraken_spot_client(const boost::asio::any_io_executor& ex, std::string_view name,
                                                   const ExchangeCredentials& entry, bool anonymous_without_key) {
    auto key = kraken_key(credential::resolve_kraken_spot(name, entry), anonymous_without_key);
    if (!key) return tl::unexpected(std::move(key.error()));
    return kraken::KrakenSpotClient::create(ex, std::move(*key));
}

orderly::OrderlyClient orderly_client(const boost::asio::any_io_executor& ex, const ExchangeCredentials& entry) {
    credential::OrderlyCredential credential{entry.api_key, entry.api_secret, entry.api_passphrase.value_or("")};
    return orderly::OrderlyClient::create(ex, std::move(credential), entry.testnet);
}

}  // namespace corvanite::pub_cli::check
