#pragma once

#include "merge/package/package.h"
#include "merge/xml/body_stream.h"

#include <cstdint>
#include <string>

namespace quirebind {

// A part of a package read in pieces, its length checked against what its ZIP entry says.
class PartReader
{
public:
    // Throws Error naming the package when the part cannot be opened.
    PartReader(const Package& package, const std::string& part);
    // Fills `buffer` with up to `size` bytes, returns how many: 0 at the part's end. Throws
    // Error naming the package and the part when they cannot be read, or are longer or shorter
    // than the entry says (the file is damaged).
    std::size_t read(char* buffer, std::size_t size);

private:
    [[noreturn]] void fail(const std::string& reason) const;

    const Package& package_;
    std::string part_;
    ZipFilePtr file_;
    std::uint64_t declared_ = 0;  // the entry's size, as its header says
    std::uint64_t delivered_ = 0; // bytes read so far
};

// Reads `package`'s main part through `handler` (xml/body_stream.h), one child of the body at a
// time, in bounded pieces.
void stream_main_part(const Package& package, BodyStream::Handler& handler);

} // namespace quirebind
