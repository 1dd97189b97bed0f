#include "exchange_lib/ws_stream/login.hpp"

#include <utility>

#include "exchange_lib/runtime/timer.hpp"

namespace corvanite::ws_stream {

namespace asio = boost::asio;

namespace {

asio::awaitable<LoginAnswer> await_answer(Inbox& inbox, const AnswerJudge& judge) {
    for (;;) {
        auto recv = inbox.receiver().async_recv();
        std::optional<Frame> f = co_await std::move(recv);
        if (!f || f->kind == Frame::Kind::Closed) co_return LoginAnswer::Closed;
        if (f->kind != Frame::Kind::Text) continue;
        if (const std::optional<bool> decided = judge(f->data)) {
            if (*decided) co_return LoginAnswer::Accepted;
            co_return LoginAnswer::Refused;
        }
    }
}

}  // namespace

asio::awaitable<tl::expected<LoggedIn, ConnectError>> open_and_log_in(Inbox& inbox, net::WsRequest request,
                                                                      std::function<std::string()> make_frame,
                                                                      std::chrono::milliseconds timeout,
                                                                      AnswerJudge judge) {
    auto open_op = Connection::open(std::move(request), inbox.sender());
    tl::expected<Connection, net::WsError> c = co_await std::move(open_op);
    if (!c) co_return tl::unexpected(ConnectError::from(c.error()));
    const std::string frame = make_frame();
    // Counted from the send: once the frame is out, the time the answer has is fixed.
    const auto deadline = runtime::Clock::now() + timeout;
    auto send_op = c->send_text(frame);
    auto sent = co_await std::move(send_op);
    if (!sent) co_return tl::unexpected(ConnectError::from(sent.error()));
    auto wait = runtime::with_deadline(deadline, await_answer(inbox, judge));
    const std::optional<LoginAnswer> got = co_await std::move(wait);
    co_return LoggedIn{std::move(*c), got.value_or(LoginAnswer::Timeout)};
}

}  // namespace corvanite::ws_stream
