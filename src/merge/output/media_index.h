#pragma once

#include "merge/package/package.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

namespace quirebind {

// The pictures in the output, by the size and CRC their ZIP entries give: the master's own (so
// a logo it shares with its chapters is one part) and each one copied in. Bytes are compared
// before one is taken for another, by the caller, which reads the picture it has.
class MediaIndex
{
public:
    explicit MediaIndex(const Package& master) : master_(master) {}

    using SizeAndCrc = std::pair<std::uint64_t, std::uint32_t>;
    // The first output part of this size and CRC for which `same` (given its name) is true, or "".
    std::string find(const SizeAndCrc& size_and_crc,
                     const std::function<bool(const std::string& part)>& same);
    // Records `part`, just copied into the output.
    void add(const SizeAndCrc& size_and_crc, const std::string& part);

private:
    static std::uint64_t key(const SizeAndCrc& size_and_crc)
    {
        return (size_and_crc.first * 1099511628211ull) ^ size_and_crc.second;
    }
    // The master's pictures are listed on first use: a merge without pictures never lists them.
    void index_master();

    struct Media
    {
        std::string part;
        std::uint64_t size = 0;
    };
    const Package& master_;
    std::unordered_multimap<std::uint64_t, Media> media_;
    bool indexed_ = false;
};

} // namespace quirebind
