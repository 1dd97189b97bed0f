#pragma once
// Header fields as a fake server saw or sends them: wire order and spelling kept,
// lookups ignore case the way HTTP does.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanite::test_support {

class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    Headers() = default;
    Headers(std::initializer_list<Field> fields) : fields_(fields) {}

    void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

    // First value of the field, if present.
    std::optional<std::string> get(std::string_view name) const;
    // Every value of the field in wire order.
    std::vector<std::string> get_all(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
    // Value or "" when absent; handy in EXPECT_EQ.
    std::string value(std::string_view name) const { return get(name).value_or(std::string{}); }

    const std::vector<Field>& fields() const { return fields_; }
    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }

private:
    std::vector<Field> fields_;
};

bool iequals(std::string_view a, std::string_view b);

}  // namespace corvanite::test_support
