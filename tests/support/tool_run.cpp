/*
 * Gathers one tool run's settings into a RunOptions for runProgram; fields not set here, such as
 * timeoutSeconds, keep what RunOptions gives them.
 */
#include "tests/support/tool_run.h"

#include <filesystem>

namespace selfext::test {

RunResult runTool(const std::vector<std::string>& args, const std::string& cwd, bool errorsOnTerminal,
                  const std::string& tool, const std::string& input) {
    RunOptions options;
    options.program = tool;
    options.arguments = args;
    // Looked up at each call, so an earlier change of the test process's directory counts.
    options.workDirectory = cwd.empty() ? std::filesystem::current_path().string() : cwd;
    options.errorsToTerminal = errorsOnTerminal;
    options.standardInput = input;
    return runProgram(options);
}

}  // namespace selfext::test
