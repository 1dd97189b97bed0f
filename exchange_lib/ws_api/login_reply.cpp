#include "exchange_lib/ws_api/login_reply.hpp"

namespace corvanite::ws_api {

boost::asio::awaitable<tl::expected<bool, std::string>> await_login_reply(Link& link, std::string_view rejected,
                                                                          LoginJudge judge) {
    for (;;) {
        auto in = co_await link.frames().async_recv();
        if (!in || in->kind == Incoming::Kind::End) co_return tl::unexpected(std::string(rejected));
        if (in->kind != Incoming::Kind::Text) continue;
        const std::optional<bool> decided = judge(in->data);
        if (!decided) continue;
        if (!*decided) co_return tl::unexpected(std::string(rejected));
        co_return true;
    }
}

}  // namespace corvanite::ws_api
