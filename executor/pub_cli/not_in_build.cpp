// Commands whose grammar exists but whose work this build does not carry yet.
#include "executor/pub_cli/register_orderly.hpp"

namespace corvanite::pub_cli {

namespace register_orderly {
Result<void> run(const std::filesystem::path&, const RegisterOrderly&) {
    return fail("`register-orderly` is not available in this build");
}
}  // namespace register_orderly

}  // namespace corvanite::pub_cli
