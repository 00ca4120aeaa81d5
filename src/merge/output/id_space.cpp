/*
 * Converts 32-bit ids between numbers and their hexadecimal text.
 */
#include "merge/output/id_space.h"

#include <cstdio>
#include <cstdlib>

namespace quirebind {

bool HexIdSpace::parse(const std::string& text, std::uint32_t& value)
{
    // Eight hexadecimal digits are the most that fit 32 bits, so the cast below loses nothing:
    // "0000001A" gives 26.
    if (text.empty() || text.size() > 8) {
        return false;
    }
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (end == nullptr || *end != '\0') {
        return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

std::string HexIdSpace::format(std::uint32_t value)
{
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08X", value);
    return buffer;
}

} // namespace quirebind
