// The body's compression: pieces compressed apart by libdeflate, joined into one deflate stream
// that zlib reads back as the data; and the turning of a complete stream into such a piece.
#include "quoted.h"
#include "merge/package/block_deflater.h"
#include "merge/package/parallel_deflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

namespace quirebind {
namespace {

// Paragraphs as a body holds them, repeating with small differences (long matches, as in a
// merge's output).
std::string body_text(std::size_t size, unsigned seed)
{
    // Text for a given seed is the same on each run, so a failure can be reproduced. The unsigned
    // multiply wraps, which C++ defines, and the top four bits (n >> 28) give a style number from
    // 0 to 15.
    std::string text;
    unsigned n = seed;
    while (text.size() < size) {
        n = n * 1103515245u + 12345u;
        text += "<w:p><w:pPr><w:pStyle w:val=\"Heading" + std::to_string(n >> 28) +
                "\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Paragraph " +
                std::to_string(n >> 12) + " of the chapter</w:t></w:r></w:p>";
    }
    // The cut may fall inside a tag; the tests treat the text as bytes and do not parse it.
    text.resize(size);
    return text;
}

// A xorshift generator whose low byte becomes the next character. The seed must not be zero:
// shifting and xoring zero gives zero again, and the data would then compress very well.
std::string noise(std::size_t size, std::uint64_t seed)
{
    std::string data(size, '\0');
    for (char& c : data) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        c = static_cast<char>(seed);
    }
    return data;
}

// Inflates a raw deflate stream whole; "" with a failure when zlib does not read it to its end.
std::string inflate_all(const std::string& stream, std::size_t expected_size)
{
    // Zeroing the struct gives zlib null allocator pointers, which select its own allocator. The
    // negative window size, -15, means raw deflate: no zlib header and no checksum after the data.
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    // The 64 spare bytes let a stream that inflates to slightly too much show up as longer output,
    // and give zlib a non-empty buffer when nothing is expected.
    std::string out(expected_size + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    EXPECT_EQ(status, Z_STREAM_END) << (z.msg != nullptr ? z.msg : "");
    // Input left over means that a block inside the joined stream was marked final, so zlib
    // stopped before the later pieces.
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream's end";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// A complete stream made by zlib, with its block types chosen by level and strategy.
std::string zlib_stream(const std::string& data, int level, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // deflateBound covers the worst case, so a single call with Z_FINISH can reach the end of the
    // stream and no output loop is needed.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The explicit length keeps the zero byte, which would otherwise end the literal. Read from the
// low bit, 0x03 is 1 (final) and 01 (fixed codes); the seven zero bits after it are the
// end-of-block code. Pieces carry no final block, so the tests append this to close a stream.
const std::string final_empty_block("\x03\x00", 2); // a fixed-code block holding only its end

TEST(BlockDeflater, PiecesJoinIntoOneStreamOfTheData)
{
    const struct
    {
        const char* name;
        std::string data;
    } pieces[] = {
        {"body text over many of libdeflate's blocks", body_text(900000, 1)},
        {"a few bytes", "<w:p/>"},
        {"bytes that do not compress (stored blocks)", noise(200000, 7)},
        {"nothing", ""},
        {"more body text", body_text(70000, 2)},
    };
    for (const int level : {0, 1, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        // One deflater takes the five pieces in turn, so anything left over from one call would
        // spoil the next piece.
        BlockDeflater deflater(level);
        std::string data;
        std::string stream;
        for (const auto& piece : pieces) {
            SCOPED_TRACE(piece.name);
            std::string out;
            deflater.compress(piece.data.data(), piece.data.size(), out);
            // An assertion that stops the test, because the substr below would start from a
            // wrapped-around position if the piece had fewer than four bytes.
            ASSERT_GE(out.size(), 4u);
            EXPECT_EQ(out.substr(out.size() - 4), std::string("\x00\x00\xff\xff", 4))
                << "does not end on a byte boundary with an empty stored block";
            data += piece.data;
            stream += out;
        }
        stream += final_empty_block;
        // Compared inside EXPECT_TRUE so that a mismatch does not print over a megabyte of text.
        EXPECT_TRUE(inflate_all(stream, data.size()) == data);
    }
}

TEST(BlockDeflater, EveryBlockTypeIsWalked)
{
    const std::string text = body_text(300000, 3);
    const struct
    {
        const char* name;
        int level;
        int strategy;
    } cases[] = {{"stored", 0, Z_DEFAULT_STRATEGY},
                 {"fixed codes", 6, Z_FIXED},
                 {"dynamic codes", 6, Z_DEFAULT_STRATEGY},
                 {"literals only (no distance code)", 6, Z_HUFFMAN_ONLY}};
    std::string data;
    std::string stream;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string piece = zlib_stream(text, c.level, c.strategy);
        end_as_piece(piece);
        // The piece is checked alone first, so a fault is reported under its block type. The check
        // after the loop then joins the four pieces, 1,200,000 bytes of data, where a piece that
        // did not end on a byte boundary would garble the next.
        EXPECT_TRUE(inflate_all(piece + final_empty_block, text.size()) == text);
        data += text;
        stream += piece;
    }
    EXPECT_TRUE(inflate_all(stream + final_empty_block, data.size()) == data);
}

TEST(BlockDeflater, WhatIsNotACompleteStreamIsRefused)
{
    const std::string whole = zlib_stream(body_text(100000, 4), 6, Z_DEFAULT_STRATEGY);
    std::string flushed = whole;
    end_as_piece(flushed); // ends without a final block now
    // Two entries are built by hand. 0x07 is binary 111: a final block of type 3, which deflate
    // reserves. In the stored block the length is 5, so its complement should be FA FF, but the
    // two bytes there are zero.
    const struct
    {
        const char* name;
        std::string stream;
    } cases[] = {
        {"nothing", ""},
        {"cut in half", whole.substr(0, whole.size() / 2)},
        {"cut before its last byte", whole.substr(0, whole.size() - 1)},
        {"a block of the reserved type", std::string("\x07", 1)},
        {"a stored block whose length and its complement disagree",
         std::string("\x01\x05\x00\x00\x00", 5) + "hello"},
        {"no final block", flushed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because end_as_piece edits its argument in place and the table is const.
        std::string stream = c.stream;
        try {
            end_as_piece(stream);
            ADD_FAILURE() << "taken as a complete stream";
        } catch (const Error& e) {
            EXPECT_STREQ(
                e.what(),
                "compression failed: the compressed data is not a complete deflate stream");
        }
    }
}

TEST(ParallelDeflater, BlocksOnTheWorkersMakeTheStreamAndItsCrc)
{
    // 1,050,000 bytes in all, with noise between two stretches of text, so both well and badly
    // compressing data passes through.
    const std::string data = body_text(700000, 5) + noise(50000, 9) + body_text(300000, 6);
    for (const unsigned workers : {0u, 1u, 3u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ParallelDeflater deflater(6, 64 << 10, workers, std::make_shared<Spool>());
        // In writes of odd sizes, so that blocks fill across them.
        for (std::size_t at = 0; at < data.size(); at += 33333) {
            // Two writes make 66,666 bytes, just past 64 << 10 = 65,536, so the boundary falls
            // inside the second write. The min shortens the last write to the 16,677 bytes that
            // remain.
            deflater.write(data.data() + at, std::min<std::size_t>(33333, data.size() - at));
        }
        const DeflatedData result = deflater.finish();
        std::string stream;
        for (const auto& chunk : result.chunks) {
            chunk.read([&](const char* piece, std::size_t size) {
                stream.append(piece, size);
                return true;
            });
        }
        EXPECT_EQ(stream.size(), result.compressed_size());
        EXPECT_EQ(result.size, data.size());
        EXPECT_EQ(result.crc, crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                    static_cast<uInt>(data.size())));
        // The result has no final block of its own, so the test adds one before inflating, as it
        // does for single pieces.
        EXPECT_TRUE(inflate_all(stream + final_empty_block, data.size()) == data);
    }
}

} // namespace
} // namespace quirebind
