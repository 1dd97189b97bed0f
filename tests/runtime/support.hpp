#pragma once
#include "tests/support/io_threads.hpp"

namespace corvanite::runtime::testing {

using Pool = test_support::IoThreads;
using test_support::eventually;
using test_support::recv_within;
using test_support::stays_empty;

}  // namespace corvanite::runtime::testing
