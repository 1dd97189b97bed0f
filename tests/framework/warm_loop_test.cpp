// The run loop's warm-up of a stream: which received frame it reads again, with what readable
// room, for streams handed their frames by the reader and for streams reading the channel.
#include <future>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/runtime/warm.hpp"
#include "tests/framework/stream_fixture.hpp"
#include "tests/support/ws_server.hpp"

namespace corvanite::framework_test::warm_loop_test {
namespace {

using runtime::warm::LastFrames;
using test_support::WsServer;

// What the warm-ups were given, each with whether its kept room was readable.
struct Warmed {
    std::vector<std::string> texts;
    bool padded = true;
};

template <class Base>
class Warming : public Base {
public:
    Warming(Script script, std::shared_ptr<Probe> probe, events::EventSender tx, std::shared_ptr<Warmed> warmed)
        : Base(std::move(script), std::move(probe), std::move(tx)), warmed_(std::move(warmed)) {}
    void warm(std::uint8_t, std::string_view text) {
        warmed_->texts.emplace_back(text);
        warmed_->padded = warmed_->padded && api::ReadableBytes::cover(text, LastFrames::kPadding);
    }

private:
    std::shared_ptr<Warmed> warmed_;
};

template <class Stream>
void check_warm_up_reads_a_recent_frame() {
    Pool pool(1);  // warm-ups run where no handler runs beside them: here, on the one thread
    WsServer server;
    auto probe = std::make_shared<Probe>();
    auto warmed = std::make_shared<Warmed>();
    auto [tx, rx] = events::event_channel();
    auto& warmers = runtime::warm::Warmers::of(pool.ex());
    const auto warm_on_pool = [&] {
        std::promise<std::size_t> ran;
        boost::asio::post(pool.ex(), [&] { ran.set_value(warmers.run()); });
        return ran.get_future().get();
    };
    {
        runtime::TaskHandle task = ws_stream::spawn_stream(pool.ex(), Stream(Script{server.url()}, probe, tx, warmed));
        ASSERT_TRUE(server.wait_for_connections(1));
        ASSERT_TRUE(eventually([&] { return warmers.size() == 1; }));
        EXPECT_EQ(warm_on_pool(), 1u);
        EXPECT_TRUE(warmed->texts.empty());  // nothing received, nothing to read

        // Frames of several lengths: a short one among them is a pong.
        std::vector<std::string> sent;
        for (int i = 0; i < 3 * static_cast<int>(LastFrames::kEvery) + 5; ++i) {
            sent.push_back(i % 7 == 3 ? "pong" : R"({"u":)" + std::to_string(1000 + i) + R"(,"b":"1.5"})");
            server.send_text(0, sent.back());
        }
        ASSERT_TRUE(eventually([&] { return probe->received_count() >= sent.size(); }));
        // Every frame read as sent, in order, copy or no copy.
        EXPECT_EQ(probe->received(), sent);

        EXPECT_EQ(warm_on_pool(), 1u);
        ASSERT_EQ(warmed->texts.size(), 1u);
        const std::string& kept = warmed->texts[0];
        EXPECT_NE(kept, "pong");
        std::size_t age = sent.size();
        for (std::size_t i = 0; i < sent.size(); ++i) {
            if (sent[i] == kept) age = sent.size() - 1 - i;
        }
        EXPECT_LT(age, 2 * LastFrames::kEvery) << kept;
        EXPECT_TRUE(warmed->padded);
        EXPECT_EQ(rx.try_recv().has_value(), true);  // the frames' own events, not the warm-up's
        task.abort();
        ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
    }
    EXPECT_EQ(warmers.size(), 0u);
}

TEST(StreamWarmUp, ReadsARecentFrameOfAStreamTheReaderHandsFramesTo) {
    check_warm_up_reads_a_recent_frame<Warming<TakingStream>>();
}

TEST(StreamWarmUp, ReadsARecentFrameOfAStreamReadingTheChannel) {
    check_warm_up_reads_a_recent_frame<Warming<ScriptedStream>>();
}

}  // namespace
}  // namespace corvanite::framework_test::warm_loop_test
