// Test support: running the built tools (selfext-make by default) as a user
// would, with their status and both output streams.
#pragma once
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace selfext::test {

// Runs `tool` with `args` in `cwd` (by default the current directory);
// standard error goes to a terminal when `errorsOnTerminal` is set, else to a
// pipe like standard output. Standard input is `input` (default /dev/null).
RunResult runTool(const std::vector<std::string>& args, const std::string& cwd = "", bool errorsOnTerminal = false,
                  const std::string& tool = makeToolPath(), const std::string& input = "");

}  // namespace selfext::test
