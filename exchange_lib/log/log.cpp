#include "exchange_lib/log/log.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <unistd.h>

#include "exchange_lib/json_text/json_text.hpp"

// Lines are built by hand into a per-thread buffer and handed to the kernel with one write(2):
// no sink mutex, no second formatting layer, and a line is never split between threads
// (O_APPEND log files keep each write whole). A formatter library would add a copy and a lock
// for a layout this small.

namespace corvanite::log {
namespace {

constexpr std::uint8_t kOff = 5;

struct Directive {
    std::string target;
    std::uint8_t level;
};

// An immutable filter; readers load the current one without a lock. Replaced ones are kept
// (filters change only at start and in tests), so a reader never sees a freed filter.
struct Filter {
    std::uint8_t default_level = static_cast<std::uint8_t>(Level::Info);
    std::vector<Directive> directives;  // longest target first
};

constinit const Filter kDefaultFilter{};
constinit std::atomic<const Filter*> g_filter{&kDefaultFilter};

std::mutex& filter_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::unique_ptr<Filter>>& retired_filters() {
    static auto* v = new std::vector<std::unique_ptr<Filter>>();  // never destroyed: see Filter
    return *v;
}

std::uint8_t lowest_level(const Filter& f) {
    std::uint8_t m = f.default_level;
    for (const auto& d : f.directives) m = std::min(m, d.level);
    return m;
}

// Publishes a new filter; caller holds filter_mutex.
void publish(Filter f) {
    std::stable_sort(f.directives.begin(), f.directives.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    auto owned = std::make_unique<Filter>(std::move(f));
    detail::min_level.store(lowest_level(*owned), std::memory_order_relaxed);
    g_filter.store(owned.get(), std::memory_order_release);
    retired_filters().push_back(std::move(owned));
}

bool target_matches(std::string_view target, std::string_view prefix) {
    if (!target.starts_with(prefix)) return false;
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool parse_level(std::string_view s, std::uint8_t& out) {
    std::string l(s);
    for (auto& c : l) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    static constexpr std::pair<std::string_view, std::uint8_t> names[] = {
        {"trace", 0}, {"debug", 1}, {"info", 2}, {"warn", 3}, {"warning", 3}, {"error", 4}, {"off", kOff}};
    for (const auto& [name, level] : names)
        if (l == name) {
            out = level;
            return true;
        }
    return false;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c == ' ' || c == '\t' || c == '=' || c == ',' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// One directive: "level", "target" or "target=level". An empty target means the default.
bool parse_directive(std::string_view text, Directive& out) {
    text = trim(text);
    if (text.empty()) return false;
    auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        if (parse_level(text, out.level)) {
            out.target.clear();
            return true;
        }
        if (!valid_target(text)) return false;
        out.target = std::string(text);
        out.level = static_cast<std::uint8_t>(Level::Trace);
        return true;
    }
    auto target = trim(text.substr(0, eq));
    if (!valid_target(target) || !parse_level(trim(text.substr(eq + 1)), out.level)) return false;
    out.target = std::string(target);
    return true;
}

enum class Merge { Replace, MoreVerbose };

void apply(Filter& f, const Directive& d, Merge merge) {
    if (d.target.empty()) {
        f.default_level = merge == Merge::Replace ? d.level : std::min(f.default_level, d.level);
        return;
    }
    for (auto& e : f.directives)
        if (e.target == d.target) {
            e.level = merge == Merge::Replace ? d.level : std::min(e.level, d.level);
            return;
        }
    f.directives.push_back(d);
}

// ---- output ----

std::atomic<int> g_fd{2};
std::atomic<std::uint8_t> g_color_mode{static_cast<std::uint8_t>(Color::Auto)};
std::atomic<int> g_color_on{-1};  // -1: not decided yet for the current output

bool decide_color(int fd) {
    auto mode = static_cast<Color>(g_color_mode.load(std::memory_order_relaxed));
    if (mode != Color::Auto) return mode == Color::Always;
    const char* nc = std::getenv("NO_COLOR");
    if (nc && *nc) return false;
    return ::isatty(fd) == 1;
}

bool color_on(int fd) {
    int c = g_color_on.load(std::memory_order_relaxed);
    if (c < 0) {
        c = decide_color(fd) ? 1 : 0;
        g_color_on.store(c, std::memory_order_relaxed);
    }
    return c == 1;
}

void write_all(int fd, const std::string& s) {
    const char* p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report a failing log output
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void append_2(std::string& out, unsigned v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

// RFC 3339 UTC with microseconds: 2024-05-01T12:34:56.123456Z
void append_time(std::string& out) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    long long secs = ts.tv_sec;
    long long days = secs / 86400;
    long long rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;

    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, y);
    for (auto len = r.ptr - buf; len < 4; ++len) out += '0';
    out.append(buf, r.ptr);
    out += '-';
    append_2(out, m);
    out += '-';
    append_2(out, d);
    out += 'T';
    append_2(out, static_cast<unsigned>(rem / 3600));
    out += ':';
    append_2(out, static_cast<unsigned>(rem / 60 % 60));
    out += ':';
    append_2(out, static_cast<unsigned>(rem % 60));
    out += '.';
    auto us = static_cast<unsigned>(ts.tv_nsec / 1000);
    char frac[6];
    for (int i = 5; i >= 0; --i) {
        frac[i] = static_cast<char>('0' + us % 10);
        us /= 10;
    }
    out.append(frac, 6);
    out += 'Z';
}

constexpr std::string_view kPadded[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
constexpr std::string_view kColor[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};

void append_escaped_char(std::string& out, unsigned char c) {
    switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            char x[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            out.append(x, 4);
        }
    }
}

// Message text: control characters escaped so that one event stays one line.
void append_message(std::string& out, std::string_view m) {
    for (char ch : m) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f)
            append_escaped_char(out, c);
        else
            out += ch;
    }
}

bool needs_quotes(std::string_view s) {
    if (s.empty()) return true;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f || c == '"') return true;
    }
    return false;
}

void append_field_text(std::string& out, std::string_view s) {
    if (!needs_quotes(s)) {
        out += s;
        return;
    }
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\')
            append_escaped_char(out, c);
        else
            out += ch;
    }
    out += '"';
}

void append_value(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::I64: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_i64());
            out.append(buf, r.ptr);
            break;
        }
        case Value::Kind::U64: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.as_u64());
            out.append(buf, r.ptr);
            break;
        }
        case Value::Kind::F64: json_text::append_debug_float(out, v.as_f64()); break;
        case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
        case Value::Kind::Str: append_field_text(out, v.as_str()); break;
        case Value::Kind::Lazy: append_field_text(out, v.text()); break;
    }
}

// ---- capture ----

std::mutex& capture_mutex() {
    static std::mutex m;
    return m;
}
std::vector<Capture::Impl*>& captures() {
    static auto* v = new std::vector<Capture::Impl*>();
    return *v;
}
std::atomic<int> g_capture_count{0};

}  // namespace

struct Capture::Impl {
    std::vector<Captured> events;
};

namespace detail {
std::atomic<std::uint8_t> min_level{static_cast<std::uint8_t>(Level::Info)};
}  // namespace detail

std::string_view level_name(Level level) {
    static constexpr std::string_view names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    auto i = static_cast<std::size_t>(level);
    return i < 5 ? names[i] : std::string_view("?");
}

std::string Value::text() const {
    switch (kind_) {
        case Kind::Str: return std::string(s_);
        case Kind::Lazy: return l_();
        default: {
            std::string s;
            append_value(s, *this);
            return s;
        }
    }
}

bool enabled(std::string_view target, Level level) {
    auto l = static_cast<std::uint8_t>(level);
    if (l < detail::min_level.load(std::memory_order_relaxed)) return false;
    const Filter* f = g_filter.load(std::memory_order_acquire);
    for (const auto& d : f->directives)
        if (target_matches(target, d.target)) return l >= d.level;
    return l >= f->default_level;
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
    auto li = static_cast<std::size_t>(level);
    if (li > 4) return;
    // A lazy field that logs itself writes into its own buffer, not the one being built.
    thread_local std::string buffer;
    thread_local int depth = 0;
    std::string nested;
    std::string& line = depth == 0 ? buffer : nested;
    struct Depth {
        int& d;
        explicit Depth(int& x) : d(x) { ++d; }
        ~Depth() { --d; }
    } guard(depth);
    line.clear();
    const int fd = g_fd.load(std::memory_order_relaxed);

    append_time(line);
    line += ' ';
    if (color_on(fd)) {
        line += kColor[li];
        line += kPadded[li];
        line += "\x1b[0m";
    } else {
        line += kPadded[li];
    }
    line += ' ';
    line += target;
    line += ": ";
    append_message(line, message);

    const bool capturing = g_capture_count.load(std::memory_order_acquire) > 0;
    Captured c;
    if (capturing) {
        c.level = level;
        c.target = std::string(target);
        c.message = std::string(message);
        c.fields.reserve(fields.size());
    }
    for (const auto& f : fields) {
        line += ' ';
        line += f.key;
        line += '=';
        if (capturing) {
            // One evaluation of the value serves both the line and the record.
            std::string t = f.value.text();
            if (f.value.kind() == Value::Kind::Str || f.value.kind() == Value::Kind::Lazy)
                append_field_text(line, t);
            else
                line += t;
            c.fields.emplace_back(std::string(f.key), std::move(t));
        } else {
            append_value(line, f.value);
        }
    }
    line += '\n';

    if (capturing) {
        std::lock_guard lk(capture_mutex());
        for (auto* cap : captures()) cap->events.push_back(c);
    }
    write_all(fd, line);
    if (line.capacity() > (1u << 16)) std::string().swap(line);  // one huge frame dump is not kept per thread
}

void init(std::initializer_list<std::string_view> extra_directives) {
    Filter f;
    std::vector<std::string> invalid;
    if (const char* env = std::getenv("CORVANITE_LOG")) {
        std::string_view rest(env);
        while (!rest.empty()) {
            auto comma = rest.find(',');
            auto item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (trim(item).empty()) continue;
            Directive d;
            if (parse_directive(item, d))
                apply(f, d, Merge::Replace);
            else
                invalid.emplace_back(trim(item));
        }
    }
    // The user's filter wins: a fixed directive never overrides a directive the user gave for
    // its target, and never hides what the user's filter shows there (CORVANITE_LOG=debug
    // keeps DEBUG from every target); it only raises a quieter default to its level.
    Filter user = f;
    std::stable_sort(user.directives.begin(), user.directives.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    for (auto item : extra_directives) {
        Directive d;
        if (!parse_directive(item, d)) {
            invalid.emplace_back(trim(item));
            continue;
        }
        if (d.target.empty()) {
            apply(f, d, Merge::MoreVerbose);
            continue;
        }
        bool named = false;
        std::uint8_t shown = user.default_level;
        for (const auto& u : user.directives) {  // longest first: the first match is the user's level
            if (u.target == d.target) named = true;
            if (target_matches(d.target, u.target)) {
                shown = u.level;
                break;
            }
        }
        if (named) continue;
        d.level = std::min(d.level, shown);
        apply(f, d, Merge::MoreVerbose);
    }
    {
        std::lock_guard lk(filter_mutex());
        publish(std::move(f));
    }
    for (const auto& d : invalid)
        warn("corvanite::log", "ignoring invalid log directive", {{"directive", d}});
}

bool add_directive(std::string_view directive) {
    Directive d;
    if (!parse_directive(directive, d)) return false;
    std::lock_guard lk(filter_mutex());
    Filter f = *g_filter.load(std::memory_order_acquire);
    apply(f, d, Merge::Replace);
    publish(std::move(f));
    return true;
}

void reset_filter() {
    std::lock_guard lk(filter_mutex());
    publish(Filter{});
}

void set_output_fd(int fd) {
    g_fd.store(fd, std::memory_order_relaxed);
    g_color_on.store(-1, std::memory_order_relaxed);
}

void set_color(Color color) {
    g_color_mode.store(static_cast<std::uint8_t>(color), std::memory_order_relaxed);
    g_color_on.store(-1, std::memory_order_relaxed);
}

std::string Captured::field(std::string_view key) const {
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return {};
}

bool Captured::has_field(std::string_view key) const {
    for (const auto& kv : fields)
        if (kv.first == key) return true;
    return false;
}

Capture::Capture() : impl_(new Impl) {
    std::lock_guard lk(capture_mutex());
    captures().push_back(impl_);
    g_capture_count.fetch_add(1, std::memory_order_release);
}

Capture::~Capture() {
    {
        std::lock_guard lk(capture_mutex());
        auto& v = captures();
        v.erase(std::remove(v.begin(), v.end(), impl_), v.end());
        g_capture_count.fetch_sub(1, std::memory_order_release);
    }
    delete impl_;
}

std::vector<Captured> Capture::events() const {
    std::lock_guard lk(capture_mutex());
    return impl_->events;
}

std::vector<Captured> Capture::find(std::string_view message) const {
    std::vector<Captured> out;
    std::lock_guard lk(capture_mutex());
    for (const auto& e : impl_->events)
        if (e.message == message) out.push_back(e);
    return out;
}

std::vector<Captured> Capture::find(std::string_view message, Level level) const {
    std::vector<Captured> out;
    std::lock_guard lk(capture_mutex());
    for (const auto& e : impl_->events)
        if (e.message == message && e.level == level) out.push_back(e);
    return out;
}

std::vector<Captured> Capture::at_least(Level level) const {
    std::vector<Captured> out;
    std::lock_guard lk(capture_mutex());
    for (const auto& e : impl_->events)
        if (e.level >= level) out.push_back(e);
    return out;
}

void Capture::clear() {
    std::lock_guard lk(capture_mutex());
    impl_->events.clear();
}

}  // namespace corvanite::log
