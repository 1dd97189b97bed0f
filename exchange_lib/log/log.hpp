#pragma once
// Structured logging: events with a target, a level, a short message and key-value fields.
// A disabled level costs one relaxed atomic load and a compare (inline, below) for levels
// that no directive enables, and a short directive scan otherwise; fields are formatted
// only when the event is written. For a field whose text is costly to make, pass
// `log::lazy([&] { return debug_text(x); })`: it is called only when the event is written.
//
// Line layout (UTC, RFC 3339 with microseconds):
//   2024-05-01T12:34:56.123456Z  WARN corvanite::ws_stream: connection failed, wait 1s to retry e="timed out"
// Strings that are empty or hold blanks, control characters or quotes are quoted.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanite::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// Text of a level as a log line shows it ("TRACE" … "ERROR").
std::string_view level_name(Level level);

// A field text made only when the event is written; refers to the callable, so it must not
// outlive the call it is passed to (a temporary lambda in the call is fine).
class Lazy {
public:
    using Fn = std::string (*)(const void*);
    Lazy(const void* ctx, Fn fn) : ctx_(ctx), fn_(fn) {}
    std::string operator()() const { return fn_(ctx_); }

private:
    const void* ctx_;
    Fn fn_;
};

template <class F>
Lazy lazy(const F& f) {
    return Lazy(&f, [](const void* c) { return std::string((*static_cast<const F*>(c))()); });
}

// One field value; holds views, so it must not outlive the call it is passed to.
class Value {
public:
    enum class Kind : std::uint8_t { I64, U64, F64, Bool, Str, Lazy };
    Value(int v) : kind_(Kind::I64), i_(v) {}
    Value(long v) : kind_(Kind::I64), i_(v) {}
    Value(long long v) : kind_(Kind::I64), i_(v) {}
    Value(unsigned v) : kind_(Kind::U64), u_(v) {}
    Value(unsigned long v) : kind_(Kind::U64), u_(v) {}
    Value(unsigned long long v) : kind_(Kind::U64), u_(v) {}
    Value(double v) : kind_(Kind::F64), f_(v) {}
    Value(bool v) : kind_(Kind::Bool), b_(v) {}
    Value(const char* v) : kind_(Kind::Str), s_(v ? std::string_view(v) : std::string_view()) {}
    Value(std::string_view v) : kind_(Kind::Str), s_(v) {}
    Value(const std::string& v) : kind_(Kind::Str), s_(v) {}
    Value(Lazy v) : kind_(Kind::Lazy), l_(v) {}

    Kind kind() const { return kind_; }
    std::int64_t as_i64() const { return i_; }
    std::uint64_t as_u64() const { return u_; }
    double as_f64() const { return f_; }
    bool as_bool() const { return b_; }
    std::string_view as_str() const { return s_; }
    // Text of the value, unquoted: integers in decimal, floats in the diagnostic form
    // (1.0, 0.25, 9e-5), true/false, strings as they are, a lazy value's result.
    std::string text() const;

private:
    Kind kind_;
    union {
        std::int64_t i_;
        std::uint64_t u_;
        double f_;
        bool b_;
        Lazy l_;
    };
    std::string_view s_;
};

struct Field {
    std::string_view key;
    Value value;
};

using Fields = std::initializer_list<Field>;

namespace detail {
// The lowest level that the default or any directive lets through (5 when all are off).
extern std::atomic<std::uint8_t> min_level;
}  // namespace detail

// True when an event of this level and target would be written.
bool enabled(std::string_view target, Level level);

// Writes the event unconditionally (callers check `enabled` first; the helpers below do).
void write(Level level, std::string_view target, std::string_view message, Fields fields);

inline void event(Level level, std::string_view target, std::string_view message, Fields fields = {}) {
    if (static_cast<std::uint8_t>(level) < detail::min_level.load(std::memory_order_relaxed)) return;
    if (enabled(target, level)) write(level, target, message, fields);
}
inline void trace(std::string_view t, std::string_view m, Fields f = {}) { event(Level::Trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, Fields f = {}) { event(Level::Debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, Fields f = {}) { event(Level::Info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, Fields f = {}) { event(Level::Warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, Fields f = {}) { event(Level::Error, t, m, f); }

// Filter: directives "target=level" (comma separated; a bare level sets the default, a bare
// target enables every level for it, "off" disables). A directive's target matches the
// target equal to it and every target below it at a "::" boundary ("corvanite" matches
// "corvanite::ws_stream", not "corvanite_x"); the longest matching target wins. Levels are
// trace, debug, info, warn (or warning), error, off, in any case.
//
// `init` starts from the default (INFO for every target), reads CORVANITE_LOG, then adds the
// given directives after it. The environment wins: an added directive whose target the
// environment names is dropped ("corvanite=warn" there stays WARN), and elsewhere it only
// makes its targets more verbose than the environment would (CORVANITE_LOG=debug keeps
// DEBUG under "executor=info"; CORVANITE_LOG=error still shows its INFO). Invalid directives
// are skipped with a WARN line.
void init(std::initializer_list<std::string_view> extra_directives = {});
// Adds one directive (replacing one with the same target); false when it does not parse.
bool add_directive(std::string_view directive);
void reset_filter();  // back to the default (INFO for every target)

// Where lines go: a file descriptor, standard error (2) by default. The daemon redirects its
// standard error to its log file instead of calling this.
void set_output_fd(int fd);
// Colour of the level: Auto is on when the output is a terminal and NO_COLOR is unset or
// empty (read when the output is chosen).
enum class Color : std::uint8_t { Auto, Always, Never };
void set_color(Color color);

// An event as written, with its fields already turned into text (`Value::text`).
struct Captured {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string field(std::string_view key) const;  // "" when absent
    bool has_field(std::string_view key) const;
};

// While alive, every event that passes the filter is also recorded here (tests look at what
// was logged; add a directive to see DEBUG or TRACE). Several may be alive at once.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<Captured> events() const;
    // Events with this message (and, when given, this level).
    std::vector<Captured> find(std::string_view message) const;
    std::vector<Captured> find(std::string_view message, Level level) const;
    std::size_t count(std::string_view message) const { return find(message).size(); }
    std::size_t count(std::string_view message, Level level) const { return find(message, level).size(); }
    // Events of this level or above.
    std::vector<Captured> at_least(Level level) const;
    void clear();

    struct Impl;

private:
    Impl* impl_;
};

}  // namespace corvanite::log
