#pragma once
// Strings of this thread kept for reuse, one list per purpose: a string taken here and given
// back once used lets a steady flow of them (order frames, client order ids) allocate nothing.
//
//     std::string frame = SpareStrings<FrameTag>::take(1024);
//     ... write it ...
//     SpareStrings<FrameTag>::give_back(std::move(frame));
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvanite::utils {

template <class Purpose, std::size_t Kept = 4>
struct SpareStrings {
    // An empty string with room for `reserve` bytes: one given back on this thread when there is one.
    static std::string take(std::size_t reserve) {
        std::string out;
        auto& spare = list();
        if (!spare.empty()) {
            out = std::move(spare.back());
            spare.pop_back();
            out.clear();
        }
        out.reserve(reserve);
        return out;
    }

    // Keeps a used string's storage for the next take() on this thread. Strings short enough
    // to live inside the string object have none worth keeping.
    static void give_back(std::string&& used) {
        auto& spare = list();
        if (spare.size() >= Kept || used.capacity() <= std::string().capacity()) return;
        if (spare.capacity() < Kept) spare.reserve(Kept);
        spare.push_back(std::move(used));
    }

private:
    static std::vector<std::string>& list() {
        thread_local std::vector<std::string> spare;
        return spare;
    }
};

// The same for strings taken on one thread and given back on another (an order's id is made
// on the executor's loop and its frame is written on the session's): one list for the process,
// under a lock held for a move.
template <class Purpose, std::size_t Kept = 16>
struct SharedSpareStrings {
    static std::string take(std::size_t reserve) {
        std::string out;
        {
            Pool& p = pool();
            std::lock_guard lock(p.mutex);
            if (p.count > 0) out = std::move(p.kept[--p.count]);
        }
        out.clear();
        out.reserve(reserve);
        return out;
    }

    static void give_back(std::string&& used) {
        if (used.capacity() <= std::string().capacity()) return;
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        if (p.count < Kept) p.kept[p.count++] = std::move(used);
    }

private:
    struct Pool {
        std::mutex mutex;
        std::string kept[Kept];
        std::size_t count = 0;
    };
    static Pool& pool() {
        static Pool p;
        return p;
    }
};

}  // namespace corvanite::utils
