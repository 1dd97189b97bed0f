#pragma once
// Counts the heap allocations of a benchmark program, so a benchmark can report how many one
// frame or one order costs. Include from exactly one file of a program: it replaces the global
// operator new.
//
//     const std::uint64_t a0 = bench_allocs::count();
//     ... the work of n frames ...
//     state.counters["allocs_per_frame"] = double(bench_allocs::count() - a0) / n;
// The counting operator new pairs with free(); GCC cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench_allocs {
inline std::atomic<std::uint64_t> g_count{0};
inline std::uint64_t count() { return g_count.load(std::memory_order_relaxed); }
// The calling thread's own allocations, for work that shares the process with server threads.
inline thread_local std::uint64_t t_count = 0;
inline std::uint64_t thread_count() { return t_count; }
// Called on each allocation of the thread that set it (a tracer that finds where they come from).
inline thread_local void (*t_hook)() = nullptr;
inline void* allocate(std::size_t n, std::size_t align = 0) {
    g_count.fetch_add(1, std::memory_order_relaxed);
    ++t_count;
    if (t_hook != nullptr) t_hook();
    if (n == 0) n = 1;
    return align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                             : std::malloc(n);
}
}  // namespace bench_allocs

void* operator new(std::size_t n) {
    if (void* p = bench_allocs::allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = bench_allocs::allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = bench_allocs::allocate(n, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
    if (void* p = bench_allocs::allocate(n, static_cast<std::size_t>(a))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return bench_allocs::allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return bench_allocs::allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
