// Fuzzing harness: runs the program's own code on one input at a time inside
// one long-lived process, so that each input meets the state of a fresh
// process.
//
// The fuzz build links replacements for the few platform functions whose
// real versions would end the fuzzer or wait for a person: the process exit
// jumps back to the harness, the console is checked and then discarded, the
// keyboard answers at once, and memory is sized by the harness. Every global
// record of the program is reset before each input, and every descriptor
// that an input left open is closed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace selfext::fuzz {

// Stream buffers are at most this large, as in the program.
static const size_t largestBuffer = 65000;

// Zeroes every global record of the program (decodeState, both streams,
// bufferSize), frees the stream buffers, empties the console buffer, closes
// every descriptor opened since the harness started and sets the size that
// the next run's buffers get from the memory query.
void resetProgramState(uint16_t nextBufferSize);

// Runs `body` and gives true if it returned, false if the program ended
// through its exit (which, in this build, jumps back here).
bool runUntilExit(void (*body)(void*), void* context);

// Everything in the file behind `fd`, read from its start.
std::string fileContents(int fd);

// The files the targets plant and look at. Writing or listing fails only
// when the fuzzer's own directory is gone, which ends it with a report; a
// file that cannot be opened reads as "<cannot open>", so that the check
// that wanted its contents reports it. No symbolic link is followed: a file
// that an input made into one does not read as its target.
void writeWholeFile(const std::string& path, const void* bytes, size_t size);
std::string contentsOf(const std::string& path);
// The names in `directory` but "." and "..", in the order listed.
std::vector<std::string> entriesOf(const std::string& directory);

// The buffer size that puts `length` bytes of input exactly against the end
// of the input buffer (capped at the program's largest buffer), so that a
// read past the data lands in the allocator's guard zone at once.
uint16_t snugBufferSize(size_t length);

// Answers the overwrite prompt for this name with 'n' and every other
// prompt alternately with 'y' and 'n' (starting with 'y').
static const char protectedName[] = "KEEP.TXT";
// How many prompts this input answered with 'y'.
unsigned yesAnswers();

}  // namespace selfext::fuzz
