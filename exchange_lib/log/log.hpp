#pragma once
// Structured logging: events with a target, a level, a short message and key-value fields.
// A disabled level costs one check; fields are formatted only when the event is written.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanite::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// One field value; holds views, so it must not outlive the call it is passed to.
class Value {
public:
    enum class Kind : std::uint8_t { I64, U64, F64, Bool, Str };
    Value(int v) : kind_(Kind::I64), i_(v) {}
    Value(long v) : kind_(Kind::I64), i_(v) {}
    Value(long long v) : kind_(Kind::I64), i_(v) {}
    Value(unsigned v) : kind_(Kind::U64), u_(v) {}
    Value(unsigned long v) : kind_(Kind::U64), u_(v) {}
    Value(unsigned long long v) : kind_(Kind::U64), u_(v) {}
    Value(double v) : kind_(Kind::F64), f_(v) {}
    Value(bool v) : kind_(Kind::Bool), b_(v) {}
    Value(const char* v) : kind_(Kind::Str), s_(v) {}
    Value(std::string_view v) : kind_(Kind::Str), s_(v) {}
    Value(const std::string& v) : kind_(Kind::Str), s_(v) {}

    Kind kind() const { return kind_; }
    std::int64_t as_i64() const { return i_; }
    std::uint64_t as_u64() const { return u_; }
    double as_f64() const { return f_; }
    bool as_bool() const { return b_; }
    std::string_view as_str() const { return s_; }
    // Text of the value as a log line shows it.
    std::string text() const;

private:
    Kind kind_;
    union {
        std::int64_t i_;
        std::uint64_t u_;
        double f_;
        bool b_;
    };
    std::string_view s_;
};

struct Field {
    std::string_view key;
    Value value;
};

using Fields = std::initializer_list<Field>;

// True when an event of this level and target would be written.
bool enabled(std::string_view target, Level level);

// Writes the event unconditionally (callers check `enabled` first; the helpers below do).
void write(Level level, std::string_view target, std::string_view message, Fields fields);

inline void event(Level level, std::string_view target, std::string_view message, Fields fields = {}) {
    if (enabled(target, level)) write(level, target, message, fields);
}
inline void trace(std::string_view t, std::string_view m, Fields f = {}) { event(Level::Trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, Fields f = {}) { event(Level::Debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, Fields f = {}) { event(Level::Info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, Fields f = {}) { event(Level::Warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, Fields f = {}) { event(Level::Error, t, m, f); }

// Filter: directives "target=level" (comma separated; a bare level sets the default),
// a target matching every target that starts with it, the longest match winning.
// `init` reads CORVANITE_LOG and adds the given directives after it.
void init(std::initializer_list<std::string_view> extra_directives = {});
void add_directive(std::string_view directive);
void reset_filter();  // back to the default (INFO for every target)

// An event as written, with its fields already turned into text.
struct Captured {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string field(std::string_view key) const;  // "" when absent
};

// While alive, every written event is also recorded here (tests look at what was logged).
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<Captured> events() const;
    // Events with this message (and, when given, this level).
    std::vector<Captured> find(std::string_view message) const;
    std::size_t count(std::string_view message) const { return find(message).size(); }
    void clear();
};

}  // namespace corvanite::log
