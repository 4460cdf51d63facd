// Test support: pipes that feed a tool its input, as a shell's pipe, a
// named pipe (FIFO) or a <(...) would: one written while the tool reads it,
// and one whose writer has written everything and gone before the tool
// starts.
#pragma once
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace selfext::test {

// Writes `bytes` to a pipe on a thread of its own, as the program at the
// other end of a shell's pipe would, and closes it: to the write end
// `writeEnd`, or (when it is -1) to the named pipe `namedPipe`, opened once
// the tool opens it for reading; when it never does (it refused the pipe
// unopened) the writer gives up after 20 s, so that the test ends. SIGPIPE
// is held back on the thread: a tool that stops reading gives the write
// EPIPE, not the test's end.
std::thread writeIntoPipe(const std::string& namedPipe, int writeEnd, const std::vector<uint8_t>& bytes);

// Holds SIGPIPE back on the calling thread, so that a write to a pipe that
// the tool has stopped reading fails with EPIPE instead of ending the test.
void holdBackPipeSignal();

// The read end of a pipe that holds all of `bytes` and has no writer any
// more, as a pipe does once the command on its other end has written
// everything and ended: the unnamed pipe of a shell's `cmd |` or <(cmd),
// or, where `namedPipe` is given, that named pipe as `< PIPE` opens it.
// The descriptor stays open across exec, so that a child has it under the
// same number (/dev/fd/N). -1 when the pipe cannot take the bytes at once.
int pipeWhoseWriterHasGone(const std::string& namedPipe, const std::vector<uint8_t>& bytes);

}  // namespace selfext::test
