#include "executor/pub_cli/set_credentials.hpp"

namespace corvanite::pub_cli::set_credentials {

Result<void> run(const std::filesystem::path&, const SetCredentials&) { return fail("not yet"); }

}  // namespace corvanite::pub_cli::set_credentials
