// Running the joined program with a pseudo-terminal as its controlling
// terminal, so that the overwrite prompt reads real keystrokes from /dev/tty.
//
// The program drops keys typed before the prompt, so a key may only be sent
// once the program has switched the terminal out of canonical mode. The
// runner watches the terminal's modes through the master side and answers
// each such switch with the next key of the list (or a signal). With output
// to the terminal, a prompt also counts as answered once its key's echo has
// shown, so back-to-back prompts are never mistaken for one; with output to a
// pipe (buffered until the end) the runner relies on seeing canonical mode
// come back between prompts, so runs with a pipe should ask one question.
#pragma once
#include <termios.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace selfext::test {

struct TerminalRunOptions {
    RunOptions run;
    // Standard output (and error) to the terminal, which is set to pass the
    // bytes unchanged (no output processing), or to a pipe.
    bool outputToTerminal = true;
    std::vector<std::string> keys;  // keys[i] answers the i-th prompt
    // Bytes typed before the program starts; the program must never read them.
    std::string typeAhead;
    int interruptAtPrompt = -1;     // at this prompt, send the signal instead of a key
    int interruptSignal = SIGINT;
    // Called with the process id at each prompt, before its key is sent,
    // while the program waits: to look at the process from outside.
    std::function<void(pid_t)> atPrompt;
};

struct TerminalRunResult {
    std::string output;            // standard output and error, byte for byte
    int exitStatus = -1;           // or -1 when the process did not exit normally
    int termSignal = 0;            // the signal that ended the process, or 0
    bool timedOut = false;
    int prompts = 0;               // times the program switched to single-key mode
    tcflag_t localModesBefore = 0; // the terminal's c_lflag when the program started
    tcflag_t localModesAfter = 0;  // and after it ended
    std::string strayInput;        // bytes typed but left unread when the program ended
};

TerminalRunResult runWithTerminal(const TerminalRunOptions& options);

}  // namespace selfext::test
