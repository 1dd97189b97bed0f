#pragma once
// Hyperliquid actions: the records every change on the venue travels as, their compact JSON
// form (sent) and their MessagePack form (signed). Both forms are written from the same field
// list, so what is sent and what is signed always describe the same action.
//
//     auto action = hyperliquid::sign::cancel_action(0, 1);
//     std::vector<std::uint8_t> packed;
//     hyperliquid::append_msgpack(packed, action);   // 29 bytes
//     std::string json;
//     hyperliquid::append_json(json, action);        // {"type":"cancel","cancels":[{"a":0,"o":1}]}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exchange_lib/primitives/order.hpp"

namespace corvanite::hyperliquid {

struct LimitWire {
    std::string tif;  // "Gtc", "Ioc" or "Alo"
    friend bool operator==(const LimitWire&, const LimitWire&) = default;
};

struct OrderTypeWire {
    LimitWire limit;
    friend bool operator==(const OrderTypeWire&, const OrderTypeWire&) = default;
};

struct OrderWire {
    std::uint32_t a = 0;           // asset index
    bool b = false;                // buy
    std::string p;                 // limit price text
    std::string s;                 // size text
    bool r = false;                // reduce-only
    OrderTypeWire t;
    std::optional<std::string> c;  // client order id; left out of both forms when absent
    friend bool operator==(const OrderWire&, const OrderWire&) = default;
};

struct BuilderInfo {
    std::string b;          // builder address
    std::uint32_t f = 0;    // fee in tenths of a basis point
    friend bool operator==(const BuilderInfo&, const BuilderInfo&) = default;
};

struct OrderAction {
    std::string type = "order";
    std::vector<OrderWire> orders;
    std::string grouping = "na";
    std::optional<BuilderInfo> builder;
};

struct CancelWire {
    std::uint32_t a = 0;
    std::uint64_t o = 0;
};

struct CancelAction {
    std::string type = "cancel";
    std::vector<CancelWire> cancels;
};

struct CancelByCloidWire {
    std::uint32_t asset = 0;
    std::string cloid;
};

struct CancelByCloidAction {
    std::string type = "cancelByCloid";
    std::vector<CancelByCloidWire> cancels;
};

// The order an amendment targets; written untagged (a bare number or a bare string).
using OidOrCloid = std::variant<std::uint64_t, std::string>;

struct ModifyWire {
    OidOrCloid oid;
    OrderWire order;
};

struct BatchModifyAction {
    std::string type = "batchModify";
    std::vector<ModifyWire> modifies;
};

// Only ever signed (the warm-up's key check), never sent.
struct UpdateLeverageAction {
    std::string type = "updateLeverage";
    std::uint32_t asset = 0;
    bool is_cross = true;
    std::uint32_t leverage = 1;
};

namespace sign {

OrderAction order_action(OrderWire order, std::optional<BuilderInfo> builder);
CancelAction cancel_action(std::uint32_t asset, std::uint64_t oid);
CancelByCloidAction cancel_by_cloid_action(std::uint32_t asset, std::string cloid);
BatchModifyAction batch_modify_action(OidOrCloid oid, OrderWire order);
UpdateLeverageAction update_leverage_action(std::uint32_t asset, bool is_cross, std::uint32_t leverage);

// The venue's decimal text of a price or size: fixed point with 8 decimals (correctly
// rounded, ties to even), trailing zeros and point dropped, "-0" as "0". Non-finite values
// give "NaN", "inf" or "-inf".
std::string float_to_wire(double value);

// "Gtc", "Ioc" or "Alo" for the shared time in force (Fok and unknown texts have no own form).
std::string_view tif_wire(const primitives::TimeInForce& tif);

}  // namespace sign

// MessagePack, appended to `out`. Maps with named keys in field order, shortest unsigned
// integer forms, absent optional fields left out.
void append_msgpack(std::vector<std::uint8_t>& out, const OrderAction& action);
void append_msgpack(std::vector<std::uint8_t>& out, const CancelAction& action);
void append_msgpack(std::vector<std::uint8_t>& out, const CancelByCloidAction& action);
void append_msgpack(std::vector<std::uint8_t>& out, const BatchModifyAction& action);
void append_msgpack(std::vector<std::uint8_t>& out, const UpdateLeverageAction& action);

// Compact JSON, appended to `out`, keys in the same order as the MessagePack form.
void append_json(std::string& out, const OrderWire& order);
void append_json(std::string& out, const OrderAction& action);
void append_json(std::string& out, const CancelAction& action);
void append_json(std::string& out, const CancelByCloidAction& action);
void append_json(std::string& out, const BatchModifyAction& action);

template <class Action>
std::string to_json(const Action& action) {
    std::string out;
    append_json(out, action);
    return out;
}

}  // namespace corvanite::hyperliquid
