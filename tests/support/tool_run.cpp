#include "tests/support/tool_run.h"

#include <filesystem>

#include "tests/support/run_program.h"

namespace selfext::test {

ToolRun runTool(const std::vector<std::string>& args, const std::string& cwd, bool errorsOnTerminal,
                const std::string& tool, const std::string& input) {
    RunOptions options;
    options.program = tool;
    options.arguments = args;
    options.workDirectory = cwd.empty() ? std::filesystem::current_path().string() : cwd;
    options.errorsToTerminal = errorsOnTerminal;
    options.standardInput = input;
    RunResult result = runProgram(options);
    ToolRun run;
    run.status = result.exitStatus;
    run.out = result.output;
    run.err = result.errors;
    return run;
}

}  // namespace selfext::test
