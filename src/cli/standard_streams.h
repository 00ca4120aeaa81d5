#pragma once

#include <cstddef>
#include <string>

namespace quirebind {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file the program
// opens later (a temporary file, the output) takes its number and receives what is meant for
// the stream. Call it first in main, before anything is opened. Remembers whether standard
// output was closed.
void open_standard_streams();

// Throws Error when standard output was closed when the program started: what it would print
// has nowhere to go.
void check_standard_output();

// Writes all of `bytes` to standard output. Throws Error naming the cause ("cannot write to
// standard output: No space left on device"), a closed pipe included: that is not left to
// SIGPIPE, which would end the program without a word.
void write_standard_output(const char* bytes, std::size_t size);
void print_standard_output(const std::string& text);

} // namespace quirebind
