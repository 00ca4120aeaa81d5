#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct libdeflate_compressor;

namespace quirebind {

struct LibdeflateFree
{
    void operator()(libdeflate_compressor* p) const;
};
using LibdeflateCompressorPtr = std::unique_ptr<libdeflate_compressor, LibdeflateFree>;

// Compresses independent pieces of one long raw deflate stream with libdeflate, which is faster
// than zlib for the same size but only compresses whole buffers into complete streams. Each piece
// is made to end as zlib's sync flush ends one (see end_as_piece), so pieces can follow one
// another and a final block after them; none refers back to the data before it.
class BlockDeflater
{
public:
    // `level` on zlib's scale (0 to 9): libdeflate's level that makes output no larger than
    // zlib's at that level on the merge's XML (bench/deflaters.cpp measures it).
    explicit BlockDeflater(int level);

    // `output` is replaced by the compressed piece.
    void compress(const char* data, std::size_t size, std::string& output);

    static int libdeflate_level(int zlib_level);

private:
    LibdeflateCompressorPtr compressor_;
    // Room for a piece, kept between pieces so that its pages are not faulted in each time.
    std::string scratch_;
};

// Turns a complete raw deflate stream into a piece another can follow: its final block is marked
// as not final, and an empty stored block after it brings the stream to a byte boundary. Throws
// Error when `stream` is not a complete deflate stream.
void end_as_piece(std::string& stream);

} // namespace quirebind
