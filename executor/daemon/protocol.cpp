#include "executor/daemon/protocol.hpp"

#include <boost/json.hpp>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/utils/unicode.hpp"

namespace corvanite::daemon::rpc_server {

namespace json = boost::json;

namespace {

std::string_view kind_name(const json::value& v) {
    switch (v.kind()) {
        case json::kind::null: return "null";
        case json::kind::bool_: return "boolean";
        case json::kind::int64:
        case json::kind::uint64:
        case json::kind::double_: return "number";
        case json::kind::string: return "string";
        case json::kind::array: return "sequence";
        case json::kind::object: return "map";
    }
    return "value";
}

// Raw text of values in a line that is already known to be valid JSON.
std::size_t skip_ws(std::string_view t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
}

std::size_t skip_string(std::string_view t, std::size_t i) {  // at the opening quote
    for (++i; i < t.size() && t[i] != '"'; ++i)
        if (t[i] == '\\') ++i;
    return i + 1;
}

std::size_t skip_value(std::string_view t, std::size_t i) {
    if (i >= t.size()) return i;
    if (t[i] == '"') return skip_string(t, i);
    if (t[i] == '{' || t[i] == '[') {
        int depth = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') {
                i = skip_string(t, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return i;
    }
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
           t[i] != '\n' && t[i] != '\r')
        ++i;
    return i;
}

bool key_is(std::string_view token, std::string_view key) {  // token with its quotes
    const std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return inner == key;
    auto decoded = json_text::parse(token);
    return decoded && decoded->is_string() && decoded->get_string() == key;
}

// The raw text of the top-level object's member `key`, or of the array's element `index`.
std::optional<std::string_view> raw_member(std::string_view t, std::string_view key) {
    std::size_t i = skip_ws(t, 0);
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    i = skip_ws(t, i + 1);
    while (i < t.size() && t[i] == '"') {
        const std::size_t k = i;
        i = skip_string(t, i);
        const bool wanted = key_is(t.substr(k, i - k), key);
        i = skip_ws(t, skip_ws(t, i) + 1);  // past the colon
        const std::size_t v = i;
        i = skip_value(t, i);
        if (wanted) return t.substr(v, i - v);
        i = skip_ws(t, i);
        if (i < t.size() && t[i] == ',') i = skip_ws(t, i + 1);
    }
    return std::nullopt;
}

std::optional<std::string_view> raw_element(std::string_view t, std::size_t index) {
    std::size_t i = skip_ws(t, 0);
    if (i >= t.size() || t[i] != '[') return std::nullopt;
    i = skip_ws(t, i + 1);
    for (std::size_t n = 0; i < t.size() && t[i] != ']'; ++n) {
        const std::size_t v = i;
        i = skip_value(t, i);
        if (n == index) return t.substr(v, i - v);
        i = skip_ws(t, i);
        if (i < t.size() && t[i] == ',') i = skip_ws(t, i + 1);
    }
    return std::nullopt;
}

// A number id that the parsed value would not print as written (beyond 64 bits, or a
// fraction) is echoed from its text.
std::optional<std::string> id_text(const json::value& id, std::optional<std::string_view> raw) {
    if (!id.is_double() || !raw || raw->empty()) return std::nullopt;
    for (const char c : *raw)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
    return std::string(*raw);
}

RequestError invalid(std::string description, json::value id = nullptr, std::optional<std::string> text = {}) {
    return RequestError{kInvalidRequest, std::move(description), std::move(id), std::move(text)};
}

}  // namespace

tl::expected<Req, RequestError> read_request(std::string_view raw) {
    const std::string_view text = utils::trim_space_end(utils::trim_space_start(raw));
    if (text.empty()) return tl::unexpected(RequestError{kParseError, "EOF while parsing a value at line 1 column 0", {}, {}});
    auto parsed = json_text::parse_strict(text);
    if (!parsed) return tl::unexpected(RequestError{kParseError, std::move(parsed.error()), {}, {}});
    json::value& v = *parsed;
    Req req;
    if (auto* obj = v.if_object()) {
        const json::value* method = obj->if_contains("method");
        if (const json::value* id = obj->if_contains("id")) {
            req.id = *id;
            req.id_text = id_text(*id, raw_member(text, "id"));
        } else {
            req.notification = true;
        }
        if (method == nullptr) return tl::unexpected(invalid("missing field `method`", req.id, req.id_text));
        if (!method->is_string()) {
            return tl::unexpected(invalid(
                "invalid type: " + std::string(kind_name(*method)) + ", expected a string for `method`", req.id,
                req.id_text));
        }
        req.method = std::string(method->get_string());
        if (const json::value* params = obj->if_contains("params")) {
            req.params = *params;
            req.params_given = true;
        }
        return req;
    }
    if (auto* arr = v.if_array()) {
        // A batch: the ids inside it belong to its requests, none of them to the answer.
        if (!arr->empty() && (*arr)[0].is_object())
            return tl::unexpected(invalid("a batch is not served: send one request object per line"));
        if (arr->size() != 3) {
            return tl::unexpected(
                invalid("invalid length " + std::to_string(arr->size()) + ", expected [method, params, id]"));
        }
        req.id = (*arr)[2];
        req.id_text = id_text(req.id, raw_element(text, 2));
        if (!(*arr)[0].is_string()) {
            return tl::unexpected(invalid(
                "invalid type: " + std::string(kind_name((*arr)[0])) + ", expected a string for `method`", req.id,
                req.id_text));
        }
        req.method = std::string((*arr)[0].get_string());
        req.params = (*arr)[1];
        req.params_given = true;
        return req;
    }
    return tl::unexpected(invalid("invalid type: " + std::string(kind_name(v)) + ", expected an object"));
}

void write_response(const Reply& reply, std::string& out) {
    out += R"({"jsonrpc":"2.0",)";
    if (reply.is_error()) {
        out += R"("error":{"code":)";
        out += std::to_string(reply.error().code);
        out += R"(,"message":)";
        json_text::append_string(out, reply.error().message);
        out += "}";
    } else {
        out += R"("result":)";
        json_text::append_compact(out, reply.result());
    }
    out += R"(,"id":)";
    if (reply.id_text)
        out += *reply.id_text;
    else
        json_text::append_compact(out, reply.id);
    out += "}";
}

Reply ok_reply(json::value id, json::value result) { return Reply{std::move(result), std::move(id)}; }

Reply error_reply(json::value id, std::int64_t code, std::string_view message) {
    return Reply{RpcError{code, std::string(message)}, std::move(id)};
}

Reply error_reply_owned(json::value id, std::int64_t code, std::string message) {
    return Reply{RpcError{code, std::move(message)}, std::move(id)};
}

Reply request_error_reply(const RequestError& error) {
    const std::string_view prefix = error.code == kParseError ? "parse error: " : "invalid request: ";
    Reply reply = error_reply_owned(error.id, error.code, std::string(prefix) + error.description);
    reply.id_text = error.id_text;
    return reply;
}

}  // namespace corvanite::daemon::rpc_server
