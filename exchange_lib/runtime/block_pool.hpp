#pragma once
// Memory for the waits of the hot path (a stream's select after each frame, a receiver parked
// on its channel), which come and go with every frame and must not reach the heap. Asio's own
// recycling keeps a few blocks of any size per thread and goes to the heap when none of them is
// large enough, or when the blocks a thread needs were freed on another. Here each size, in
// 64-byte steps up to 1 KiB, has a list per thread, and a depot shared by all threads that
// takes a thread's surplus and refills a thread that ran out: once the blocks a process needs
// at once exist, a wait never reaches the heap again, whichever thread frees it.
#include <cstddef>
#include <mutex>
#include <new>

namespace corvanite::runtime::block_pool {

inline constexpr std::size_t kStep = 64;
inline constexpr std::size_t kSizes = 16;  // up to 1 KiB; larger blocks come from the heap
inline constexpr std::size_t kKeep = 64;   // blocks a thread keeps per size before the depot takes half

namespace detail {

struct FreeBlock {
    FreeBlock* next;
};

struct List {
    FreeBlock* head = nullptr;
    std::size_t count = 0;

    void push(FreeBlock* b) noexcept {
        b->next = head;
        head = b;
        ++count;
    }
    FreeBlock* pop() noexcept {
        FreeBlock* b = head;
        if (b != nullptr) {
            head = b->next;
            --count;
        }
        return b;
    }
    // Moves up to n blocks to `to`.
    void move(List& to, std::size_t n) noexcept {
        for (; n > 0 && head != nullptr; --n) to.push(pop());
    }
};

struct Depot {
    std::mutex mutex;
    List lists[kSizes];
};

// Lives as long as the process: blocks of threads that have ended wait here for others.
inline Depot& depot() {
    static Depot* const d = new Depot;
    return *d;
}

struct Lists {
    List lists[kSizes];
    ~Lists();
};

// Never destroyed: after the thread's lists have gone (its exit), it uses the depot directly.
inline thread_local bool t_gone = false;
inline thread_local Lists t_lists;

inline Lists::~Lists() {
    t_gone = true;
    Depot& d = depot();
    std::lock_guard lock(d.mutex);
    for (std::size_t i = 0; i < kSizes; ++i) lists[i].move(d.lists[i], lists[i].count);
}

inline std::size_t size_index(std::size_t size) noexcept { return (size + kStep - 1) / kStep; }

}  // namespace detail

inline void* allocate(std::size_t size) {
    const std::size_t i = detail::size_index(size);
    if (i == 0 || i > kSizes) return ::operator new(size);
    if (!detail::t_gone) {
        detail::List& mine = detail::t_lists.lists[i - 1];
        if (detail::FreeBlock* b = mine.pop()) return b;
        detail::Depot& d = detail::depot();
        std::lock_guard lock(d.mutex);
        d.lists[i - 1].move(mine, kKeep / 2);
        if (detail::FreeBlock* b = mine.pop()) return b;
    } else {
        detail::Depot& d = detail::depot();
        std::lock_guard lock(d.mutex);
        if (detail::FreeBlock* b = d.lists[i - 1].pop()) return b;
    }
    return ::operator new(i * kStep);
}

inline void deallocate(void* p, std::size_t size) noexcept {
    const std::size_t i = detail::size_index(size);
    if (i == 0 || i > kSizes) {
        ::operator delete(p);
        return;
    }
    auto* b = static_cast<detail::FreeBlock*>(p);
    if (detail::t_gone) {
        detail::Depot& d = detail::depot();
        std::lock_guard lock(d.mutex);
        d.lists[i - 1].push(b);
        return;
    }
    detail::List& mine = detail::t_lists.lists[i - 1];
    mine.push(b);
    if (mine.count <= kKeep) return;
    detail::Depot& d = detail::depot();
    std::lock_guard lock(d.mutex);
    mine.move(d.lists[i - 1], kKeep / 2);
}

// For allocate_shared, containers and Asio's bind_allocator.
template <class T>
struct Allocator {
    using value_type = T;

    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        return static_cast<T*>(block_pool::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { block_pool::deallocate(p, n * sizeof(T)); }

    template <class U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace corvanite::runtime::block_pool
