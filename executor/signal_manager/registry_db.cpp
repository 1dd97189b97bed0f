#include "executor/signal_manager/registry_db.hpp"

#include <mongoc/mongoc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "exchange_lib/config/env.hpp"
#include "exchange_lib/config/proxy_url.hpp"
#include "exchange_lib/log/log.hpp"

namespace corvanite::signal_manager {

namespace {

constexpr std::string_view kTarget = "executor::signal_manager";
constexpr std::int32_t kSelectTimeoutMs = 5000;
constexpr std::int32_t kConnectTimeoutMs = 5000;
constexpr std::int32_t kSocketTimeoutMs = 10000;

void mongoc_to_log(mongoc_log_level_t level, const char* domain, const char* message, void*) {
    // The driver's own lines may quote a connection text.
    const std::string text = redact_uri(message == nullptr ? "" : message);
    const std::string_view d = domain == nullptr ? "" : domain;
    if (level <= MONGOC_LOG_LEVEL_WARNING)
        log::warn(kTarget, text, {{"domain", d}});
    else
        log::debug(kTarget, text, {{"domain", d}});
}

}  // namespace

void driver_counter_path(char (&out)[40]) noexcept {
    // Plain system calls only: this also runs before the C library has finished its own start.
    constexpr char kPrefix[] = "/dev/shm/mongoc-";
    std::size_t at = 0;
    for (; kPrefix[at] != '\0'; ++at) out[at] = kPrefix[at];
    char digits[16];
    std::size_t n = 0;
    for (auto pid = static_cast<unsigned>(::getpid()); n == 0 || pid != 0; pid /= 10) {
        digits[n++] = static_cast<char>('0' + pid % 10);
    }
    while (n > 0) out[at++] = digits[--n];
    out[at] = '\0';
}

bool drop_driver_counter_name() noexcept {
    char path[40];
    driver_counter_path(path);
    if (::unlink(path) == 0) return true;
    // Read errno only through the call's result: this runs before the C library's start.
    return ::access(path, F_OK) != 0;
}

namespace {

void init_driver() {
    static std::once_flag once;
    std::call_once(once, [] {
        mongoc_init();
        mongoc_log_set_handler(mongoc_to_log, nullptr);
    });
}

// Replaces every occurrence of each secret with "***".
std::string mask(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& s : secrets) {
        if (s.empty()) continue;
        for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3))
            text.replace(at, s.size(), "***");
    }
    return text;
}

struct Bson {
    bson_t doc = BSON_INITIALIZER;
    Bson() = default;
    Bson(const Bson&) = delete;
    Bson& operator=(const Bson&) = delete;
    ~Bson() { bson_destroy(&doc); }
    bson_t* get() { return &doc; }
};

// Runs the blocking call on `pool` and resumes the caller on its own executor with the
// result. The call itself cannot be interrupted: an aborted caller ends at its next wait.
template <class R, class F>
boost::asio::awaitable<R> off_loop(boost::asio::thread_pool& pool, F call) {
    auto ex = co_await boost::asio::this_coro::executor;
    auto initiate = [&pool, ex](auto handler, F f) {
        boost::asio::post(pool, [handler = std::move(handler), f = std::move(f), ex]() mutable {
            R result = f();
            auto target = boost::asio::get_associated_executor(handler, ex);
            boost::asio::post(target, [handler = std::move(handler), result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
        });
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
        std::move(initiate), boost::asio::use_awaitable, std::move(call));
}

void append_text(bson_t* doc, const char* key, std::string_view value) {
    BSON_APPEND_UTF8(doc, key, std::string(value).c_str());
}

}  // namespace

tl::expected<RegistrySettings, std::string> RegistrySettings::from_env() {
    RegistrySettings s;
    auto uri = config::env_text(kRegistryUriVar);
    if (!uri || uri->empty()) return tl::unexpected(std::string(kRegistryUriVar) + " is not set");
    auto db = config::env_text(kRegistryDatabaseVar);
    if (!db || db->empty()) return tl::unexpected(std::string(kRegistryDatabaseVar) + " is not set");
    s.uri = std::move(*uri);
    s.database = std::move(*db);
    return s;
}

std::string redact_uri(std::string_view text) {
    // Each "scheme://user:password@" in the text loses its password.
    std::string out;
    std::size_t from = 0;
    while (true) {
        const std::size_t sep = text.find("://", from);
        if (sep == std::string_view::npos) break;
        const std::size_t start = sep + 3;
        const std::size_t end = text.find_first_of(" \t\r\n\"'`", start);
        const std::string_view rest =
            text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
        const std::size_t at = rest.rfind('@');
        out.append(text.substr(from, start - from));
        if (at == std::string_view::npos) {
            out.append(rest);
        } else {
            const std::string_view userinfo = rest.substr(0, at);
            out.append(userinfo.substr(0, userinfo.find(':')));
            out.append(":***");
            out.append(rest.substr(at));
        }
        from = start + rest.size();
    }
    out.append(text.substr(from));
    return out;
}

struct RegistryDatabase::Impl {
    mongoc_client_pool_t* pool = nullptr;
    std::string database;
    std::vector<std::string> secrets;  // password as written and as decoded
    boost::asio::thread_pool threads{2};

    ~Impl() {
        threads.join();
        if (pool != nullptr) mongoc_client_pool_destroy(pool);
    }

    std::string error_text(const bson_error_t& e) const { return mask(e.message, secrets); }

    // One update of one document; gives matchedCount.
    tl::expected<std::int64_t, std::string> update_one(std::string_view collection, bson_t* filter, bson_t* update,
                                                       bool upsert) {
        mongoc_client_t* client = mongoc_client_pool_pop(pool);
        if (client == nullptr) return tl::unexpected(std::string("no MongoDB client available"));
        mongoc_collection_t* coll =
            mongoc_client_get_collection(client, database.c_str(), std::string(collection).c_str());
        Bson opts;
        if (upsert) BSON_APPEND_BOOL(opts.get(), "upsert", true);
        Bson reply;
        bson_error_t error;
        const bool ok = mongoc_collection_update_one(coll, filter, update, opts.get(), reply.get(), &error);
        mongoc_collection_destroy(coll);
        mongoc_client_pool_push(pool, client);
        if (!ok) return tl::unexpected(error_text(error));
        bson_iter_t it;
        if (bson_iter_init_find(&it, reply.get(), "matchedCount") && BSON_ITER_HOLDS_NUMBER(&it))
            return bson_iter_as_int64(&it);
        return 0;
    }
};

RegistryDatabase::RegistryDatabase(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegistryDatabase::~RegistryDatabase() = default;

const std::string& RegistryDatabase::database() const { return impl_->database; }

tl::expected<std::shared_ptr<RegistryDatabase>, std::string> RegistryDatabase::connect(
    const RegistrySettings& settings) {
    init_driver();
    auto impl = std::make_unique<Impl>();
    impl->database = settings.database;
    // The password as written, for masking driver texts that might quote the address.
    if (const auto sep = settings.uri.find("://"); sep != std::string::npos) {
        const auto at = settings.uri.rfind('@');
        const auto colon = settings.uri.find(':', sep + 3);
        if (at != std::string::npos && colon != std::string::npos && colon < at)
            impl->secrets.push_back(settings.uri.substr(colon + 1, at - colon - 1));
    }
    bson_error_t error;
    mongoc_uri_t* uri = mongoc_uri_new_with_error(settings.uri.c_str(), &error);
    if (uri == nullptr) return tl::unexpected("invalid MongoDB address: " + impl->error_text(error));
    if (const char* pw = mongoc_uri_get_password(uri)) impl->secrets.emplace_back(pw);
    if (!mongoc_uri_has_option(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS))
        mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kSelectTimeoutMs);
    if (!mongoc_uri_has_option(uri, MONGOC_URI_CONNECTTIMEOUTMS))
        mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, kConnectTimeoutMs);
    if (!mongoc_uri_has_option(uri, MONGOC_URI_SOCKETTIMEOUTMS))
        mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SOCKETTIMEOUTMS, kSocketTimeoutMs);
    impl->pool = mongoc_client_pool_new_with_error(uri, &error);
    mongoc_uri_destroy(uri);
    if (impl->pool == nullptr) return tl::unexpected("MongoDB client: " + impl->error_text(error));
    mongoc_client_pool_set_error_api(impl->pool, MONGOC_ERROR_API_VERSION_2);
    mongoc_client_pool_set_appname(impl->pool, "corvanite");
    log::info(kTarget, "signal registry database", {{"uri", redact_uri(settings.uri)}, {"db", settings.database}});
    return std::shared_ptr<RegistryDatabase>(new RegistryDatabase(std::move(impl)));
}

tl::expected<void, std::string> RegistryDatabase::register_endpoint(std::string_view collection,
                                                                    const Registration& r) {
    Bson filter;
    append_text(filter.get(), "client_pod_name", r.client_pod_name);
    Bson update;
    bson_t set;
    BSON_APPEND_DOCUMENT_BEGIN(update.get(), "$set", &set);
    append_text(&set, "ip_address", r.ip_address);
    BSON_APPEND_INT32(&set, "port", r.port);
    BSON_APPEND_DATE_TIME(&set, "registration_ts", r.ts_ms);
    BSON_APPEND_DATE_TIME(&set, "last_keepalive_ts", r.ts_ms);
    bson_append_document_end(update.get(), &set);
    bson_t on_insert;
    BSON_APPEND_DOCUMENT_BEGIN(update.get(), "$setOnInsert", &on_insert);
    BSON_APPEND_DATE_TIME(&on_insert, "created_ts", r.ts_ms);
    bson_append_document_end(update.get(), &on_insert);
    auto done = impl_->update_one(collection, filter.get(), update.get(), true);
    if (!done) return tl::unexpected(std::move(done.error()));
    return {};
}

tl::expected<std::int64_t, std::string> RegistryDatabase::keepalive(std::string_view collection,
                                                                    std::string_view client_pod_name,
                                                                    std::int64_t ts_ms) {
    Bson filter;
    append_text(filter.get(), "client_pod_name", client_pod_name);
    Bson update;
    bson_t set;
    BSON_APPEND_DOCUMENT_BEGIN(update.get(), "$set", &set);
    BSON_APPEND_DATE_TIME(&set, "last_keepalive_ts", ts_ms);
    bson_append_document_end(update.get(), &set);
    return impl_->update_one(collection, filter.get(), update.get(), false);
}

boost::asio::awaitable<tl::expected<void, std::string>> RegistryDatabase::async_register_endpoint(
    std::string collection, Registration r) {
    return off_loop<tl::expected<void, std::string>>(
        impl_->threads,
        [this, collection = std::move(collection), r = std::move(r)] { return register_endpoint(collection, r); });
}

boost::asio::awaitable<tl::expected<std::int64_t, std::string>> RegistryDatabase::async_keepalive(
    std::string collection, std::string client_pod_name, std::int64_t ts_ms) {
    return off_loop<tl::expected<std::int64_t, std::string>>(
        impl_->threads, [this, collection = std::move(collection), name = std::move(client_pod_name), ts_ms] {
            return keepalive(collection, name, ts_ms);
        });
}

}  // namespace corvanite::signal_manager
