#pragma once
// The MongoDB registry in which signal sources publish where producers may send to: one
// collection per producer pod, one document per receiving client. One shared handle serves
// every source; its calls block, so sources make them through the async_ forms, which run
// them on the handle's own threads.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace corvanite::signal_manager {

// Where the registry lives. Never built into the code: it comes from configuration or the
// environment.
struct RegistrySettings {
    std::string uri;       // mongodb://[user:password@]host[:port][,...][/?options]
    std::string database;  // the database holding the collections

    // CORVANITE_SIGNAL_MONGODB_URI and CORVANITE_SIGNAL_MONGODB_DB; an error naming the
    // variable when one is unset or empty.
    static tl::expected<RegistrySettings, std::string> from_env();
};

inline constexpr const char* kRegistryUriVar = "CORVANITE_SIGNAL_MONGODB_URI";
inline constexpr const char* kRegistryDatabaseVar = "CORVANITE_SIGNAL_MONGODB_DB";

// The driver opens a shared-memory counter segment named after the process when the program
// loads, and removes it only at a normal exit: a daemon that ends with _exit, is detached or is
// killed would leave one in /dev/shm for good, and a later process given the same pid would
// print a driver warning on its standard error. Nothing here reads the counters, so the name is
// dropped at once; the mapping itself lives on until the process ends. Called once before the
// driver's own start-up (a name left by an earlier process of this pid) and once after it.
// False when a segment of that name is still there (another account's, which this one may not
// remove): the driver will then say on standard error that it could not create its own.
bool drop_driver_counter_name() noexcept;
// The file of that segment for the calling process, "/dev/shm/mongoc-<pid>", written without
// allocating (safe after fork and before the C library's start).
void driver_counter_path(char (&out)[40]) noexcept;

// The connection text for log lines: the password shown as "***".
std::string redact_uri(std::string_view text);

// One registration: written with upsert, so the first creates the document and later ones
// rewrite it; created_ts is written only on creation.
struct Registration {
    std::string client_pod_name;
    std::string ip_address;
    std::int32_t port = 0;
    std::int64_t ts_ms = 0;  // registration_ts, last_keepalive_ts and created_ts
};

class RegistryDatabase {
public:
    // Parses the address and starts the client pool; no server is contacted yet. Time-outs
    // the address does not set are 5 s to select a server and connect, 10 s per reply.
    static tl::expected<std::shared_ptr<RegistryDatabase>, std::string> connect(const RegistrySettings& settings);
    ~RegistryDatabase();
    RegistryDatabase(const RegistryDatabase&) = delete;
    RegistryDatabase& operator=(const RegistryDatabase&) = delete;

    // Blocking calls; error texts never hold the password.
    tl::expected<void, std::string> register_endpoint(std::string_view collection, const Registration& r);
    // Sets last_keepalive_ts of the client's document (no upsert); gives how many documents
    // matched.
    tl::expected<std::int64_t, std::string> keepalive(std::string_view collection, std::string_view client_pod_name,
                                                      std::int64_t ts_ms);

    // The same on the handle's threads, resuming the caller on its own executor.
    boost::asio::awaitable<tl::expected<void, std::string>> async_register_endpoint(std::string collection,
                                                                                    Registration r);
    boost::asio::awaitable<tl::expected<std::int64_t, std::string>> async_keepalive(std::string collection,
                                                                                    std::string client_pod_name,
                                                                                    std::int64_t ts_ms);

    const std::string& database() const;

private:
    struct Impl;
    explicit RegistryDatabase(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvanite::signal_manager
