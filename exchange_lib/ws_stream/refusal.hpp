#pragma once
// Subscriptions a venue refuses. No stream goes on without a channel it asked for: a refused
// subscription gives the connection up, and the stream's loop connects and subscribes again
// after its growing delay (a connection that lived under 10 s doubles it, up to 30 s).
//
//     if (auto r = ws_stream::refusal::bybit(text)) {
//         last_msg_ms_ = ws_stream::give_up_refused("bybit market stream", *r);
//         return true;
//     }
//
// Each venue's reader names the answer frame that venue documents for a refusal and gives
// nothing for every other frame. Data frames are ruled out by one search for a member name
// they never carry, before anything is parsed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanite::ws_stream {

// What the venue said: its code (empty when it sends none) and its text.
struct Refusal {
    std::string code;
    std::string text;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

namespace refusal {
// {"success":false,"ret_msg":"...","op":"subscribe",...}
std::optional<Refusal> bybit(std::string_view frame);
// {"event":"error","code":"60012","msg":"..."}
std::optional<Refusal> okx(std::string_view frame);
// {"event":"subscribe","error":{"code":2,"message":"..."},...}
std::optional<Refusal> gateio(std::string_view frame);
// {"event":"error","code":30001,"msg":"..."}
std::optional<Refusal> bitget(std::string_view frame);
// {"type":"error","code":404,"data":"..."}
std::optional<Refusal> kucoin(std::string_view frame);
// {"channel":"error","data":"..."}
std::optional<Refusal> hyperliquid(std::string_view frame);
// {"event":"subscribe","success":false,"errorMsg":"..."}
std::optional<Refusal> orderly(std::string_view frame);
// {"error":{"code":2,"msg":"..."},"id":1} (Binance and Aster)
std::optional<Refusal> binance(std::string_view frame);
// {"event":"error","message":"..."} or {"event":"subscribed_failed",...}
std::optional<Refusal> kraken_futures(std::string_view frame);
// {"method":"subscribe","success":false,"error":"..."}
std::optional<Refusal> kraken_spot(std::string_view frame);
// {"jsonrpc":"2.0","id":3,"error":{"code":11050,"message":"..."}}
std::optional<Refusal> deribit(std::string_view frame);
}  // namespace refusal

// Logs the refusal at WARN with the venue's code and text and gives the last-frame time that
// makes the loop close the connection at its next check: 0.
std::int64_t give_up_refused(std::string_view stream, const Refusal& refusal);

// Whether `frame` is a refusal by `reader`'s reading, logged as above: a stream that reads its
// frames in `recv` then ends the connection (returns false).
bool refused(std::optional<Refusal> (*reader)(std::string_view), std::string_view stream, std::string_view frame);

}  // namespace corvanite::ws_stream
