// Commands whose grammar exists but whose work this build does not carry yet.
#include "executor/pub_cli/check.hpp"
#include "executor/pub_cli/register_orderly.hpp"

namespace corvanite::pub_cli {

namespace check {
bool available() { return false; }
Result<void> run(const std::filesystem::path&, const CheckCmd&) {
    return fail("`check` is not available in this build");
}
}  // namespace check

namespace register_orderly {
Result<void> run(const std::filesystem::path&, const RegisterOrderly&) {
    return fail("`register-orderly` is not available in this build");
}
}  // namespace register_orderly

}  // namespace corvanite::pub_cli
