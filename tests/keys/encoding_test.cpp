#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_lib/primitives/encoding.hpp"

namespace corvanite::encoding {
namespace {

ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }

ByteVec from_hex(std::string_view hex) { return hex_decode(hex).value(); }

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
    EXPECT_EQ(hex_encode(ByteVec{}), "");
    EXPECT_EQ(hex_encode(ByteVec{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
    EXPECT_EQ(hex_decode("000FA0ff").value(), (ByteVec{0x00, 0x0f, 0xa0, 0xff}));

    std::string out = "sig=";
    hex_encode_into(ByteVec{0xab}, out);
    EXPECT_EQ(out, "sig=ab");

    EXPECT_FALSE(hex_decode("abc"));
    EXPECT_EQ(hex_decode("0g").error(), "invalid hex digit at offset 1");
}

// RFC 4648 section 10, plus bytes that differ between the two alphabets.
TEST(Base64, RfcVectorsBothAlphabetsWithAndWithoutPadding) {
    struct Case {
        std::string data;
        std::string padded;
    };
    const std::vector<Case> cases = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        const ByteVec data = bytes_of(c.data);
        EXPECT_EQ(base64_encode(data), c.padded) << c.data;
        EXPECT_EQ(base64_decode(c.padded).value(), data) << c.data;
        std::string unpadded = c.padded;
        while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
        EXPECT_EQ(base64_encode_urlsafe_nopad(data), unpadded) << c.data;
        EXPECT_EQ(base64_decode(unpadded, Base64Alphabet::UrlSafe, false).value(), data) << c.data;
    }

    const ByteVec special = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_encode(special), "+/+/");
    EXPECT_EQ(base64_encode(special, Base64Alphabet::UrlSafe), "-_-_");
    EXPECT_EQ(base64_decode("-_-_", Base64Alphabet::UrlSafe).value(), special);
    EXPECT_FALSE(base64_decode("-_-_"));  // URL-safe symbols are not standard ones
    EXPECT_FALSE(base64_decode("+/+/", Base64Alphabet::UrlSafe));
}

// The in-place writer fills exactly the size it announces, for every tail length, and the
// string form agrees with it.
TEST(Base64, InPlaceWriterStaysWithinItsAnnouncedSize) {
    const ByteVec all = {0x00, 0xfb, 0xff, 0xbf, 0x10, 0x83, 0x7e, 0x41};
    for (std::size_t n = 0; n <= all.size(); ++n) {
        const Bytes data(all.data(), n);
        for (bool pad : {true, false}) {
            for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
                std::string out(16, '#');
                const std::size_t size = base64_encoded_size(n, pad);
                const std::size_t written = base64_encode_to(data, out.data(), alphabet, pad);
                EXPECT_EQ(written, size) << n << pad;
                EXPECT_EQ(out.substr(written), std::string(16 - written, '#')) << "wrote past the end: " << n;
                EXPECT_EQ(out.substr(0, written), base64_encode(data, alphabet, pad)) << n << pad;
                if (pad) {
                    EXPECT_EQ(written % 4, 0u) << n;
                } else {
                    EXPECT_EQ(out.substr(0, written).find('='), std::string::npos) << n;
                }
            }
        }
    }
}

TEST(Base64, StrictDecoderRefusesMalformedText) {
    struct Case {
        std::string text;
        bool pad;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"Zg=", true, "invalid length"},
        {"Zg", true, "invalid length"},           // padding required
        {"Zm9vY", false, "invalid length"},       // one symbol cannot carry a byte
        {"Zm9v!A==", true, "invalid symbol at offset 4"},
        {"Zm 9vA", false, "invalid symbol at offset 2"},
        {"Z===", true, "invalid padding at offset 1"},
        {"Zg=a", true, "invalid padding at offset 2"},
        {"Zm8=", false, "invalid padding at offset 3"},
        {"Zm9v====", true, "invalid padding at offset 4"},
        {"Zh==", true, "invalid last symbol at offset 1"},  // non-zero unused bits
        {"Zm9=", true, "invalid last symbol at offset 2"},
    };
    for (const auto& c : cases) {
        const auto r = base64_decode(c.text, Base64Alphabet::Standard, c.pad);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

// Reference values from an independent big-integer conversion.
TEST(Base58, BitcoinAlphabetVectors) {
    struct Case {
        std::string hex;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"00", "1"},
        {"0000", "11"},
        {"39", "z"},
        {"3a", "21"},
        {"ffffffff", "7YXq9G"},
        {"0000287fb4cd", "11233QC4"},
        {"48656c6c6f20576f726c6421", "2NEpo7TZRRrLZSi2U"},  // "Hello World!"
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "BbMQkQYZspmkytduTWvXEtc4mMURjsekJDvty2WtKeSb"},
        {"0000000000000000000000000000000000000000000000000000000000000001", "11111111111111111111111111111112"},
    };
    for (const auto& c : cases) {
        const ByteVec data = from_hex(c.hex);
        EXPECT_EQ(base58_encode(data), c.text) << c.hex;
        EXPECT_EQ(base58_decode(c.text).value(), data) << c.text;
    }
}

TEST(Base58, RefusesCharactersOutsideTheAlphabetWithoutEchoingThem) {
    for (const std::string text : {"0abc", "abOc", "abcI", "ablc", "ab c", "ab+c"}) {
        const auto r = base58_decode(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().rfind("invalid base58 character at index ", 0), 0u) << r.error();
    }
    EXPECT_EQ(base58_decode("ab c").error(), "invalid base58 character at index 2");
}

}  // namespace
}  // namespace corvanite::encoding
