#pragma once
// The calling thread's heap allocations, counted by the operator new of the programs that link
// this: a steady flow of frames, requests or orders must not cost the loop thread a trip to the
// heap.
#include <cstddef>

namespace corvanite::net_test {

std::size_t thread_allocations();

}  // namespace corvanite::net_test
