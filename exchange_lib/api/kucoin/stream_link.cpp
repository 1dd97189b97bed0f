#include "exchange_lib/api/kucoin/stream_link.hpp"

#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/json_read.hpp"
#include "exchange_lib/json_text/json_text.hpp"
#include "exchange_lib/runtime/clock.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::ws_stream::kucoin {

namespace asio = boost::asio;
namespace jr = api::json_read;
using corvanite::kucoin::KucoinBulletToken;
using corvanite::kucoin::KucoinClient;

namespace {

void id_member(std::string& out, std::uint64_t id) {
    out.append(R"({"id":")").append(std::to_string(id)).push_back('"');
}

bool is_welcome(std::string_view text) {
    auto v = json_text::parse(text);
    if (!v) return false;
    const boost::json::object* o = v->if_object();
    return o != nullptr && jr::text_field(*o, "type") == std::optional<std::string_view>("welcome");
}

asio::awaitable<primitives::ApiResult<KucoinBulletToken>> fetch_token(const KucoinClient& client, bool private_token) {
    if (private_token) co_return co_await client.bullet_private();
    co_return co_await client.bullet_public();
}

}  // namespace

std::string ping_frame(std::uint64_t id) {
    std::string out;
    id_member(out, id);
    out.append(R"(,"type":"ping"})");
    return out;
}

std::string subscribe_frame(std::uint64_t id, std::string_view topic, bool private_channel) {
    std::string out;
    id_member(out, id);
    out.append(R"(,"type":"subscribe","topic":)");
    json_text::append_string(out, topic);
    out.append(private_channel ? R"(,"privateChannel":true,"response":true})" : R"(,"privateChannel":false,"response":true})");
    return out;
}

std::string stream_url(const KucoinBulletToken& token, std::int64_t connect_id) {
    return token.endpoint + "?token=" + token.token + "&connectId=" + std::to_string(connect_id);
}

asio::awaitable<ConnectResult> Link::connect(const KucoinClient& client, bool private_token) {
    auto token = co_await fetch_token(client, private_token);
    if (!token) co_return tl::unexpected(ConnectError{token.error().message(), false});
    ping_interval_ms_ = token->ping_interval_ms;
    if (auto refusal = corvanite::kucoin::stream_endpoint_refusal(token->endpoint, client.base_url)) {
        co_return tl::unexpected(ConnectError{refusal->message(), false});
    }
    auto op = open_url(stream_url(*token, utils::now_ms()), inbox_.sender(), 0);
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ConnectResult{};
}

asio::awaitable<bool> Link::await_welcome() {
    const auto deadline = runtime::Clock::now() + kWelcomeWait;
    for (;;) {
        std::optional<Frame> f = co_await inbox_.next_until(deadline);
        if (!f || f->kind == Frame::Kind::Closed) co_return false;
        if (f->kind == Frame::Kind::Text && is_welcome(f->data)) co_return true;
    }
}

asio::awaitable<void> Link::subscribe(const std::vector<std::string>& topics, bool private_channel) {
    touch();
    if (!connected()) co_return;
    if (!co_await await_welcome()) {
        close();
        co_return;
    }
    for (const std::string& t : topics) {
        ++next_id_;
        co_await send(subscribe_frame(next_id_, t, private_channel));
    }
}

asio::awaitable<void> Link::keepalive() {
    ++next_id_;
    co_await send(ping_frame(next_id_));
}

asio::awaitable<void> Link::send(std::string text) { co_await send_if_open(connection_, std::move(text)); }

}  // namespace corvanite::ws_stream::kucoin
