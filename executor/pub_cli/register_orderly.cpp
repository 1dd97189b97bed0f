#include "executor/pub_cli/register_orderly.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <iostream>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/hyperliquid/sign.hpp"
#include "exchange_lib/api/orderly/account.hpp"
#include "exchange_lib/api/orderly/rest.hpp"
#include "exchange_lib/config/public_config.hpp"
#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/log/log.hpp"
#include "exchange_lib/proxy/proxy.hpp"
#include "exchange_lib/runtime/block_on.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/utils/text.hpp"
#include "executor/pub_cli/check.hpp"
#include "executor/pub_cli/config_file.hpp"
#include "executor/pub_cli/prompt.hpp"

namespace corvanite::pub_cli::register_orderly {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;
using orderly::Uint128;

namespace {

constexpr std::uint64_t kMaxExpirationDays = 365;
constexpr std::uint64_t kDayMs = 86400000;
constexpr std::chrono::milliseconds kTimeout{30000};

std::uint64_t now_ms() {
    const auto ms = utils::now_ms();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

bool scope_has_trading(std::string_view scope) {
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = scope.find(',', start);
        const std::string_view piece = scope.substr(start, comma == std::string_view::npos ? scope.npos : comma - start);
        if (utils::trim(piece) == "trading") return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

// A string of digits (one leading "+" allowed) below 2^128, or a JSON integer of 64 bits.
std::optional<Uint128> read_nonce(const bj::value& reply) {
    const bj::object* top = reply.if_object();
    const bj::value* data = top != nullptr ? top->if_contains("data") : nullptr;
    const bj::object* data_obj = data != nullptr ? data->if_object() : nullptr;
    const bj::value* v = data_obj != nullptr ? data_obj->if_contains("registration_nonce") : nullptr;
    if (v == nullptr) return std::nullopt;
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64()) {
        if (v->get_int64() < 0) return std::nullopt;
        return static_cast<Uint128>(v->get_int64());
    }
    if (!v->is_string()) return std::nullopt;
    std::string_view s = v->get_string();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    const Uint128 max = ~Uint128(0);
    Uint128 value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

void member(std::string& out, std::string_view key) {
    if (out.size() > 1) out.push_back(',');
    json_text::append_string(out, key);
    out.push_back(':');
}

std::string request_body(const std::string& message, const std::string& signature, const std::string& address) {
    std::string out = "{";
    member(out, "message");
    out.append(message);
    member(out, "signature");
    json_text::append_string(out, signature);
    member(out, "userAddress");
    json_text::append_string(out, address);
    out.push_back('}');
    return out;
}

struct Onboarding {
    std::string base_url;
    std::string wallet_key;
    std::string broker_id;
    std::string address;
    std::string scope;
    std::uint64_t chain_id = 0;
    std::uint64_t expiration_days = 0;
};

struct Delegated {
    std::string secret;
    std::string public_key;
};

// A transport failure names the step and, after it, what went wrong.
tl::unexpected<Error> failed_with_cause(const std::string& step, const net::HttpError& e) {
    return fail(step + ": " + e.message, e.message);
}

asio::awaitable<Result<bj::value>> post_json(const net::HttpClient& http, const std::string& url, std::string body) {
    net::HttpRequest request;
    request.method = net::Method::Post;
    request.url = url;
    request.timeout = kTimeout;
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
    auto sent = co_await http.send(std::move(request));
    if (!sent) {
        if (sent.error().head_received) co_return failed_with_cause("read response body", sent.error());
        co_return failed_with_cause("POST " + url, sent.error());
    }
    // The status is not looked at: an error status with a JSON body is an ordinary reply.
    auto parsed = json_text::parse(sent->body);
    if (!parsed) co_return fail("POST " + url + " returned non-JSON: " + sent->body, parsed.error());
    co_return std::move(*parsed);
}

std::string reply_message(const bj::value& reply) {
    const bj::object* o = reply.if_object();
    const bj::value* m = o != nullptr ? o->if_contains("message") : nullptr;
    return m != nullptr && m->is_string() ? std::string(m->get_string()) : std::string("unknown");
}

bool reply_success(const bj::value& reply) {
    const bj::object* o = reply.if_object();
    const bj::value* s = o != nullptr ? o->if_contains("success") : nullptr;
    return s != nullptr && s->is_bool() && s->get_bool();
}

asio::awaitable<Result<Delegated>> onboard(net::HttpClient http, Onboarding in) {
    // Nonce.
    const std::string nonce_url = in.base_url + "/v1/registration_nonce";
    net::HttpRequest get;
    get.url = nonce_url;
    get.timeout = kTimeout;
    auto nonce_reply = co_await http.send(std::move(get));
    if (!nonce_reply) co_return failed_with_cause("GET " + nonce_url, nonce_reply.error());
    auto nonce_json = json_text::parse(nonce_reply->body);
    if (!nonce_json) co_return fail("parse registration_nonce", nonce_json.error());
    const auto nonce = read_nonce(*nonce_json);
    if (!nonce) co_return fail("registration_nonce missing in " + json_text::compact(*nonce_json));

    // Registration.
    const std::uint64_t reg_ts = now_ms();
    std::string reg_message = "{";
    member(reg_message, "brokerId");
    json_text::append_string(reg_message, in.broker_id);
    member(reg_message, "chainId");
    reg_message.append(std::to_string(in.chain_id));
    member(reg_message, "timestamp");
    reg_message.append(std::to_string(reg_ts));
    // Written as its digits, so a nonce beyond 64 bits keeps every digit it was signed with.
    member(reg_message, "registrationNonce");
    reg_message.append(orderly::onboarding::uint128_text(*nonce));
    reg_message.push_back('}');
    auto reg_sig = orderly::onboarding::registration_signature(in.wallet_key, in.broker_id, in.chain_id, reg_ts, *nonce);
    if (!reg_sig) co_return fail(reg_sig.error().message());
    auto reg_reply = co_await post_json(http, in.base_url + "/v1/register_account",
                                        request_body(reg_message, *reg_sig, in.address));
    if (!reg_reply) co_return tl::unexpected(std::move(reg_reply.error()));
    if (reply_success(*reg_reply)) {
        std::cout << "[1/2] account registered under " << in.broker_id << "\n" << std::flush;
    } else {
        std::cout << "[1/2] register_account: " << reply_message(*reg_reply)
                  << " (continuing — an existing account is fine)\n"
                  << std::flush;
    }

    // A fresh access key.
    std::array<std::uint8_t, 32> seed{};
    if (RAND_priv_bytes(seed.data(), static_cast<int>(seed.size())) != 1) co_return fail("random key generation failed");
    auto texts = orderly::account::public_key_string(seed);
    OPENSSL_cleanse(seed.data(), seed.size());

    const std::uint64_t key_ts = now_ms();
    const std::uint64_t expiration = key_ts + in.expiration_days * kDayMs;
    std::string key_message = "{";
    member(key_message, "brokerId");
    json_text::append_string(key_message, in.broker_id);
    member(key_message, "chainId");
    key_message.append(std::to_string(in.chain_id));
    member(key_message, "orderlyKey");
    json_text::append_string(key_message, texts.public_key);
    member(key_message, "scope");
    json_text::append_string(key_message, in.scope);
    member(key_message, "timestamp");
    key_message.append(std::to_string(key_ts));
    member(key_message, "expiration");
    key_message.append(std::to_string(expiration));
    key_message.push_back('}');
    auto key_sig = orderly::onboarding::add_orderly_key_signature(in.wallet_key, in.broker_id, in.chain_id,
                                                                  texts.public_key, in.scope, key_ts, expiration);
    if (!key_sig) co_return fail(key_sig.error().message());
    auto key_reply =
        co_await post_json(http, in.base_url + "/v1/orderly_key", request_body(key_message, *key_sig, in.address));
    if (!key_reply) co_return tl::unexpected(std::move(key_reply.error()));
    if (!reply_success(*key_reply)) {
        const bj::object* o = key_reply->if_object();
        const bj::value* code = o != nullptr ? o->if_contains("code") : nullptr;
        co_return fail("orderly_key delegation failed: " + reply_message(*key_reply) + " (code " +
                       (code != nullptr ? json_text::compact(*code) : std::string("null")) + ")");
    }
    std::cout << "[2/2] access key delegated (scope=" << in.scope << ", expires in " << in.expiration_days
              << " days)\n"
              // Shown so that keys of earlier runs can be told apart and revoked at the venue.
              << "Access key: " << texts.public_key << "\n\n"
              << std::flush;
    co_return Delegated{std::move(texts.secret), std::move(texts.public_key)};
}

// A small runtime of the command's own, torn down before it returns.
struct Runtime {
    asio::io_context ctx;
    asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
    std::thread thread{[this] { ctx.run(); }};
    ~Runtime() {
        work.reset();
        ctx.stop();
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

Result<void> run(const fs::path& data_dir, const RegisterOrderly& args) {
    const std::string broker(utils::trim(args.broker_id));
    if (broker.empty()) return fail("--broker-id is required (e.g. woofi_pro)");
    if (args.expiration_days == 0 || args.expiration_days > kMaxExpirationDays)
        return fail("--expiration-days must be between 1 and " + std::to_string(kMaxExpirationDays));
    if (!scope_has_trading(args.scope))
        return fail("--scope must include 'trading' (got " + args.scope + "); a read-only key cannot trade");

    auto config = config_file::load_for_update(data_dir);
    if (!config) return tl::unexpected(std::move(config.error()));
    if (auto replaced = endpoints::load_overrides(); !replaced) {
        return fail("failed to load endpoint overrides: " + replaced.error());
    }

    std::string key;
    if (args.secret_key) {
        key = *args.secret_key;
    } else {
        auto line = prompt::read_hidden_line("Wallet private key (0x..., signs here, not stored): ");
        if (!line) return fail("failed to read wallet private key: " + line.error());
        key = std::move(*line);
    }
    key = std::string(utils::trim(key));
    if (key.empty()) return fail("register-orderly requires the wallet private key");
    auto address = hyperliquid::sign::private_key_to_address(key);
    if (!address) return fail("invalid wallet private key: " + address.error().text());

    const std::uint64_t chain_id = args.chain_id.value_or(args.testnet ? 421614 : 42161);
    const std::string base_url = orderly::rest_base_url(args.testnet);
    auto account = orderly::account::account_id(*address, broker);
    if (!account) return fail(account.error().message());

    std::cout << "Wallet:     " << *address << "\n"
              << "Broker:     " << broker << "\n"
              << "Chain id:   " << chain_id << (args.testnet ? " (testnet)" : "") << "\n"
              << "Account id: " << *account << "\n\n"
              << std::flush;

    // The onboarding calls go through the configured proxy like every venue call, never direct.
    log::add_directive("off");
    proxy::set_proxy_url(config->proxy.url);
    Result<Delegated> delegated = fail("onboarding did not run");
    {
        std::optional<Runtime> rt;
        try {
            rt.emplace();
        } catch (const std::exception& e) {
            std::cerr << "fatal: building the asynchronous runtime failed: " << e.what() << "\n";
            std::exit(kExitError);
        }
        std::optional<net::HttpClient> http;
        try {
            http.emplace(proxy::exchange_http_client(rt->ctx.get_executor()));
        } catch (const proxy::InvalidProxy& e) {
            delegated = fail(e.what());
        } catch (const std::exception& e) {
            delegated = fail(std::string("build http client: ") + e.what(), e.what());
        }
        if (http) {
            try {
                Onboarding in{base_url, key, broker, *address, args.scope, chain_id, args.expiration_days};
                delegated = runtime::block_on(rt->ctx, onboard(std::move(*http), std::move(in)));
            } catch (const std::exception& e) {
                delegated = fail(std::string("onboarding failed: ") + e.what(), e.what());
            }
        }
    }
    OPENSSL_cleanse(key.data(), key.size());
    if (!delegated) return tl::unexpected(std::move(delegated.error()));

    // Read again: the file may have changed during the onboarding, and those changes stay.
    config = config_file::load_for_update(data_dir);
    if (!config) {
        return fail("the access key was delegated but not stored: " + config.error().message +
                    " Run the command again once the file loads; it delegates a new key.");
    }

    // The wallet key is never stored: nothing reads it back, and it can withdraw.
    const std::string name = orderly::account::config_entry_name(broker);
    public_config::ExchangeCredentials entry;
    entry.enabled = true;
    entry.api_key = *account;
    entry.api_secret = std::move(delegated->secret);
    entry.api_passphrase = broker;
    entry.testnet = args.testnet;
    entry.wallet_address = *address;
    config->exchanges.insert_or_assign(name, std::move(entry));
    if (auto saved = config_file::save(*config, data_dir); !saved) return saved;

    std::cout << "Saved to " << public_config::config_path(data_dir).string() << "\n"
              << "Stored as " << name << "\n\n"
              << std::flush;
    return check::run(data_dir, CheckCmd{CheckCredentials{}});
}

}  // namespace corvanite::pub_cli::register_orderly
