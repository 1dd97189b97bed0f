// Order and execution pushes read in place, the private frames that follow every order.
#include <utility>

#include "exchange_lib/api/bybit/parse_account.hpp"
#include "exchange_lib/api/bybit/user_events.hpp"
#include "exchange_lib/api/json_on_demand.hpp"
#include "exchange_lib/utils/integer_text.hpp"

namespace corvanite::user_data_stream::bybit {

namespace jo = api::on_demand;
namespace od = jo::od;

namespace {

// A JSON integer or a text of decimal digits.
std::optional<std::int64_t> time_of(od::value& v) {
    if (auto i = jo::integer(v)) return i;
    if (auto t = jo::text(v)) return utils::signed_integer(*t);
    return std::nullopt;
}

bool read_order(std::string_view key, od::value& v, OrderFields& f) {
    if (key == "symbol") f.symbol = jo::text(v);
    else if (key == "category") f.category = jo::text(v);
    else if (key == "orderId") f.order_id = jo::text(v);
    else if (key == "orderLinkId") f.order_link_id = jo::text(v);
    else if (key == "side") f.side = jo::text(v);
    else if (key == "orderStatus") f.status = jo::text(v);
    else if (key == "orderType") f.order_type = jo::text(v);
    else if (key == "timeInForce") f.time_in_force = jo::text(v);
    else if (key == "feeCurrency") f.fee_currency = jo::text(v);
    else if (key == "qty") f.qty = jo::number_or_text(v);
    else if (key == "price") f.price = jo::number_or_text(v);
    else if (key == "cumExecQty") f.cum_exec_qty = jo::number_or_text(v);
    else if (key == "cumExecFee") f.cum_exec_fee = jo::number_or_text(v);
    else if (key == "avgPrice") f.avg_price = jo::number_or_text(v);
    else if (key == "cumRealisedPnl") f.cum_realised_pnl = jo::number_or_text(v);
    else if (key == "reduceOnly") f.reduce_only = jo::boolean(v);
    else if (key == "createdTime") f.created_time = time_of(v);
    else if (key == "updatedTime") f.updated_time = time_of(v);
    return true;
}

bool read_execution(std::string_view key, od::value& v, ExecutionFields& f) {
    if (key == "symbol") f.symbol = jo::text(v);
    else if (key == "category") f.category = jo::text(v);
    else if (key == "orderId") f.order_id = jo::text(v);
    else if (key == "orderLinkId") f.order_link_id = jo::text(v);
    else if (key == "side") f.side = jo::text(v);
    else if (key == "orderType") f.order_type = jo::text(v);
    else if (key == "execType") f.exec_type = jo::text(v);
    else if (key == "execId") f.exec_id = jo::text(v);
    else if (key == "feeCurrency") f.fee_currency = jo::text(v);
    else if (key == "execFee") f.exec_fee = jo::number_or_text(v);
    else if (key == "execQty") f.exec_qty = jo::number_or_text(v);
    else if (key == "execPrice") f.exec_price = jo::number_or_text(v);
    else if (key == "execPnl") f.exec_pnl = jo::number_or_text(v);
    else if (key == "isMaker") f.is_maker = jo::boolean(v);
    else if (key == "execTime") f.exec_time = time_of(v);
    return true;
}

}  // namespace

std::vector<ExecutorEvent> dispatch_text(api::FrameParser& parser, std::string_view text,
                                         const std::vector<Symbol>& symbols, bool spot) {
    const auto by_document = [&] {
        const boost::json::value* doc = parser.parse(text);
        return doc ? dispatch(*doc, symbols, spot) : std::vector<ExecutorEvent>{};
    };
    od::object root;
    if (!jo::root_object(parser, text, root)) return by_document();
    const auto topic = jo::text_field(root, "topic");
    if (!topic || (*topic != "order" && !topic->starts_with("execution"))) return by_document();
    if (root.reset().error() != simdjson::SUCCESS) return by_document();
    const bool orders = *topic == "order";

    std::vector<ExecutorEvent> out;
    bool shaped = true;
    bool has_data = false;
    const bool walked = jo::for_each_field(root, [&](std::string_view key, od::value& v) {
        if (key != "data") return true;
        has_data = true;
        od::array data;
        if (!jo::array(v, data)) return shaped = false;
        return jo::for_each_element(data, [&](od::value& item) {
            od::object element;
            if (!jo::object(item, element)) return true;
            if (orders) {
                OrderFields f;
                if (!jo::for_each_field(element, [&](std::string_view k, od::value& x) { return read_order(k, x, f); })) {
                    return false;
                }
                auto event = order_update(f, spot);
                // An unknown symbol is worth its warning: the long way gives it.
                if (!event) return primitives::traded(category_product(f.category)) ? (shaped = false) : true;
                out.push_back(std::move(*event));
            } else {
                ExecutionFields f;
                if (!jo::for_each_field(element, [&](std::string_view k, od::value& x) {
                        return read_execution(k, x, f);
                    })) {
                    return false;
                }
                if (auto event = order_fill(f, spot)) out.push_back(std::move(*event));
            }
            return true;
        });
    });
    if (!walked || !shaped) return by_document();
    if (!has_data) return {};
    return out;
}

}  // namespace corvanite::user_data_stream::bybit
