#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/bybit.hpp"

#include <utility>

#include "exchange_lib/endpoints/endpoints.hpp"
#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/utils/clock.hpp"
#include "exchange_lib/ws_stream/open.hpp"

namespace corvanite::mkt_data_stream::bybit {

namespace asio = boost::asio;
using ws_stream::ConnectError;
using ws_stream::Frame;

namespace {

constexpr std::string_view kPing = R"({"op":"ping"})";

}  // namespace

std::string public_url(bool testnet, bool is_spot) {
    return endpoints::get(testnet ? "bybit.testnet.ws_stream" : "bybit.live.ws_stream") +
           (is_spot ? "/v5/public/spot" : "/v5/public/linear");
}

BybitMarketStream::BybitMarketStream(std::vector<Instrument> instruments, std::vector<MarketChannel> channels,
                                     bool testnet, events::EventSender event_tx, bool is_spot)
    : instruments_(std::move(instruments)),
      channels_(std::move(channels)),
      testnet_(testnet),
      is_spot_(is_spot),
      event_tx_(std::move(event_tx)) {}

BybitMarketStream::BybitMarketStream(BybitMarketStream&&) noexcept = default;
BybitMarketStream& BybitMarketStream::operator=(BybitMarketStream&&) noexcept = default;
BybitMarketStream::~BybitMarketStream() = default;

std::vector<std::string> BybitMarketStream::subscription_frames() const {
    const std::vector<std::string> all = topics(instruments_, channels_, is_spot_);
    std::vector<std::string> out;
    if (all.empty()) return out;
    const std::size_t step = is_spot_ ? kSpotTopicsPerFrame : all.size();
    for (std::size_t first = 0; first < all.size(); first += step) out.push_back(subscription_frame(all, first, first + step));
    return out;
}

asio::awaitable<ws_stream::ConnectResult> BybitMarketStream::connect() {
    auto op = ws_stream::open_url(public_url(testnet_, is_spot_), inbox_.sender());
    auto c = co_await std::move(op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    connection_ = std::move(*c);
    co_return ws_stream::ConnectResult{};
}

asio::awaitable<void> BybitMarketStream::subscribe() {
    last_msg_ms_ = ws_stream::now_ms();
    if (!is_spot_) co_return;
    for (std::string& frame : subscription_frames()) co_await send(std::move(frame));
}

std::optional<std::string> BybitMarketStream::initial_subscription() {
    if (is_spot_) return std::nullopt;
    auto frames = subscription_frames();
    if (frames.empty()) return std::nullopt;
    return std::move(frames.front());
}

asio::awaitable<bool> BybitMarketStream::recv(Frame frame) {
    if (frame.kind == Frame::Kind::Text) co_return take_now(frame.conn, frame.data);
    // Every frame keeps the connection fresh, pings, pongs and answers included.
    last_msg_ms_ = ws_stream::now_ms();
    co_return frame.kind != Frame::Kind::Closed;  // the connection answers pings itself
}

bool BybitMarketStream::take_now(std::uint8_t, std::string_view text) {
    last_msg_ms_ = ws_stream::now_ms();
    if (auto refused = ws_stream::refusal::bybit(text)) {
        last_msg_ms_ = ws_stream::give_up_refused("bybit market stream", *refused);
        return true;
    }
    parse_text(parser_, text, is_spot_, top_of_book_, utils::now_ms(), records_);
    for (DataMsg& msg : records_) {
        events::send_market(event_tx_, events::ev::MarketData{std::move(msg)});
    }
    return true;
}

void BybitMarketStream::warm(std::uint8_t, std::string_view text) {
    // Its own book: a warm-up merges an old frame, which must not move the real best prices.
    parse_text(parser_, text, is_spot_, warm_book_, utils::now_ms(), records_);
}

asio::awaitable<void> BybitMarketStream::send(std::string text) { co_await ws_stream::send_if_open(connection_, std::move(text)); }

asio::awaitable<void> BybitMarketStream::keepalive() {
    std::string ping(kPing);
    co_await send(std::move(ping));
}

asio::awaitable<void> BybitMarketStream::close() {
    connection_ = ws_stream::Connection();
    top_of_book_.clear();
    co_return;
}

bool BybitMarketStream::is_stale(std::int64_t now_ms) const {
    return ws_stream::stale_or_closed(static_cast<bool>(connection_), last_msg_ms_, now_ms,
                                      ws_stream::kDefaultStaleTimeoutMs);
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, BybitMarketStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::mkt_data_stream::bybit
