#pragma once
namespace corvanite::daemon {
// True while the product service's address is the built-in placeholder, which never resolves.
bool service_base_is_placeholder();
}  // namespace corvanite::daemon
