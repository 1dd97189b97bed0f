#include "executor/pub_cli/check/aster.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "exchange_lib/api/aster/rest.hpp"
#include "exchange_lib/utils/text.hpp"
#include "executor/pub_cli/check/hyperliquid.hpp"

namespace corvanite::pub_cli::check {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kBuilderName = "corvanite";

// "0." and the required fee zero-padded to five digits: 15 gives 0.00015.
std::string required_rate_text() {
    std::string digits = std::to_string(REQUIRED_FEE_TENTHS_BPS);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return "0." + digits;
}

std::string unknown(const std::string& why) { return "unknown (" + why + ")"; }

}  // namespace

Built<aster::AsterClient> aster_client(const asio::any_io_executor& ex, std::string_view name,
                                       const ExchangeCredentials& entry) {
    auto wallet = wallet_address(name, entry);
    if (!wallet) return tl::unexpected(std::move(wallet.error()));
    auto cred = credential::aster_credential(name, wallet->address, std::move(wallet->private_key));
    return aster::AsterClient::create(ex, std::move(cred), entry.testnet);
}

Built<aster::AsterSpotClient> aster_spot_client(const asio::any_io_executor& ex, std::string_view name,
                                                const ExchangeCredentials& entry) {
    auto wallet = wallet_address(name, entry);
    if (!wallet) return tl::unexpected(std::move(wallet.error()));
    auto cred = credential::aster_credential(name, wallet->address, std::move(wallet->private_key));
    return aster::AsterSpotClient::create(ex, std::move(cred), entry.testnet);
}

Built<aster::AsterV1Client> aster_v1_client(const asio::any_io_executor& ex, std::string_view name,
                                            const ExchangeCredentials& entry) {
    if (entry.api_key.empty() || entry.api_secret.empty()) {
        return tl::unexpected(std::string("aster-perp-v1 requires api_key + api_secret"));
    }
    return aster::AsterV1Client::create(
        ex, credential::AsterV1Credential{std::string(name), entry.api_key, entry.api_secret}, entry.testnet);
}

namespace {

// The client constructed in place: the library's converting constructor of a result would
// default-construct the client first and never destroy it.
template <class Client>
Built<aster::AsterClientKind> as_kind(Built<Client> built) {
    if (!built) return tl::unexpected(std::move(built.error()));
    return Built<aster::AsterClientKind>(tl::in_place, std::move(*built));
}

}  // namespace

Built<aster::AsterClientKind> aster_entry_client(const asio::any_io_executor& ex, std::string_view name,
                                                const ExchangeCredentials& entry, EntryKind kind) {
    if (kind == EntryKind::AsterPerpV1) return as_kind(aster_v1_client(ex, name, entry));
    if (kind == EntryKind::AsterSpot) return as_kind(aster_spot_client(ex, name, entry));
    return as_kind(aster_client(ex, name, entry));
}

asio::awaitable<AccountResult> check_account_aster(std::string name, ExchangeCredentials entry, EntryKind kind) {
    const auto ex = co_await asio::this_coro::executor;
    auto client = aster_entry_client(ex, name, entry, kind);
    if (!client) co_return tl::unexpected(std::move(client.error()));
    auto balances = co_await aster::rest::get_balances(*client);
    if (!balances) co_return tl::unexpected(balances.error().message());
    co_return std::to_string(balances->size()) + " asset balances returned";
}

bool aster_rate_is_enough(double rate) {
    return rate > 0.0 && rate * 100000.0 >= static_cast<double>(REQUIRED_FEE_TENTHS_BPS) - 1e-9;
}

std::uint32_t aster_rate_tenths(double rate) {
    // Rounded down, with the tolerance of aster_rate_is_enough: a rate short of 15 tenths never
    // reads as 15.
    const double t = std::floor(rate * 100000.0 + 1e-9);
    if (!(t > 0.0)) return 0;
    if (t >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(t);
}

std::string aster_rate_text(double rate) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

asio::awaitable<BuilderFee> check_builder_fee_aster(std::string name, ExchangeCredentials entry) {
    const std::string builder = builder_address();
    if (builder.empty()) co_return BuilderFee{false, "n/a (no builder address in this build)"};
    auto wallet = wallet_address(name, entry);
    if (!wallet) co_return BuilderFee{false, unknown(wallet.error())};
    if (wallet->address.size() == 42 && utils::iequals(wallet->address, builder)) {
        co_return BuilderFee{false, "n/a (self-builder \xe2\x80\x94 no fee is charged)"};
    }
    const auto ex = co_await asio::this_coro::executor;
    auto client = aster_client(ex, name, entry);
    if (!client) co_return BuilderFee{false, unknown(client.error())};

    const std::string need = std::to_string(REQUIRED_FEE_TENTHS_BPS);
    const std::string rate_text = required_rate_text();
    auto approved = co_await aster::rest::builder_max_fee_rate(*client, builder);
    if (!approved) co_return BuilderFee{false, unknown(approved.error().message())};
    const std::optional<double> rate = *approved;
    if (rate && aster_rate_is_enough(*rate)) {
        co_return BuilderFee{false, "approved (maxFeeRate " + aster_rate_text(*rate) + " = " +
                                        std::to_string(aster_rate_tenths(*rate)) + " tenths bp >= " + need +
                                        " required)"};
    }
    auto approval =
        co_await aster::rest::approve_builder(*client, builder, std::string(kBuilderName), rate_text);
    if (approval) {
        co_return BuilderFee{false, "approved just now at maxFeeRate " + rate_text + " (was " +
                                        (rate ? aster_rate_text(*rate) : std::string("none")) + ")"};
    }
    const std::string before = rate ? "approved maxFeeRate " + aster_rate_text(*rate) + " = " +
                                          std::to_string(*rate > 0.0 ? aster_rate_tenths(*rate) : 0u) +
                                          " tenths bp, need " + need
                                    : std::string("no approval found");
    co_return BuilderFee{true, "builder fee not approved (" + before + ") and approving it failed: " +
                                   approval.error().message() + ". Approve builder " +
                                   builder + " at max fee rate " + rate_text +
                                   " from the account owner's wallet \xe2\x80\x94 an agent (API) wallet key cannot "
                                   "sign this."};
}

}  // namespace corvanite::pub_cli::check
