#include "merge/package/block_deflater.h"

#include "quoted.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

namespace quirebind {

namespace {

[[noreturn]] void not_deflate()
{
    throw Error("compression failed: the compressed data is not a complete deflate stream");
}

// Reads a deflate stream's bits, least significant first. Past the end it reads zeros; the
// callers check the position against the end.
class BitReader
{
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The next 32 bits, not consumed.
    std::uint32_t peek() const
    {
        const std::size_t at = static_cast<std::size_t>(pos_ >> 3);
        std::uint64_t word = 0;
        if (at + 8 <= size_) {
            std::memcpy(&word, data_ + at, 8); // NOTE: little-endian hosts only, as deflate is
        } else {
            for (std::size_t i = 0; i < 8 && at + i < size_; ++i) {
                word |= std::uint64_t{data_[at + i]} << (8 * i);
            }
        }
        return static_cast<std::uint32_t>(word >> (pos_ & 7));
    }
    std::uint32_t take(int bits)
    {
        const std::uint32_t value = peek() & ((std::uint32_t{1} << bits) - 1);
        pos_ += static_cast<std::uint64_t>(bits);
        return value;
    }
    void skip(std::uint64_t bits) { pos_ += bits; }
    void align() { pos_ = (pos_ + 7) & ~std::uint64_t{7}; }
    std::uint64_t position() const { return pos_; }
    bool past_end() const { return pos_ > std::uint64_t{size_} * 8; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t pos_ = 0;
};

// A canonical Huffman code as deflate sends it: codes up to fast_bits long are looked up in one
// step, longer (rare) ones are decoded a bit at a time.
class HuffmanCode
{
public:
    void build(const std::uint8_t* lengths, int count)
    {
        count_.fill(0);
        for (int s = 0; s < count; ++s) {
            ++count_[lengths[s]];
        }
        count_[0] = 0;
        int left = 1;
        std::array<int, 16> offset{};
        for (int len = 1; len <= 15; ++len) {
            left = (left << 1) - count_[len];
            if (left < 0) {
                not_deflate(); // more codes than the lengths allow
            }
            if (len < 15) {
                offset[len + 1] = offset[len] + count_[len];
            }
        }
        fast_.fill(0);
        std::array<int, 16> next{};
        int code = 0;
        for (int len = 1; len <= 15; ++len) {
            code = (code + count_[len - 1]) << 1;
            next[len] = code;
        }
        for (int s = 0; s < count; ++s) {
            const int len = lengths[s];
            if (len == 0) {
                continue;
            }
            symbols_[static_cast<std::size_t>(offset[len]++)] = static_cast<std::uint16_t>(s);
            const int c = next[len]++;
            if (len > fast_bits) {
                continue;
            }
            int reversed = 0;
            for (int i = 0; i < len; ++i) {
                reversed |= ((c >> i) & 1) << (len - 1 - i);
            }
            for (int k = reversed; k < (1 << fast_bits); k += 1 << len) {
                fast_[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(s << 4 | len);
            }
        }
    }

    int decode(BitReader& in) const
    {
        const std::uint32_t bits = in.peek();
        const std::uint16_t entry = fast_[bits & ((1u << fast_bits) - 1)];
        if (entry != 0) {
            in.skip(entry & 15);
            return entry >> 4;
        }
        int code = 0;
        int first = 0;
        int index = 0;
        for (int len = 1; len <= 15; ++len) {
            code |= static_cast<int>((bits >> (len - 1)) & 1);
            const int count = count_[static_cast<std::size_t>(len)];
            if (code - count < first) {
                in.skip(static_cast<std::uint64_t>(len));
                return symbols_[static_cast<std::size_t>(index + (code - first))];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        not_deflate(); // a code the lengths leave unused
    }

private:
    static constexpr int fast_bits = 10;
    std::array<std::uint16_t, std::size_t{1} << fast_bits> fast_{}; // symbol << 4 | length
    std::array<int, 16> count_{};
    std::array<std::uint16_t, 320> symbols_{}; // in canonical order
};

constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> distance_extra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Reads the code lengths of a dynamic block into `lengths` (literal/length codes, then distance
// codes); returns how many of each.
std::pair<int, int> read_dynamic_lengths(BitReader& in, std::uint8_t* lengths)
{
    const int literals = static_cast<int>(in.take(5)) + 257;
    const int distances = static_cast<int>(in.take(5)) + 1;
    const int code_lengths = static_cast<int>(in.take(4)) + 4;
    if (literals > 286 || distances > 30) {
        not_deflate();
    }
    static constexpr std::array<std::uint8_t, 19> order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<std::uint8_t, 19> cl{};
    for (int i = 0; i < code_lengths; ++i) {
        cl[order[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(in.take(3));
    }
    HuffmanCode code;
    code.build(cl.data(), 19);
    const int total = literals + distances;
    for (int i = 0; i < total;) {
        const int symbol = code.decode(in);
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        int repeat = 0;
        if (symbol == 16) {
            if (i == 0) {
                not_deflate();
            }
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(in.take(2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(in.take(3));
        } else {
            repeat = 11 + static_cast<int>(in.take(7));
        }
        if (i + repeat > total || in.past_end()) {
            not_deflate();
        }
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    return {literals, distances};
}

// Walks the blocks of a complete raw deflate stream: where the final block's header is and where
// the stream ends, in bits. Symbols are decoded only to find each block's end; nothing is
// inflated.
std::pair<std::uint64_t, std::uint64_t> find_final_block(const std::string& stream)
{
    BitReader in(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size());
    HuffmanCode literal;
    HuffmanCode distance;
    std::array<std::uint8_t, 320> lengths{};
    while (true) {
        const std::uint64_t header = in.position();
        const bool final = in.take(1) != 0;
        const std::uint32_t type = in.take(2);
        if (type == 0) {
            in.align();
            const std::uint32_t length = in.take(16);
            if ((length ^ 0xffffu) != in.take(16)) {
                not_deflate();
            }
            in.skip(std::uint64_t{length} * 8);
        } else if (type == 3) {
            not_deflate();
        } else {
            int literals = 288;
            int distances = 30;
            if (type == 1) {
                std::fill(lengths.begin(), lengths.begin() + 144, 8);
                std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
                std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
                std::fill(lengths.begin() + 280, lengths.begin() + 288, 8);
                std::fill(lengths.begin() + 288, lengths.begin() + 318, 5);
            } else {
                std::tie(literals, distances) = read_dynamic_lengths(in, lengths.data());
            }
            literal.build(lengths.data(), literals);
            distance.build(lengths.data() + literals, distances);
            while (true) {
                if (in.past_end()) {
                    not_deflate();
                }
                const int symbol = literal.decode(in);
                if (symbol < 256) {
                    continue;
                }
                if (symbol == 256) {
                    break;
                }
                if (symbol - 257 >= static_cast<int>(length_extra.size())) {
                    not_deflate();
                }
                in.skip(length_extra[static_cast<std::size_t>(symbol - 257)]);
                const int d = distance.decode(in);
                if (d >= static_cast<int>(distance_extra.size())) {
                    not_deflate();
                }
                in.skip(distance_extra[static_cast<std::size_t>(d)]);
            }
        }
        if (in.past_end()) {
            not_deflate();
        }
        if (final) {
            return {header, in.position()};
        }
    }
}

} // namespace

void LibdeflateFree::operator()(libdeflate_compressor* p) const { libdeflate_free_compressor(p); }

void end_as_piece(std::string& stream)
{
    const auto [header, end] = find_final_block(stream);
    auto* bytes = reinterpret_cast<std::uint8_t*>(stream.data());
    bytes[header >> 3] = static_cast<std::uint8_t>(bytes[header >> 3] & ~(1u << (header & 7)));
    // An empty stored block: three zero bits of header, zeros to the byte boundary, then its
    // length (0) and the length's complement.
    const std::size_t used = static_cast<std::size_t>((end + 7) >> 3);
    if ((end & 7) != 0) {
        bytes[end >> 3] = static_cast<std::uint8_t>(bytes[end >> 3] & ((1u << (end & 7)) - 1));
    }
    stream.resize(used);
    stream.resize(static_cast<std::size_t>((end + 3 + 7) >> 3), '\0');
    stream.append("\x00\x00\xff\xff", 4);
}

BlockDeflater::BlockDeflater(int level)
    : compressor_(libdeflate_alloc_compressor(libdeflate_level(level)))
{
    if (!compressor_) {
        throw std::bad_alloc();
    }
}

int BlockDeflater::libdeflate_level(int zlib_level)
{
    // On the merge's XML libdeflate's levels 1 to 4 already make smaller output than zlib's;
    // from 5 on it takes one level more (its 7 against zlib's 6: 0.5 % smaller, 13 % faster).
    if (zlib_level <= 4) {
        return std::max(zlib_level, 0);
    }
    return std::min(zlib_level + 1, 12);
}

void BlockDeflater::compress(const char* data, std::size_t size, std::string& output)
{
    // XML compresses to a fraction of its size, so the room kept is a quarter of the input; what
    // does not fit there is compressed again into room for the worst case, made for it alone.
    const std::size_t room = size / 4 + 4096;
    if (scratch_.size() < room) {
        scratch_.resize(room);
    }
    std::size_t n =
        libdeflate_deflate_compress(compressor_.get(), data, size, scratch_.data(), room);
    if (n != 0) {
        output.clear();
        output.reserve(n + 5); // and the empty stored block
        output.assign(scratch_, 0, n);
    } else {
        output.resize(libdeflate_deflate_compress_bound(compressor_.get(), size));
        n = libdeflate_deflate_compress(compressor_.get(), data, size, output.data(),
                                        output.size());
        if (n == 0) {
            throw Error("compression failed");
        }
        output.resize(n);
    }
    end_as_piece(output);
}

} // namespace quirebind
