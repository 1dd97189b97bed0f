// The command-line grammar on CLI11. CLI11 does the tree, help and required options; this file
// adds what it lacks: strict number forms, the "no hyphen value" rule, refusal of left-over
// words with a "did you mean" hint, and help on standard error when a subcommand is missing.
#include "executor/pub_cli/grammar.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "exchange_lib/utils/unicode.hpp"
#include "exchange_lib/version.hpp"

namespace corvanite::pub_cli {

namespace {

// ---------------------------------------------------------------------------------------------
// Values

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!all_digits(s)) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (!negative) {
        if (magnitude > kMaxPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    if (magnitude == kMaxPositive + 1) return INT64_MIN;
    return -static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!all_digits(s)) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A finite decimal: optional sign, digits with an optional point and exponent. NaN and the
// infinities are refused: the request would carry them as null and the daemon would answer
// that the value is missing.
std::optional<double> parse_f64(std::string_view s) {
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.')) return std::nullopt;
    // No hex, no inner signs but the exponent's.
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

CLI::Validator checked(std::string name, bool (*accepts)(const std::string&)) {
    return CLI::Validator(
        [accepts, name](std::string& value) -> std::string {
            if (accepts(value)) return {};
            // "--opt=" or an empty argument: say so, rather than quote nothing back.
            if (value.empty()) return "the value is empty; " + name + " is required";
            return "'" + value + "' is not " + name;
        },
        "", "");
}

const CLI::Validator kText = checked("valid UTF-8 text", [](const std::string& v) { return utils::valid_utf8(v); });
// The same for an option whose value must not reach the terminal: the message names the option only.
const CLI::Validator kSecretText = CLI::Validator(
    [](std::string& value) -> std::string {
        if (utils::valid_utf8(value)) return {};
        return "the value is not valid UTF-8 text (it is not shown)";
    },
    "", "");
const CLI::Validator kI64 =
    checked("a signed 64-bit integer", [](const std::string& v) { return parse_i64(v).has_value(); });
const CLI::Validator kU64 =
    checked("an unsigned 64-bit integer", [](const std::string& v) { return parse_u64(v).has_value(); });
const CLI::Validator kF64 = checked("a finite number", [](const std::string& v) { return parse_f64(v).has_value(); });
// A count of rows: a negative one would read as "no limit" at the daemon.
const CLI::Validator kRowLimit = checked("a row count of 0 or more", [](const std::string& v) {
    const auto n = parse_i64(v);
    return n.has_value() && *n >= 0;
});

// Options that take a value. After any of them but --target-position, a next argument that
// begins with a hyphen is another option, never the value.
constexpr std::array<std::string_view, 20> kValueOptions = {
    "exchange",       "symbol",          "strategy",       "time-constraint-ms",
    "status",         "from-ms",         "to-ms",          "ticket-id",
    "limit",          "broker-id",       "secret-key",     "chain-id",
    "scope",          "expiration-days", "api-key",        "api-secret",
    "api-passphrase", "private-key",     "wallet-address", "kucoin-key-version",
};

bool takes_value(std::string_view name) {
    return std::find(kValueOptions.begin(), kValueOptions.end(), name) != kValueOptions.end();
}

constexpr std::array<std::string_view, 4> kFlagOptions = {"help", "all", "history", "testnet"};

// An argument that names an option of the grammar: then the value was left out, not written
// with a leading hyphen.
bool names_option(std::string_view arg) {
    if (arg == "-h" || arg == "-V") return true;
    if (arg.size() <= 2 || arg.substr(0, 2) != "--") return false;
    const std::string_view name = arg.substr(2, arg.find('=') == std::string_view::npos ? arg.npos : arg.find('=') - 2);
    return takes_value(name) || name == "target-position" || name == "version" ||
           std::find(kFlagOptions.begin(), kFlagOptions.end(), name) != kFlagOptions.end();
}

// Values not to be repeated back on the terminal.
bool is_secret_option(std::string_view name) {
    return name == "api-key" || name == "api-secret" || name == "api-passphrase" || name == "private-key" ||
           name == "secret-key";
}

// The secret option whose value `word` directly follows in the arguments, if any. A word that
// begins with "--" is an option mistyped, not a secret's tail: it is named, with its suggestion.
std::optional<std::string> secret_before(const std::vector<std::string>& raw, const std::string& word) {
    if (word.starts_with("--")) return std::nullopt;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] != word) continue;
        std::string_view prev = raw[i - 1];
        if (prev.starts_with("--") && prev.find('=') != std::string_view::npos) {
            const std::string_view name = prev.substr(2, prev.find('=') - 2);
            if (is_secret_option(name)) return std::string(name);
        }
        if (i >= 2) {
            const std::string_view opt = raw[i - 2];
            if (opt.starts_with("--") && is_secret_option(opt.substr(2))) return std::string(opt.substr(2));
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Suggestions

// Edit distance counting an adjacent transposition as one edit.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::optional<std::string> closest(std::string_view word, const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t best_d = 0;
    const std::size_t limit = word.size() >= 4 ? 2 : 1;
    for (const auto& c : candidates) {
        const std::size_t d = edit_distance(word, c);
        if (d <= limit && (!best || d < best_d)) best = c, best_d = d;
    }
    return best;
}

// ---------------------------------------------------------------------------------------------
// Help and usage

bool is_hidden(const CLI::App* a) { return a->get_group().empty(); }

std::string command_path(const CLI::App* a) {
    std::string path = a->get_name();
    for (const CLI::App* p = a->get_parent(); p != nullptr; p = p->get_parent()) path = p->get_name() + " " + path;
    return path;
}

std::string help_text(CLI::App* a) {
    const CLI::App* parent = a->get_parent();
    return a->help(parent ? command_path(parent) : std::string());
}

bool has_subcommands(const CLI::App* a) {
    return !const_cast<CLI::App*>(a)->get_subcommands([](CLI::App*) { return true; }).empty();
}

std::string usage_line(const CLI::App* a) {
    std::string u = "Usage: " + command_path(a) + " [OPTIONS]";
    if (has_subcommands(a)) u += " <SUBCOMMAND>";
    for (const CLI::Option* o : a->get_options()) {
        if (o->get_positional()) u += " <" + o->get_name() + ">";
    }
    return u;
}

ParseExit usage_error(std::ostream& err, const CLI::App* a, const std::string& message,
                      const std::optional<std::string>& tip = std::nullopt) {
    err << "error: " << message << "\n";
    if (tip) err << "\n  tip: " << *tip << "\n";
    err << "\n" << usage_line(a) << "\n\nFor more information, try '--help'.\n";
    return ParseExit{2};
}

CLI::App* deepest(CLI::App* a) {
    for (;;) {
        auto subs = a->get_subcommands();
        if (subs.empty()) return a;
        a = subs.front();
    }
}

// ---------------------------------------------------------------------------------------------
// The tree

constexpr const char* kExchangeHelp =
    "Exchange entry name: binance-futures (USD-M, portfolio margin too), binance-spot, bybit-perp (USDT linear), "
    "bybit-spot, okx-swap, okx-spot, gateio-futures, gateio-spot, deribit-perp, deribit-spot, bitget-futures, "
    "bitget-spot, kucoin-futures, kucoin-spot, kraken-futures, kraken-spot, hyperliquid-perp, hyperliquid-spot, "
    "aster-perp, aster-spot, aster-perp-v1 or orderly-<broker_id>";

// What `ticket cancel` prints, since the JSON of its siblings does not apply to it.
constexpr const char* kCancelOutput =
    "`ticket cancel` prints one line, not JSON: \"canceled N ticket(s).\"";

struct Text {
    std::string value;
    CLI::Option* opt = nullptr;
    std::optional<std::string> get() const { return opt->count() ? std::optional(value) : std::nullopt; }
};

class Grammar {
public:
    Grammar() : app_(kAbout, "corvanite") {
        app_.allow_extras();
        app_.require_subcommand(0, 1);
        app_.set_help_flag("-h,--help", "Print help");
        app_.set_version_flag("-V,--version", std::string("corvanite ") + kVersion, "Print version");

        start_ = sub(app_, "start", "Start the corvanite daemon in the background");
        stop_ = sub(app_, "stop", "Stop the running daemon (graceful)");
        run_ = sub(app_, "run",
                   "Internal: foreground worker spawned by `start`. Not for end users — to inspect daemon "
                   "behaviour, tail `runtime/daemon.log` in the data directory (~/.corvanite unless "
                   "CORVANITE_DATA_DIR is set)");
        run_->group("");
        status_ = sub(app_, "status", "Show daemon health status (JSON output)");

        ticket_ = sub(app_, "ticket", "Ticket subcommands (place / query / cancel — JSON output)");
        ticket_->footer(kCancelOutput);
        place_ = sub(*ticket_, "place", "Place a new execution ticket");
        text(place_, "--exchange", place_exchange_, "EXCHANGE", kExchangeHelp)->required();
        text(place_, "--symbol", place_symbol_, "SYMBOL",
             "Symbol in exchange format (e.g. dogeusdt for binance-futures, BTCUSDT or ETHBTC for binance-spot, "
             "BTCUSDT for bybit-perp / bybit-spot, DOGE-USDT-SWAP for okx-swap, BTC-USDT or ETH-BTC for okx-spot)")
            ->required();
        number(place_, "--target-position", place_target_, "TARGET_POSITION",
               "Target position in contracts (positive=long, negative=short)", kF64)
            ->required();
        text(place_, "--strategy", place_strategy_, "STRATEGY", "Execution strategy (maker | taker | twap; twap is another name for taker). Default: maker");
        number(place_, "--time-constraint-ms", place_tc_, "TIME_CONSTRAINT_MS",
               "Time constraint in milliseconds (60000..86400000). Default: 300000 (5 min)", kI64);

        query_ = sub(*ticket_, "query", "Query tickets (reads from in-memory daemon state)");
        text(query_, "--status", q_status_, "STATUS", "Filter by status (NEW | OPEN | COMPLETE | CANCEL)");
        text(query_, "--symbol", q_symbol_, "SYMBOL", "Filter by symbol");
        number(query_, "--from-ms", q_from_, "FROM_MS", "Filter from timestamp (ms)", kI64);
        number(query_, "--to-ms", q_to_, "TO_MS", "Filter to timestamp (ms)", kI64);
        text(query_, "--ticket-id", q_ticket_, "TICKET_ID", "Single ticket by ID");
        q_history_ = flag(query_, "--history",
                          "Query corvanite_server (persistent history) instead of local in-memory tickets. Use "
                          "this to see CANCEL/COMPLETE tickets from earlier sessions");

        cancel_ = sub(*ticket_, "cancel", "Cancel ticket(s): --ticket-id | --symbol | --all");
        text(cancel_, "--ticket-id", c_ticket_, "TICKET_ID", "Cancel a specific ticket by ID (exit 13 if not found)");
        text(cancel_, "--symbol", c_symbol_, "SYMBOL", "Cancel all NEW+OPEN tickets for this symbol");
        c_all_ = flag(cancel_, "--all", "Cancel all active tickets");
        cancel_->footer(kCancelOutput);
        help_sub(*ticket_);

        tca_ =
            sub(app_, "tca", "Ticket transaction-cost analysis (`{count, tca}` JSON). Filters mirror `ticket query`");
        text(tca_, "--ticket-id", t_ticket_, "TICKET_ID", "Single ticket by ID");
        text(tca_, "--symbol", t_symbol_, "SYMBOL", "Filter by symbol");
        number(tca_, "--from-ms", t_from_, "FROM_MS", "Filter from timestamp (ms)", kI64);
        number(tca_, "--to-ms", t_to_, "TO_MS", "Filter to timestamp (ms)", kI64);
        number(tca_, "--limit", t_limit_, "LIMIT", "Max rows returned (default 100)", kRowLimit);
        t_history_ = flag(tca_, "--history", "Query corvanite_server (persistent history) instead of in-memory TCA");

        orderly_ = sub(app_, "register-orderly",
                       "Orderly onboarding: register the account, delegate a fresh access key, and write the "
                       "credentials — only the delegated access key is stored; the wallet key signs here and is never "
                       "written");
        text(orderly_, "--broker-id", o_broker_, "BROKER_ID", "Orderly broker id — the actual venue (e.g. woofi_pro)")
            ->required();
        text(orderly_, "--secret-key", o_secret_, "SECRET_KEY",
             "Wallet private key (0x... secp256k1 hex). Prompted when omitted. Signs the EIP-712 onboarding "
             "messages and is not stored in config.toml (0600): it can withdraw, so give it again to rotate the "
             "access key");
        number(orderly_, "--chain-id", o_chain_, "CHAIN_ID",
               "EVM chain to register from. Defaults to Arbitrum One (42161), or Arbitrum Sepolia (421614) with "
               "--testnet",
               kU64);
        text(orderly_, "--scope", o_scope_, "SCOPE", "Access-key scope. Must include `trading` to place orders");
        number(orderly_, "--expiration-days", o_days_, "EXPIRATION_DAYS",
               "Access-key lifetime in days (Orderly's maximum is 365)", kU64);
        o_testnet_ = flag(orderly_, "--testnet", "Register against Orderly testnet");

        creds_ = sub(app_, "set-credentials",
                     "Configure exchange credentials. Values not given as options are asked on the terminal "
                     "without echo. config.toml is rewritten whole: tables and keys it does not know are kept, "
                     "comments are not");
        text(creds_, "--exchange", s_exchange_, "EXCHANGE", "")->required();
        text(creds_, "--api-key", s_key_, "API_KEY", "");
        text(creds_, "--api-secret", s_secret_, "API_SECRET", "");
        text(creds_, "--api-passphrase", s_pass_, "API_PASSPHRASE", "");
        s_testnet_ = flag(creds_, "--testnet",
                          "Use testnet / simulated-trading environment (Binance testnet; OKX simulated; HL testnet)");
        text(creds_, "--private-key", s_pk_, "PRIVATE_KEY",
             "Hyperliquid / Aster: account owner's wallet private key (0x... secp256k1 hex). Signs orders AND "
             "the builder-fee approval, which an agent/API wallet is not allowed to sign");
        text(creds_, "--wallet-address", s_wallet_, "WALLET_ADDRESS",
             "Hyperliquid / Aster: account address (0x...). Optional — derived from `--private-key` when "
             "omitted, and cross-checked when given");
        text(creds_, "--kucoin-key-version", s_kucoin_, "KUCOIN_KEY_VERSION",
             "KuCoin: API key version (\"2\" or \"3\"; default \"2\"). Set \"3\" for a v3 key");

        version_ = sub(app_, "version", "Print version information");

        check_ = sub(app_, "check", "Account state inspection: credentials / position / open-orders / instrument");
        check_creds_ = sub(*check_, "credentials",
                           "Call an authenticated exchange endpoint per configured credential. Reports success / "
                           "401 / signature error per exchange. Doubles as a reachability check — a signed REST "
                           "round-trip implies network + proxy + creds all work");
        check_pos_ = sub(*check_, "position", "List current exchange positions (live state from running daemon)");
        check_orders_ = sub(*check_, "open-orders",
                            "List currently active (NEW/OPEN) orders on each configured exchange. Useful to debug "
                            "\"ticket OPEN but executed=0\" — confirms whether the daemon's strategy actually "
                            "placed an order on the exchange");
        check_instr_ = sub(*check_, "instrument",
                           "List supported instruments per exchange that match the given symbol substring "
                           "(case-insensitive). Returns each match with its NATIVE symbol format — the exact "
                           "string corvanite expects in `ticket place --symbol`. Each exchange uses a different "
                           "convention: binance-futures → `btcusdt`, `dogeusdt` (lowercase, no separator) "
                           "okx-swap        → `BTC-USDT-SWAP`, `DOGE-USDT-SWAP` (dash, suffix)");
        check_instr_->add_option("SYMBOL", i_symbol_, "Substring to match (case-insensitive) against the symbol string")
            ->required()
            ->type_name("")
            ->check(kText);
        help_sub(*check_);

        executor_ = sub(app_, "executor", "Executor lifecycle: start or stop an exchange executor at runtime");
        exec_start_ = sub(*executor_, "start",
                          "Start an exchange executor in the running daemon (requires enabled=true in config)");
        text(exec_start_, "--exchange", e_start_, "EXCHANGE", kExchangeHelp)->required();
        exec_stop_ = sub(*executor_, "stop",
                         "Stop a running executor for this session only (config unchanged; restarts on daemon "
                         "restart)");
        text(exec_stop_, "--exchange", e_stop_, "EXCHANGE", kExchangeHelp)->required();
        help_sub(*executor_);

        daemon_ = sub(app_, "daemon", "Internal: run as daemon (spawned by `start`)");
        daemon_->group("");
        help_sub(app_);
    }

    std::variant<Cli, ParseExit> parse(const std::vector<std::string>& raw, std::ostream& out, std::ostream& err) {
        std::vector<std::string> args;
        for (std::size_t i = 1; i < raw.size(); ++i) {
            const std::string& a = raw[i];
            if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
                const std::size_t eq = a.find('=');
                const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
                if (eq != std::string::npos && eq + 1 == a.size() && (takes_value(name) || name == "target-position")) {
                    // "--name=" is an empty value, never a request for the next argument.
                    args.push_back("--" + name);
                    args.emplace_back();
                    continue;
                }
                // A negative target may follow its option, but another option never stands for it.
                if (eq == std::string::npos && name == "target-position" && i + 1 < raw.size() &&
                    names_option(raw[i + 1])) {
                    return usage_error(err, word_path(raw, i),
                                       "a value is required for '--" + name + "' but none was supplied");
                }
                if (eq == std::string::npos && takes_value(name) && name != "target-position" && i + 1 < raw.size() &&
                    !raw[i + 1].empty() && raw[i + 1].front() == '-') {
                    std::optional<std::string> tip;
                    if (!names_option(raw[i + 1])) {
                        const std::string shown = is_secret_option(name) ? "<VALUE>" : raw[i + 1];
                        tip = "a value beginning with a hyphen is attached with '=': '--" + name + "=" + shown + "'";
                    }
                    return usage_error(err, word_path(raw, i),
                                       "a value is required for '--" + name + "' but none was supplied", tip);
                }
            }
            args.push_back(a);
        }
        std::reverse(args.begin(), args.end());
        try {
            app_.parse(args);
        } catch (const CLI::CallForHelp&) {
            out << help_text(deepest(&app_));
            return ParseExit{0};
        } catch (const CLI::CallForAllHelp&) {
            out << help_text(&app_);
            return ParseExit{0};
        } catch (const CLI::CallForVersion& e) {
            out << e.what() << "\n";
            return ParseExit{0};
        } catch (const CLI::ParseError& e) {
            return usage_error(err, deepest(&app_), e.what());
        }

        CLI::App* leaf = deepest(&app_);
        if (auto extras = app_.remaining(true); !extras.empty()) {
            // A secret with a blank in it, unquoted, leaves its tail as a stray word: not shown.
            if (auto option = secret_before(raw, extras.front()))
                return usage_error(err, leaf,
                                   "unexpected argument found after the value of '--" + *option +
                                       "' (it is not shown)",
                                   std::string("a value that holds blanks is given in quotes"));
            return refuse_extra(err, leaf, extras.front());
        }

        if (leaf->get_name() == "help") return print_help_of(leaf, out, err);
        if (leaf == cancel_) {
            // One target per cancel: a second one would be silently dropped or widen the cancel.
            std::vector<std::string> given;
            if (c_ticket_.opt->count()) given.emplace_back("'--ticket-id'");
            if (c_symbol_.opt->count()) given.emplace_back("'--symbol'");
            if (c_all_->count()) given.emplace_back("'--all'");
            if (given.size() > 1)
                return usage_error(err, leaf,
                                   "the argument " + given[0] + " cannot be used with " + given[1] +
                                       ": --ticket-id, --symbol and --all are alternatives, give one of them");
        }
        if (leaf == &app_ || leaf == ticket_ || leaf == check_ || leaf == executor_) {
            err << help_text(leaf);
            return ParseExit{2};
        }
        return Cli{command(leaf)};
    }

private:
    CLI::App* sub(CLI::App& parent, const char* name, const char* about) {
        CLI::App* s = parent.add_subcommand(name, about);
        s->require_subcommand(0, 1);
        return s;
    }

    CLI::Option* text(CLI::App* a, const char* name, Text& dst, const char* value_name, const char* help) {
        const bool secret = is_secret_option(std::string_view(name).substr(2));
        dst.opt = a->add_option(name, dst.value, help)->type_name(value_name)->check(secret ? kSecretText : kText);
        return dst.opt;
    }

    CLI::Option* number(CLI::App* a, const char* name, Text& dst, const char* value_name, const char* help,
                        const CLI::Validator& v) {
        dst.opt = a->add_option(name, dst.value, help)->type_name(value_name)->check(v);
        return dst.opt;
    }

    CLI::Option* flag(CLI::App* a, const char* name, const char* help) {
        return a->add_flag(name)
            ->description(help)
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
            ->disable_flag_override();
    }

    void help_sub(CLI::App& parent) {
        CLI::App* h = parent.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
        h->add_option("COMMAND", help_words_[&parent], "The subcommand whose help to print")->check(kText);
    }

    // The command whose words precede argument `end`, for the usage line of an early refusal.
    const CLI::App* word_path(const std::vector<std::string>& raw, std::size_t end) {
        CLI::App* cur = &app_;
        for (std::size_t i = 1; i < end; ++i) {
            try {
                cur = cur->get_subcommand(raw[i]);
            } catch (const CLI::OptionNotFound&) {
            }
        }
        return cur;
    }

    ParseExit refuse_extra(std::ostream& err, const CLI::App* leaf, const std::string& word) {
        std::vector<std::string> candidates;
        std::string kind;
        if (!word.empty() && word.front() == '-') {
            kind = "argument";
            for (const CLI::Option* o : leaf->get_options()) {
                for (const std::string& l : o->get_lnames()) candidates.push_back("--" + l);
            }
        } else {
            kind = "subcommand";
            for (const CLI::App* s : const_cast<CLI::App*>(leaf)->get_subcommands([](CLI::App*) { return true; })) {
                if (!is_hidden(s)) candidates.push_back(s->get_name());
            }
        }
        const std::string probe = word.substr(0, word.find('='));
        std::optional<std::string> tip;
        if (auto best = closest(probe, candidates)) tip = "a similar " + kind + " exists: '" + *best + "'";
        return usage_error(err, leaf, "unexpected argument '" + word + "' found", tip);
    }

    ParseExit print_help_of(CLI::App* help, std::ostream& out, std::ostream& err) {
        CLI::App* target = help->get_parent();
        for (const std::string& word : help_words_[target]) {
            CLI::App* next = nullptr;
            try {
                next = target->get_subcommand(word);
            } catch (const CLI::OptionNotFound&) {
            }
            if (next != nullptr && next->get_name() == "help") {
                out << help_text(next);
                return ParseExit{0};
            }
            if (next == nullptr) {
                std::vector<std::string> names;
                for (const CLI::App* s : target->get_subcommands([](CLI::App*) { return true; })) {
                    if (!is_hidden(s) && s->get_name() != "help") names.push_back(s->get_name());
                }
                std::optional<std::string> tip;
                if (auto best = closest(word, names)) tip = "a similar subcommand exists: '" + *best + "'";
                return usage_error(err, help->get_parent(), "unrecognized subcommand '" + word + "'", tip);
            }
            target = next;
        }
        out << help_text(target);
        return ParseExit{0};
    }

    static std::optional<std::int64_t> i64(const Text& t) {
        if (!t.opt->count()) return std::nullopt;
        return parse_i64(t.value);
    }

    CliCommand command(CLI::App* leaf) {
        if (leaf == start_) return StartCmd{};
        if (leaf == stop_) return StopCmd{};
        if (leaf == run_) return RunCmd{};
        if (leaf == status_) return StatusCmd{};
        if (leaf == version_) return VersionCmd{};
        if (leaf == daemon_) return DaemonCmd{};
        if (leaf == place_) {
            TicketPlaceArgs a;
            a.exchange = place_exchange_.value;
            a.symbol = place_symbol_.value;
            a.target_position = *parse_f64(place_target_.value);
            if (place_strategy_.opt->count()) a.strategy = place_strategy_.value;
            if (auto v = i64(place_tc_)) a.time_constraint_ms = *v;
            return TicketCmd{a};
        }
        if (leaf == query_) {
            TicketQueryArgs a;
            a.status = q_status_.get();
            a.symbol = q_symbol_.get();
            a.from_ms = i64(q_from_);
            a.to_ms = i64(q_to_);
            a.ticket_id = q_ticket_.get();
            a.history = q_history_->count() > 0;
            return TicketCmd{a};
        }
        if (leaf == cancel_) {
            TicketCancelArgs a;
            a.ticket_id = c_ticket_.get();
            a.symbol = c_symbol_.get();
            a.all = c_all_->count() > 0;
            return TicketCmd{a};
        }
        if (leaf == tca_) {
            TcaArgs a;
            a.ticket_id = t_ticket_.get();
            a.symbol = t_symbol_.get();
            a.from_ms = i64(t_from_);
            a.to_ms = i64(t_to_);
            if (auto v = i64(t_limit_)) a.limit = *v;
            a.history = t_history_->count() > 0;
            return a;
        }
        if (leaf == orderly_) {
            RegisterOrderly a;
            a.broker_id = o_broker_.value;
            a.secret_key = o_secret_.get();
            if (o_chain_.opt->count()) a.chain_id = parse_u64(o_chain_.value);
            if (o_scope_.opt->count()) a.scope = o_scope_.value;
            if (o_days_.opt->count()) a.expiration_days = *parse_u64(o_days_.value);
            a.testnet = o_testnet_->count() > 0;
            return a;
        }
        if (leaf == creds_) {
            SetCredentials a;
            a.exchange = s_exchange_.value;
            a.api_key = s_key_.get();
            a.api_secret = s_secret_.get();
            a.api_passphrase = s_pass_.get();
            a.testnet = s_testnet_->count() > 0;
            a.private_key = s_pk_.get();
            a.wallet_address = s_wallet_.get();
            a.kucoin_key_version = s_kucoin_.get();
            return a;
        }
        if (leaf == check_creds_) return CheckCmd{CheckCredentials{}};
        if (leaf == check_pos_) return CheckCmd{CheckPosition{}};
        if (leaf == check_orders_) return CheckCmd{CheckOpenOrders{}};
        if (leaf == check_instr_) return CheckCmd{CheckInstrument{i_symbol_}};
        if (leaf == exec_start_) return Executor{Executor::Action::Start, e_start_.value};
        return Executor{Executor::Action::Stop, e_stop_.value};
    }

    CLI::App app_;
    CLI::App *start_, *stop_, *run_, *status_, *ticket_, *place_, *query_, *cancel_, *tca_, *orderly_, *creds_,
        *version_, *check_, *check_creds_, *check_pos_, *check_orders_, *check_instr_, *executor_, *exec_start_,
        *exec_stop_, *daemon_;
    Text place_exchange_, place_symbol_, place_target_, place_strategy_, place_tc_;
    Text q_status_, q_symbol_, q_from_, q_to_, q_ticket_;
    CLI::Option* q_history_;
    Text c_ticket_, c_symbol_;
    CLI::Option* c_all_;
    Text t_ticket_, t_symbol_, t_from_, t_to_, t_limit_;
    CLI::Option* t_history_;
    Text o_broker_, o_secret_, o_chain_, o_scope_, o_days_;
    CLI::Option* o_testnet_;
    Text s_exchange_, s_key_, s_secret_, s_pass_, s_pk_, s_wallet_, s_kucoin_;
    CLI::Option* s_testnet_;
    std::string i_symbol_;
    Text e_start_, e_stop_;
    std::map<CLI::App*, std::vector<std::string>> help_words_;
};

}  // namespace

std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Grammar g;
    return g.parse(args, out, err);
}

}  // namespace corvanite::pub_cli
