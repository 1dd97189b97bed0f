// A venue's fixed tail read from both ends: what the reader takes is exactly the members named,
// in their order, as a JSON parser reads them, and the tails venues write are taken whatever
// the lengths of their values.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "exchange_lib/api/layout_tail.hpp"
#include "tests/support/frame_mutations.hpp"

namespace corvanite::framework_test::layout_tail_test {
namespace {

constexpr std::string_view kHead = R"({"leverage":"50x")";

// The tail of a Kraken futures ticker after its "leverage", its first `forward` members read
// forwards and the others backwards.
template <std::size_t forward>
bool fixed_by(const std::string& tail) {
    const std::string frame = std::string(kHead) + tail;
    return api::layout_fixed_members<forward>(frame.data() + kHead.size(), frame, R"(,"index":)", R"(,"premium":)",
                                        R"(,"last":)", R"(,"change":)", R"(,"funding_rate":)", R"(,"suspended":)",
                                        R"(,"tag":)", R"(,"pair":)", R"(,"openInterest":)", R"(,"markPrice":)",
                                        R"(,"post_only":)");
}

// As the ticker reader splits it. Read with more members forwards, a tail is taken as well
// (only a long string read backwards is refused where forwards it is not).
bool fixed(const std::string& tail) {
    const bool taken = fixed_by<6>(tail);
    if (taken) {
        EXPECT_TRUE(fixed_by<9>(tail)) << tail;
        EXPECT_TRUE(fixed_by<11>(tail)) << tail;
    }
    return taken;
}

// Whether {"leverage":"50x" + tail} is JSON whose members after the first are those keys in
// that order, each a string or an atom.
bool json_with_the_keys(const std::string& tail) {
    static const std::vector<std::string> order = {"index", "premium",      "last",      "change",
                                                   "funding_rate", "suspended", "tag", "pair", "openInterest",
                                                   "markPrice", "post_only"};
    boost::system::error_code ec;
    const boost::json::value v = boost::json::parse(std::string(kHead) + tail, ec);
    if (ec || !v.is_object()) return false;
    const boost::json::object& o = v.get_object();
    if (o.size() != order.size() + 1) return false;
    auto it = o.begin();
    for (const std::string& k : order) {
        ++it;
        if (it->key() != k || it->value().is_object() || it->value().is_array()) return false;
    }
    return true;
}

const std::string kPerpetual =
    R"(,"index":34803.45,"premium":0.1,"last":34852,"change":2.995109121267192,"funding_rate":3.891007752e-9,)"
    R"("suspended":false,"tag":"perpetual","pair":"XBT:USD","openInterest":28456180,"markPrice":34840.0,)"
    R"("post_only":false})";

TEST(LayoutFixedMembers, TakesTheTailWhateverItsValuesLengths) {
    const std::vector<std::string> tails = {
        kPerpetual,
        kPerpetual + " \r\n",  // blanks after the frame's end
        R"(,"index":2045.15,"premium":-0.01,"last":2045.1,"change":-1.5,"funding_rate":-1.2E-8,"suspended":true,)"
        R"("tag":"month","pair":"DOGE:USD","openInterest":1.5e6,"markPrice":0.123456789012345,"post_only":true})",
        R"(,"index":0,"premium":0,"last":null,"change":0.0,"funding_rate":null,"suspended":false,"tag":"",)"
        R"("pair":"a,b}c","openInterest":0,"markPrice":-0.5,"post_only":null})",
        // The longest string the backward walk reaches: 30 characters.
        R"(,"index":1,"premium":2,"last":3,"change":4,"funding_rate":5,"suspended":false,"tag":"perpetual",)"
        R"("pair":"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234","openInterest":1,"markPrice":1,"post_only":false})",
        R"(,"index":1,"premium":2,"last":3,"change":4,"funding_rate":5,"suspended":false,"tag":"perpetual",)"
        R"("pair":"XBT:USD","openInterest":12345678901234567890123456789,"markPrice":1.5e+10,"post_only":false})",
    };
    for (const std::string& tail : tails) {
        EXPECT_TRUE(fixed(tail)) << tail;
        EXPECT_TRUE(json_with_the_keys(tail)) << tail;
    }
}

// Refused: the general member-by-member reader takes these, or nothing does.
TEST(LayoutFixedMembers, RefusesWhatItCannotVouchFor) {
    const std::vector<std::string> tails = {
        "", "}", ",}", kPerpetual.substr(0, kPerpetual.size() - 1), kPerpetual + "}", kPerpetual + " x",
        // A string of more than 30 characters in the half read backwards.
        R"(,"index":1,"premium":2,"last":3,"change":4,"funding_rate":5,"suspended":false,"tag":"perpetual",)"
        R"("pair":"ABCDEFGHIJKLMNOPQRSTUVWXYZ12345","openInterest":1,"markPrice":1,"post_only":false})",
        // Values that are no JSON, or members swapped, missing or extra.
        R"(,"index":1,"premium":2,"last":3,"change":4,"funding_rate":5,"suspended":false,"tag":"perpetual",)"
        R"("pair":"XBT:USD","openInterest":01,"markPrice":1,"post_only":false})",
        R"(,"index":1,"premium":2,"last":3,"change":4,"funding_rate":5,"suspended":false,"tag":"perpetual",)"
        R"("pair":"XBT:USD","openInterest":1,"markPrice":1.,"post_only":false})",
        R"(,"index":1,"premium":2,"last":3,"change":4,"funding_rate":5,"suspended":false,"tag":"perpetual",)"
        R"("pair":"XBT:USD","openInterest":1,"markPrice":1,"post_only":fals})",
        R"(,"index":1,"premium":2,"last":3,"change":4,"funding_rate":5,"suspended":false,"tag":"perpetual",)"
        R"("pair":"XBT\"USD","openInterest":1,"markPrice":1,"post_only":false})",
        R"(,"index":1,"premium":2,"last":3,"change":4,"funding_rate":5,"suspended":false,"tag":"perpetual",)"
        R"("pair":"XBT:USD","markPrice":1,"openInterest":1,"post_only":false})",
        R"(,"index":1,"premium":2,"last":3,"change":4,"funding_rate":5,"suspended":false,"tag":"perpetual",)"
        R"("pair":"XBT:USD","openInterest":1,"post_only":false})",
        R"(,"index":1,"premium":2,"last":3,"change":4,"funding_rate":5,"suspended":false,"tag":"perpetual",)"
        R"("pair":"XBT:USD","openInterest":1,"x":1,"markPrice":1,"post_only":false})",
        R"(,"index":1,"premium":2,"last":3,"change":4,"funding_rate":5,"suspended":false,"tag":"perpetual",)"
        R"("pair":"XBT:USD","openInterest":1,"markPrice":1,"post_only":{"a":1}})",
        R"(,"index":1,"premium":2,"last":3,"change":4,"funding_rate":5,"suspended":false,"tag":"perpetual",)"
        R"("pair":"XBT:USD","openInterest":1,"markPrice": 1,"post_only":false})",
    };
    for (const std::string& tail : tails) EXPECT_FALSE(fixed(tail)) << tail;
}

// Every variant of the documented tail (bytes changed, dropped or doubled, cuts, escapes,
// exponents, members moved): whatever is taken is JSON with exactly the keys in their order.
TEST(LayoutFixedMembers, TakesNothingButTheMembersNamed) {
    std::size_t taken = 0;
    for (const std::string& frame : test_support::frame_mutations(std::string(kHead) + kPerpetual)) {
        if (!frame.starts_with(kHead)) continue;
        const std::string tail = frame.substr(kHead.size());
        if (!fixed(tail)) continue;
        ++taken;
        EXPECT_TRUE(json_with_the_keys(tail)) << tail;
    }
    EXPECT_GT(taken, 1u);  // the frame itself, and its numbers written with exponents
}

}  // namespace
}  // namespace corvanite::framework_test::layout_tail_test
