#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// What the fuzz targets and their regression test run: the merge in memory, where a
// quirebind::Error is an answer and anything else (another exception, a crash, a sanitizer
// report) is a fault.
namespace quirebind::fuzz {

enum class Outcome { merged, refused };

// A small valid document with a style, a list, a footnote, a comment, a link, a picture and a
// section break with a header: what a merge carries, so that the fuzzed side meets all of it.
const std::string& fixed_document();

// Merges `master` and `later` in memory. A merged output must read back as a package whose main
// part is well-formed, and hold, as a plain reader apart from the merge's own sees it, the
// master's body text and then the later document's, in order, with the master's notes and
// comments and those the later body names; when it does not, this throws std::logic_error. An
// Error with an empty message also throws std::logic_error: the user would see nothing.
Outcome merge_pair_of(std::string master, std::string later);

// Throws std::logic_error when `output`, read apart from the merge's own reader, lacks text its
// inputs had: the master's body text and then the later document's, in order (the master's
// closing section properties left out); every note and comment of the master, and those the
// later document's body names. An input a plain reader cannot read is not judged.
void check_nothing_lost(const std::string& master, const std::string& later,
                        const std::string& output);

// The input as master ahead of the fixed document, then as later document behind it.
void run_one_document(const std::uint8_t* data, std::size_t size);

// A pair input: the first document's length as 4 bytes (little-endian), the first document, then
// the second. A length past the end takes everything for the first document.
std::pair<std::string, std::string> split_pair(const std::uint8_t* data, std::size_t size);
std::string join_pair(const std::string& first, const std::string& second);
void run_pair(const std::uint8_t* data, std::size_t size);

} // namespace quirebind::fuzz
