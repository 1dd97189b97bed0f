#pragma once
// Binance request signing: the query text and its signature, built in one buffer so the bytes
// that are signed are the bytes that are sent.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_lib/primitives/credential.hpp"

namespace corvanite::binance {

// One query parameter; the endpoint chooses both texts.
struct Param {
    std::string key;
    std::string value;

    friend bool operator==(const Param&, const Param&) = default;
};
using Params = std::vector<Param>;

// A credential made ready to sign: the API key and a signing key prepared once (the HMAC key
// schedule is computed at construction, not per request). A cheap shared handle: copies sign
// with the same key and may be used from any number of threads.
class Signer {
public:
    explicit Signer(const credential::BinanceCredential& credential);

    const std::string& api_key() const;
    bool is_ed25519() const;

    // The signature of `message`: 64 lower-case hex digits (HMAC-SHA256) or 88 characters of
    // standard padded Base64 (Ed25519).
    std::string sign(std::string_view message) const;
    // The same text written to `out`, which holds kMaxSignatureSize bytes; gives its length.
    static constexpr std::size_t kMaxSignatureSize = 88;
    std::size_t sign_into(std::string_view message, char* out) const;

    // Signs the whole of `query` as it stands, then appends "&signature=" and the signature
    // with "+", "/" and "=" written "%2B", "%2F", "%3D".
    void sign_query(std::string& query) const;
    // The same for the query that starts at `query_start` of `buffer` and runs to its end
    // (a URL built in one buffer).
    void append_signature(std::string& buffer, std::size_t query_start) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// "key=value" pairs joined by "&" in list order, nothing sorted or dropped. Values are
// percent-encoded outside the unreserved set (letters, digits, "-._~"), so a value can never
// change the query's structure; the numbers, words, symbols and order ids the endpoints send
// pass unchanged. An empty list gives the empty text.
std::string build_query(const Params& params);
// Appends the same text to `out`.
void append_query(std::string& out, const Params& params);

// `text` with every byte outside the unreserved set written "%XX" (upper-case hex).
void append_percent_encoded(std::string& out, std::string_view text);

// Appends the signature of `query` to it (see Signer::sign_query).
void sign_query(std::string& query, const Signer& signer);

}  // namespace corvanite::binance
