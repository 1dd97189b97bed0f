#include "executor/daemon/protocol.hpp"

#include <boost/json.hpp>

#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/utils/unicode.hpp"

namespace corvanite::daemon::rpc_server {

namespace json = boost::json;

namespace {

std::string at_end(std::string_view text) { return " at line 1 column " + std::to_string(text.size()); }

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

}  // namespace

tl::expected<Req, std::string> read_request(std::string_view raw) {
    const std::string_view text = utils::trim_space_end(utils::trim_space_start(raw));
    if (text.empty()) return tl::unexpected(std::string("EOF while parsing a value at line 1 column 0"));
    auto parsed = json_text::parse_strict(text);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    json::value& v = *parsed;
    Req req;
    if (auto* obj = v.if_object()) {
        const json::value* method = obj->if_contains("method");
        const json::value* id = obj->if_contains("id");
        if (method == nullptr) return tl::unexpected("missing field `method`" + at_end(text));
        if (id == nullptr) return tl::unexpected("missing field `id`" + at_end(text));
        if (!method->is_string()) {
            return tl::unexpected("invalid type: " + std::string(kind_name(*method)) + ", expected a string for `method`" +
                                  at_end(text));
        }
        req.method = std::string(method->get_string());
        if (const json::value* params = obj->if_contains("params")) req.params = *params;
        req.id = *id;
        return req;
    }
    if (auto* arr = v.if_array()) {
        if (arr->size() != 3) {
            return tl::unexpected("invalid length " + std::to_string(arr->size()) + ", expected struct Req with 3 elements" +
                                  at_end(text));
        }
        if (!(*arr)[0].is_string()) {
            return tl::unexpected("invalid type: " + std::string(kind_name((*arr)[0])) +
                                  ", expected a string for `method`" + at_end(text));
        }
        req.method = std::string((*arr)[0].get_string());
        req.params = (*arr)[1];
        req.id = (*arr)[2];
        return req;
    }
    return tl::unexpected("invalid type: " + std::string(kind_name(v)) + ", expected struct Req" + at_end(text));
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

Reply parse_error_reply(std::string_view description) {
    return error_reply_owned(nullptr, kParseError, "parse error: " + std::string(description));
}

}  // namespace corvanite::daemon::rpc_server
