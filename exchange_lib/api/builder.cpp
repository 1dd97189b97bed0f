#include "exchange_lib/api/builder.hpp"

#include <mutex>
#include <utility>

#ifndef CORVANITE_BUILDER_ADDRESS
#define CORVANITE_BUILDER_ADDRESS ""
#endif

namespace corvanite::api::builder {

namespace {
std::mutex mutex;
std::string& current() {
    static std::string value = CORVANITE_BUILDER_ADDRESS;
    return value;
}
}  // namespace

std::string address() {
    std::lock_guard lock(mutex);
    return current();
}

void set_address_for_tests(std::string address) {
    std::lock_guard lock(mutex);
    current() = std::move(address);
}

}  // namespace corvanite::api::builder
