#pragma once
#include <string>
#include <string_view>

#include "exchange_lib/api/frame_parser.hpp"
#include "exchange_lib/net/ws_connection.hpp"

// A frame as a connection hands it to its reader, with spare room after it in its receive
// buffer; read it under `const corvanite::api::ReadableBytes readable(text.data(), text.capacity());`.
inline std::string received_frame(std::string_view frame) {
    std::string text(frame);
    text.reserve(frame.size() + corvanite::net::kReadSpare);
    return text;
}
