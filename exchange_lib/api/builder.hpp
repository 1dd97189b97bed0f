#pragma once
// The builder address that Hyperliquid and Aster orders are attributed to, and the fee
// approval `check` asks for. A build option, empty by default: without it orders carry no
// builder and no approval is asked for.
#include <string>

namespace corvanite::api::builder {

// "0x" and 40 hex digits, or empty.
std::string address();

// Replaces the build's address for the rest of the process (tests).
void set_address_for_tests(std::string address);

}  // namespace corvanite::api::builder
