// What the daemon keeps after answering large queries: the memory an answer used is given back
// once the answer is written, whichever of the daemon's threads built it.
#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_lib/utils/clock.hpp"
#include "tests/daemon/fixture.hpp"
#include "tests/support/filled_tca.hpp"
#include "tests/support/resident.hpp"

namespace corvanite::daemon::test::answer_memory_test {
namespace {

constexpr int kTickets = 5000;

// One request and its whole answer, read into `room`: the test's own side allocates nothing, so the
// resident size follows the daemon's.
std::string_view call_into(const std::filesystem::path& sock, const std::string& line, std::vector<char>& room) {
    const int fd = connect_to(sock);
    if (fd < 0) return {};
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::size_t got = 0;
    while (got < room.size()) {
        const ssize_t n = ::recv(fd, room.data() + got, room.size() - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {room.data(), got};
}

// A finished ticket as the executor leaves it: its record, then its TCA.
void add_finished(ticket_table::TicketTable& table, int i, std::int64_t now) {
    const std::string id = "T" + std::to_string(1000000 + i);
    const std::string symbol = i % 2 == 0 ? "BTCUSDT" : "ETHBTC";
    json::object r;
    r["ticket_id"] = id;
    r["status"] = "COMPLETE";
    r["exchange"] = "binance-spot";
    r["symbol"] = symbol;
    r["strategy"] = "maker";
    r["target_position"] = 1.5;
    r["init_position"] = 0.0;
    r["executed_position"] = 1.5;
    r["time_constraint_ms"] = 600000;
    r["start_time_ms"] = now - 60000 + i;
    r["last_update_time_ms"] = now + i;
    r["is_expired"] = false;
    r["cancel_reason"] = nullptr;
    table.insert(id, std::move(r));
    json::object tca_json = test_support::filled_tca::tca_json(
        id, primitives::Symbol::parse_canonical(i % 2 == 0 ? "btc-usdt" : "eth-btc").value(), now + i);
    table.update(id, [&](json::object& rec) { rec["tca"] = std::move(tca_json); });
}

TEST_F(DaemonTest, WholeTableQueriesGiveTheirMemoryBack) {
    if constexpr (!test_support::kGlibcAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
    start({{"binance-spot", true}});
    const std::int64_t now = utils::now_ms();
    for (int i = 0; i < kTickets; ++i) add_finished(*state_->tickets, i, now);
    std::vector<char> room(32u << 20);
    std::fill(room.begin(), room.end(), '\0');  // resident from here on

    struct Row {
        const char* method;
        const char* member;
    };
    for (const Row row : {Row{"ticket.query", "\"ticket_id\""}, Row{"tca.query", "\"ticket_id\""}}) {
        SCOPED_TRACE(row.method);
        const std::string line =
            std::string(R"({"jsonrpc":"2.0","method":")") + row.method + R"(","params":{"limit":100000},"id":1})" + "\n";
        std::size_t after_second = 0;
        for (int n = 1; n <= 14; ++n) {
            const std::string_view reply = call_into(sock(), line, room);
            ASSERT_GT(reply.size(), 1000000u) << reply.substr(0, 300);
            ASSERT_LT(reply.size(), room.size());
            std::size_t records = 0;
            for (auto at = reply.find(row.member); at != std::string_view::npos; at = reply.find(row.member, at + 1)) {
                ++records;
            }
            ASSERT_GE(records, static_cast<std::size_t>(kTickets));
            if (n == 2) after_second = test_support::resident_bytes();
        }
        const std::size_t after_last = test_support::resident_bytes();
        EXPECT_LT(after_last, after_second + (6u << 20))
            << "resident after the second answer " << (after_second >> 20) << " MB, after the 14th "
            << (after_last >> 20) << " MB";
    }
}

}  // namespace
}  // namespace corvanite::daemon::test::answer_memory_test
