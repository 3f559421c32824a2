#include "tools/dispack/cli.h"

namespace dispack {

int run_check(const std::vector<std::string>&) { return fail("check: not built yet"); }

}  // namespace dispack
