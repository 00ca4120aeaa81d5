#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <quirebind/folder.h>

namespace quirebind {

// The natural-order key of a text: the text cut at every maximal run of decimal digits into
// t0, d1, t1, ..., dn, tn. Text pieces are lower-cased; number pieces keep their full value.
struct NaturalKey
{
    // t0 ... tn as code points, after the full default lower-case mapping of each whole piece.
    std::vector<std::u32string> texts;
    // d1 ... dn as ASCII decimal digits without leading zeros ("0" for zero), so numbers of
    // any length compare by length first and then digit by digit.
    std::vector<std::string> numbers;

    bool operator==(const NaturalKey&) const = default;
};

// Pairs t0/t0, d1/d1, t1/t1, ... in turn; the first unequal pair decides, and if one key runs
// out first it is the smaller.
std::strong_ordering operator<=>(const NaturalKey& a, const NaturalKey& b);

// Never fails: ill-formed UTF-8 is read with U+FFFD in place of each bad sequence.
NaturalKey natural_keys(std::string_view utf8_text);

// Stable sort of whole paths by their natural-order keys.
void sort_naturally(std::vector<std::string>& utf8_paths);

} // namespace quirebind
