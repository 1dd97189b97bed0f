#pragma once
// Nodes taken out of a node-based map, kept to hold later entries: an entry written into a
// kept node reuses its storage, and that of the strings inside it, instead of allocating.
// A table whose entries come and go at a steady rate then allocates nothing once it has
// reached its working size.
//
//     if (spare.empty()) { it = map.try_emplace(key).first; }
//     else { auto node = spare.take(); node.key().assign(key); it = map.insert(std::move(node)).position; }
//     ...
//     spare.keep(map.extract(it));
#include <cstddef>
#include <utility>
#include <vector>

namespace corvanite::utils {

template <class Node, std::size_t Max = 256>
class SpareNodes {
public:
    SpareNodes() = default;
    SpareNodes(SpareNodes&&) noexcept = default;
    SpareNodes& operator=(SpareNodes&&) noexcept = default;
    // Nodes belong to one map: a copy of the map starts without spares.
    SpareNodes(const SpareNodes&) {}
    SpareNodes& operator=(const SpareNodes&) { return *this; }

    bool empty() const noexcept { return nodes_.empty(); }
    std::size_t size() const noexcept { return nodes_.size(); }

    // The last node kept; the list must not be empty.
    Node take() {
        Node node = std::move(nodes_.back());
        nodes_.pop_back();
        return node;
    }
    // Keeps a node unless Max are kept already (then it is freed).
    void keep(Node&& node) {
        if (node.empty() || nodes_.size() >= Max) return;
        // A large Max is room for bursts, not memory every table holds from its first sweep.
        if (nodes_.capacity() == 0) nodes_.reserve(Max < 256 ? Max : 256);
        nodes_.push_back(std::move(node));
    }

private:
    std::vector<Node> nodes_;
};

}  // namespace corvanite::utils
