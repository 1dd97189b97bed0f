// Fuzz target: the daemon's request line reader, the one piece of the server that reads bytes
// from any local client. Whatever it accepts must answer with a reply that reads back as JSON.
// seeds: fuzz/corpus/rpc_line
#include <string>

#include <boost/json/parse.hpp>

#include "executor/daemon/protocol.hpp"
#include "fuzz/fuzz.hpp"

namespace fuzz_rpc_line {

using namespace corvanite;
namespace rpc = corvanite::daemon::rpc_server;

FUZZ_TARGET(rpc_line) {
    const std::string_view text = fuzz::text(data, size);
    std::string out;
    auto req = rpc::read_request(text);
    if (!req) {
        rpc::write_response(rpc::request_error_reply(req.error()), out);
    } else {
        auto reply = rpc::error_reply(req->id, rpc::kMethodNotFound, req->method);
        reply.id_text = req->id_text;
        rpc::write_response(reply, out);
    }
    boost::system::error_code ec;
    (void)boost::json::parse(out, ec);
    FUZZ_CHECK(!ec);
    return 0;
}

}  // namespace fuzz_rpc_line
