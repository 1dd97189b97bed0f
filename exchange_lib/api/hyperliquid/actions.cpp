#include "exchange_lib/api/hyperliquid/actions.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include "exchange_lib/json_text/json_text.hpp"

namespace corvanite::hyperliquid {

namespace sign {

OrderAction order_action(OrderWire order, std::optional<BuilderInfo> builder) {
    OrderAction a;
    a.orders.push_back(std::move(order));
    a.builder = std::move(builder);
    return a;
}

CancelAction cancel_action(std::uint32_t asset, std::uint64_t oid) {
    CancelAction a;
    a.cancels.push_back(CancelWire{asset, oid});
    return a;
}

CancelByCloidAction cancel_by_cloid_action(std::uint32_t asset, std::string cloid) {
    CancelByCloidAction a;
    a.cancels.push_back(CancelByCloidWire{asset, std::move(cloid)});
    return a;
}

BatchModifyAction batch_modify_action(OidOrCloid oid, OrderWire order) {
    BatchModifyAction a;
    a.modifies.push_back(ModifyWire{std::move(oid), std::move(order)});
    return a;
}

UpdateLeverageAction update_leverage_action(std::uint32_t asset, bool is_cross, std::uint32_t leverage) {
    UpdateLeverageAction a;
    a.asset = asset;
    a.is_cross = is_cross;
    a.leverage = leverage;
    return a;
}

std::string float_to_wire(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // 309 integer digits at most, a sign, a point and 8 decimals.
    char buf[340];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 8);
    std::string text(buf, r.ptr);
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    if (text == "-0") text = "0";
    return text;
}

std::string_view tif_wire(const primitives::TimeInForce& tif) {
    switch (tif.kind()) {
        case primitives::TimeInForce::Ioc:
        case primitives::TimeInForce::Fok: return "Ioc";
        case primitives::TimeInForce::PostOnly: return "Alo";
        case primitives::TimeInForce::Gtc:
        case primitives::TimeInForce::Other: break;
    }
    return "Gtc";
}

}  // namespace sign

namespace {

// ---- MessagePack ----

class Packer {
public:
    explicit Packer(std::vector<std::uint8_t>& out) : out_(out) {}

    void map(std::size_t n) { header(n, 0x80, 0xde, 0xdf); }
    void array(std::size_t n) { header(n, 0x90, 0xdc, 0xdd); }

    void str(std::string_view s) {
        const std::size_t n = s.size();
        if (n < 32) {
            byte(0xa0 | n);
        } else if (n < 256) {
            byte(0xd9);
            byte(n);
        } else if (n < 65536) {
            byte(0xda);
            be(n, 2);
        } else {
            byte(0xdb);
            be(n, 4);
        }
        out_.insert(out_.end(), s.begin(), s.end());
    }

    void uint(std::uint64_t v) {
        if (v <= 127) {
            byte(v);
        } else if (v <= 0xff) {
            byte(0xcc);
            byte(v);
        } else if (v <= 0xffff) {
            byte(0xcd);
            be(v, 2);
        } else if (v <= 0xffffffffULL) {
            byte(0xce);
            be(v, 4);
        } else {
            byte(0xcf);
            be(v, 8);
        }
    }

    void boolean(bool b) { byte(b ? 0xc3 : 0xc2); }

    void key_str(std::string_view k, std::string_view v) {
        str(k);
        str(v);
    }
    void key_uint(std::string_view k, std::uint64_t v) {
        str(k);
        uint(v);
    }
    void key_bool(std::string_view k, bool v) {
        str(k);
        boolean(v);
    }

private:
    void byte(std::uint64_t b) { out_.push_back(static_cast<std::uint8_t>(b)); }
    void be(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) byte((v >> (8 * i)) & 0xff);
    }
    void header(std::size_t n, std::uint8_t fix, std::uint8_t b16, std::uint8_t b32) {
        if (n < 16) {
            byte(fix | n);
        } else if (n < 65536) {
            byte(b16);
            be(n, 2);
        } else {
            byte(b32);
            be(n, 4);
        }
    }

    std::vector<std::uint8_t>& out_;
};

void pack(Packer& p, const OrderWire& o) {
    p.map(o.c ? 7 : 6);
    p.key_uint("a", o.a);
    p.key_bool("b", o.b);
    p.key_str("p", o.p);
    p.key_str("s", o.s);
    p.key_bool("r", o.r);
    p.str("t");
    p.map(1);
    p.str("limit");
    p.map(1);
    p.key_str("tif", o.t.limit.tif);
    if (o.c) p.key_str("c", *o.c);
}

// ---- JSON ----

void key(std::string& out, std::string_view k, bool first = false) {
    if (!first) out.push_back(',');
    json_text::append_string(out, k);
    out.push_back(':');
}

void str_member(std::string& out, std::string_view k, std::string_view v, bool first = false) {
    key(out, k, first);
    json_text::append_string(out, v);
}

void uint_member(std::string& out, std::string_view k, std::uint64_t v, bool first = false) {
    key(out, k, first);
    out += std::to_string(v);
}

void bool_member(std::string& out, std::string_view k, bool v) {
    key(out, k);
    out += v ? "true" : "false";
}

}  // namespace

void append_msgpack(std::vector<std::uint8_t>& out, const OrderAction& action) {
    Packer p(out);
    p.map(action.builder ? 4 : 3);
    p.key_str("type", action.type);
    p.str("orders");
    p.array(action.orders.size());
    for (const auto& o : action.orders) pack(p, o);
    p.key_str("grouping", action.grouping);
    if (action.builder) {
        p.str("builder");
        p.map(2);
        p.key_str("b", action.builder->b);
        p.key_uint("f", action.builder->f);
    }
}

void append_msgpack(std::vector<std::uint8_t>& out, const CancelAction& action) {
    Packer p(out);
    p.map(2);
    p.key_str("type", action.type);
    p.str("cancels");
    p.array(action.cancels.size());
    for (const auto& c : action.cancels) {
        p.map(2);
        p.key_uint("a", c.a);
        p.key_uint("o", c.o);
    }
}

void append_msgpack(std::vector<std::uint8_t>& out, const CancelByCloidAction& action) {
    Packer p(out);
    p.map(2);
    p.key_str("type", action.type);
    p.str("cancels");
    p.array(action.cancels.size());
    for (const auto& c : action.cancels) {
        p.map(2);
        p.key_uint("asset", c.asset);
        p.key_str("cloid", c.cloid);
    }
}

void append_msgpack(std::vector<std::uint8_t>& out, const BatchModifyAction& action) {
    Packer p(out);
    p.map(2);
    p.key_str("type", action.type);
    p.str("modifies");
    p.array(action.modifies.size());
    for (const auto& m : action.modifies) {
        p.map(2);
        p.str("oid");
        if (const auto* oid = std::get_if<std::uint64_t>(&m.oid)) {
            p.uint(*oid);
        } else {
            p.str(std::get<std::string>(m.oid));
        }
        p.str("order");
        pack(p, m.order);
    }
}

void append_msgpack(std::vector<std::uint8_t>& out, const UpdateLeverageAction& action) {
    Packer p(out);
    p.map(4);
    p.key_str("type", action.type);
    p.key_uint("asset", action.asset);
    p.key_bool("isCross", action.is_cross);
    p.key_uint("leverage", action.leverage);
}

void append_json(std::string& out, const OrderWire& o) {
    out.push_back('{');
    uint_member(out, "a", o.a, true);
    bool_member(out, "b", o.b);
    str_member(out, "p", o.p);
    str_member(out, "s", o.s);
    bool_member(out, "r", o.r);
    key(out, "t");
    out += "{\"limit\":{";
    str_member(out, "tif", o.t.limit.tif, true);
    out += "}}";
    if (o.c) str_member(out, "c", *o.c);
    out.push_back('}');
}

void append_json(std::string& out, const OrderAction& action) {
    out.push_back('{');
    str_member(out, "type", action.type, true);
    key(out, "orders");
    out.push_back('[');
    for (std::size_t i = 0; i < action.orders.size(); ++i) {
        if (i) out.push_back(',');
        append_json(out, action.orders[i]);
    }
    out.push_back(']');
    str_member(out, "grouping", action.grouping);
    if (action.builder) {
        key(out, "builder");
        out.push_back('{');
        str_member(out, "b", action.builder->b, true);
        uint_member(out, "f", action.builder->f);
        out.push_back('}');
    }
    out.push_back('}');
}

void append_json(std::string& out, const CancelAction& action) {
    out.push_back('{');
    str_member(out, "type", action.type, true);
    key(out, "cancels");
    out.push_back('[');
    for (std::size_t i = 0; i < action.cancels.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('{');
        uint_member(out, "a", action.cancels[i].a, true);
        uint_member(out, "o", action.cancels[i].o);
        out.push_back('}');
    }
    out += "]}";
}

void append_json(std::string& out, const CancelByCloidAction& action) {
    out.push_back('{');
    str_member(out, "type", action.type, true);
    key(out, "cancels");
    out.push_back('[');
    for (std::size_t i = 0; i < action.cancels.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('{');
        uint_member(out, "asset", action.cancels[i].asset, true);
        str_member(out, "cloid", action.cancels[i].cloid);
        out.push_back('}');
    }
    out += "]}";
}

void append_json(std::string& out, const BatchModifyAction& action) {
    out.push_back('{');
    str_member(out, "type", action.type, true);
    key(out, "modifies");
    out.push_back('[');
    for (std::size_t i = 0; i < action.modifies.size(); ++i) {
        const auto& m = action.modifies[i];
        if (i) out.push_back(',');
        out.push_back('{');
        key(out, "oid", true);
        if (const auto* oid = std::get_if<std::uint64_t>(&m.oid)) {
            out += std::to_string(*oid);
        } else {
            json_text::append_string(out, std::get<std::string>(m.oid));
        }
        key(out, "order");
        append_json(out, m.order);
        out.push_back('}');
    }
    out += "]}";
}

}  // namespace corvanite::hyperliquid
