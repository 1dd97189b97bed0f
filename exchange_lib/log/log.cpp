#include "exchange_lib/log/log.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace corvanite::log {
namespace {

struct Directive {
    std::string target;
    Level level;
};

struct State {
    std::mutex mu;
    Level default_level = Level::Info;
    std::vector<Directive> directives;
    std::vector<Captured>* capture = nullptr;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

std::string Value::text() const {
    switch (kind_) {
        case Kind::I64: return fmt::format("{}", i_);
        case Kind::U64: return fmt::format("{}", u_);
        case Kind::F64: return fmt::format("{}", f_);
        case Kind::Bool: return b_ ? "true" : "false";
        case Kind::Str: return std::string(s_);
    }
    return {};
}

bool enabled(std::string_view target, Level level) {
    auto& s = state();
    std::lock_guard lk(s.mu);
    Level min = s.default_level;
    std::size_t best = 0;
    for (const auto& d : s.directives) {
        if (target.starts_with(d.target) && d.target.size() >= best) {
            best = d.target.size();
            min = d.level;
        }
    }
    return level >= min || s.capture != nullptr;
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
    static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    std::string line = fmt::format("{} {}: {}", names[static_cast<int>(level)], target, message);
    Captured c{level, std::string(target), std::string(message), {}};
    for (const auto& f : fields) {
        auto t = f.value.text();
        line += fmt::format(" {}={}", f.key, t);
        c.fields.emplace_back(std::string(f.key), std::move(t));
    }
    auto& s = state();
    std::lock_guard lk(s.mu);
    if (s.capture) s.capture->push_back(std::move(c));
    std::fprintf(stderr, "%s\n", line.c_str());
}

void init(std::initializer_list<std::string_view>) {}
void add_directive(std::string_view) {}
void reset_filter() {}

std::string Captured::field(std::string_view key) const {
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return {};
}

namespace {
std::vector<Captured> g_captured;
}

Capture::Capture() {
    std::lock_guard lk(state().mu);
    g_captured.clear();
    state().capture = &g_captured;
}
Capture::~Capture() {
    std::lock_guard lk(state().mu);
    state().capture = nullptr;
}
std::vector<Captured> Capture::events() const {
    std::lock_guard lk(state().mu);
    return g_captured;
}
std::vector<Captured> Capture::find(std::string_view message) const {
    std::vector<Captured> out;
    for (auto& e : events())
        if (e.message == message) out.push_back(e);
    return out;
}
void Capture::clear() {
    std::lock_guard lk(state().mu);
    g_captured.clear();
}

}  // namespace corvanite::log
