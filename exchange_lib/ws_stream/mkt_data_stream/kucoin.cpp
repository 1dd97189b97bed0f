#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/mkt_data_stream/kucoin.hpp"

#include <utility>

#include "exchange_lib/events/direct.hpp"
#include "exchange_lib/utils/clock.hpp"

namespace corvanite::mkt_data_stream::kucoin {

namespace asio = boost::asio;
namespace market = corvanite::kucoin::market;
using corvanite::kucoin::KucoinClient;
using ws_stream::Frame;

std::vector<std::string> topics(const std::vector<primitives::Symbol>& symbols, const std::vector<StreamChannel>& channels,
                                bool spot) {
    std::vector<std::string> out;
    out.reserve(symbols.size() * channels.size());
    for (const auto& s : symbols) {
        for (StreamChannel c : channels) out.push_back(market::topic(c, s, spot));
    }
    return out;
}

KucoinMarketStream::KucoinMarketStream(KucoinClient client, std::vector<primitives::Symbol> symbols,
                                       std::vector<StreamChannel> channels, bool spot, events::EventSender tx)
    : client_(std::move(client)),
      symbols_(std::move(symbols)),
      channels_(std::move(channels)),
      spot_(spot),
      events_(std::move(tx)) {}

KucoinMarketStream KucoinMarketStream::new_futures(const asio::any_io_executor& ex, std::vector<primitives::Symbol> symbols,
                                                   std::vector<StreamChannel> channels, bool sandbox,
                                                   events::EventSender tx) {
    KucoinClient c = sandbox ? KucoinClient::new_futures_sandbox(ex, std::nullopt) : KucoinClient::new_futures(ex, std::nullopt);
    return KucoinMarketStream(std::move(c), std::move(symbols), std::move(channels), false, std::move(tx));
}

KucoinMarketStream KucoinMarketStream::new_spot(KucoinMarketStream s) {
    s.client_ = KucoinClient::with_base_url(s.client_.http.executor(), corvanite::kucoin::spot_rest_base_url(), std::nullopt);
    s.spot_ = true;
    return s;
}

asio::awaitable<ws_stream::ConnectResult> KucoinMarketStream::connect() {
    co_return co_await link_.connect(client_, false);
}

asio::awaitable<void> KucoinMarketStream::subscribe() { co_await link_.subscribe(topics(symbols_, channels_, spot_), false); }

asio::awaitable<bool> KucoinMarketStream::recv(Frame frame) {
    if (frame.kind == Frame::Kind::Text) co_return take_now(frame.conn, frame.data);
    co_return frame.kind != Frame::Kind::Closed;  // the connection answers pings itself
}

bool KucoinMarketStream::take_now(std::uint8_t, std::string_view text) {
    link_.touch();
    if (auto refused = ws_stream::refusal::kucoin(text)) {
        ws_stream::give_up_refused("kucoin market stream", *refused);
        link_.give_up();
        return true;
    }
    if (auto msg = market::dispatch_text(parser_, text, spot_, utils::now_ms())) {
        events::send_market(events_, events::ev::MarketData{std::move(*msg)});
    }
    return true;
}

void KucoinMarketStream::warm(std::uint8_t, std::string_view text) {
    (void)market::dispatch_text(parser_, text, spot_, utils::now_ms());
}

asio::awaitable<void> KucoinMarketStream::send(std::string text) { co_await link_.send(std::move(text)); }

asio::awaitable<void> KucoinMarketStream::keepalive() { co_await link_.keepalive(); }

asio::awaitable<void> KucoinMarketStream::close() {
    link_.close();
    co_return;
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, KucoinMarketStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::mkt_data_stream::kucoin
