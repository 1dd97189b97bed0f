#include "exchange_lib/ws_stream/refusal.hpp"
#include "exchange_lib/ws_stream/user_data_stream/kucoin.hpp"

#include <utility>

#include "exchange_lib/api/kucoin/user_events.hpp"

namespace corvanite::user_data_stream::kucoin {

namespace asio = boost::asio;
using corvanite::kucoin::KucoinClient;
using ws_stream::Frame;

std::vector<std::string> private_topics(bool spot) {
    if (spot) return {"/spotMarket/tradeOrders", "/account/balance"};
    return {"/contractMarket/tradeOrders", "/contract/positionAll", "/contractAccount/wallet"};
}

KucoinUserStream::KucoinUserStream(KucoinClient client, bool spot, api_module::SharedSymbols symbols,
                                   events::EventSender tx)
    : client_(std::move(client)),
      spot_(spot),
      symbols_(symbols ? std::move(symbols) : api_module::make_shared_symbols()),
      events_(std::move(tx)) {}

KucoinUserStream KucoinUserStream::new_futures(const asio::any_io_executor& ex, credential::KucoinCredential credential,
                                               bool testnet, events::EventSender tx) {
    KucoinClient c = testnet ? KucoinClient::new_futures_sandbox(ex, std::move(credential))
                             : KucoinClient::new_futures(ex, std::move(credential));
    return KucoinUserStream(std::move(c), false, nullptr, std::move(tx));
}

KucoinUserStream KucoinUserStream::new_spot(KucoinUserStream s, api_module::SharedSymbols symbols) {
    s.client_ = KucoinClient::with_base_url(s.client_.http.executor(), corvanite::kucoin::spot_rest_base_url(),
                                            s.client_.credentials);
    s.spot_ = true;
    if (symbols) s.symbols_ = std::move(symbols);
    return s;
}

asio::awaitable<ws_stream::ConnectResult> KucoinUserStream::connect() { co_return co_await link_.connect(client_, true); }

asio::awaitable<void> KucoinUserStream::subscribe() { co_await link_.subscribe(private_topics(spot_), true); }

void KucoinUserStream::handle_text(const std::string& text) {
    link_.touch();
    corvanite::kucoin::user_events::BaseSymbols bases;
    if (spot_) {
        for (const primitives::Symbol& s : symbols_->snapshot()) bases.insert_or_assign(s.base.text(), s);
    }
    auto events = corvanite::kucoin::user_events::dispatch(text, spot_, bases);
    if (!events) return;
    for (auto& e : *events) events_.send(std::move(e));
}

asio::awaitable<bool> KucoinUserStream::recv(Frame frame) {
    switch (frame.kind) {
        case Frame::Kind::Closed: co_return false;
        case Frame::Kind::Text:
            if (ws_stream::refused(ws_stream::refusal::kucoin, "kucoin user stream", frame.data)) co_return false;
            handle_text(frame.data);
            co_return true;
        case Frame::Kind::Binary:
        case Frame::Kind::Ping:
        case Frame::Kind::Pong: co_return true;
    }
    co_return true;
}

asio::awaitable<void> KucoinUserStream::send(std::string text) { co_await link_.send(std::move(text)); }

asio::awaitable<void> KucoinUserStream::keepalive() { co_await link_.keepalive(); }

asio::awaitable<void> KucoinUserStream::close() {
    link_.close();
    co_return;
}

runtime::TaskHandle spawn(const asio::any_io_executor& ex, KucoinUserStream stream) {
    return ws_stream::spawn_stream(ex, std::move(stream));
}

}  // namespace corvanite::user_data_stream::kucoin
