#pragma once
// The calling thread's heap allocations, counted by this test program's operator new: a steady
// flow of frames or requests must not cost the loop thread a trip to the heap.
#include <cstddef>

namespace corvanite::net_test {

std::size_t thread_allocations();

}  // namespace corvanite::net_test
