/*
 * Orders texts so that digit runs compare by value: "a2" comes before "a10". Each text is cut once
 * into a key, the keys are compared piece by piece, and a list of positions is sorted by them.
 * Callers can use those positions directly or have their strings rearranged to match.
 */
#include "filelist/natural_keys.h"

#include <algorithm>
#include <numeric>

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace quirebind {

namespace {

bool is_decimal_digit(UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

// NOTE: the piece is lower-cased on its own, so Final_Sigma looks no further than the piece.
std::u32string lower_case(const icu::UnicodeString& text, int32_t start, int32_t end)
{
    icu::UnicodeString piece(text, start, end - start);
    // The root locale keeps the order independent of the user's language, such as Turkish with its
    // own rule for I.
    piece.toLower(icu::Locale::getRoot());
    std::u32string code_points;
    code_points.reserve(static_cast<std::size_t>(piece.length()));
    for (int32_t i = 0; i < piece.length();) {
        // Whole code points are stored because surrogates, compared as UTF-16 units, would sort
        // before U+E000 to U+FFFF.
        const UChar32 c = piece.char32At(i);
        code_points.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return code_points;
}

std::strong_ordering compare_numbers(const std::string& a, const std::string& b)
{
    // A longer number is larger only because keys hold no leading zeros: "9" is below "10" by
    // length, where comparing digits first would say otherwise.
    if (const auto by_length = a.size() <=> b.size(); by_length != 0) {
        return by_length;
    }
    return a <=> b;
}

} // namespace

std::strong_ordering operator<=>(const NaturalKey& a, const NaturalKey& b)
{
    // Pieces alternate text, number, text, ...: piece k is texts[k / 2] or numbers[k / 2].
    const std::size_t a_pieces = a.texts.size() + a.numbers.size();
    const std::size_t b_pieces = b.texts.size() + b.numbers.size();
    const std::size_t shared = std::min(a_pieces, b_pieces);
    for (std::size_t k = 0; k < shared; ++k) {
        const auto order = k % 2 == 0 ? a.texts[k / 2] <=> b.texts[k / 2]
                                      : compare_numbers(a.numbers[k / 2], b.numbers[k / 2]);
        if (order != 0) {
            return order;
        }
    }
    // With all shared pieces equal, the shorter key is smaller: "a" has one piece, "a1" has three
    // ("a", "1", ""), so "a" comes first.
    return a_pieces <=> b_pieces;
}

NaturalKey natural_keys(std::string_view utf8_text)
{
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8_text.data(), static_cast<int32_t>(utf8_text.size())));
    const int32_t length = text.length();

    NaturalKey key;
    int32_t piece_start = 0;
    int32_t i = 0;
    while (i < length) {
        UChar32 c = text.char32At(i);
        if (!is_decimal_digit(c)) {
            i += U16_LENGTH(c);
            continue;
        }
        // Pushed even when empty, so that text and number pieces keep alternating: "12a" gives
        // texts "" and "a" around number "12".
        key.texts.push_back(lower_case(text, piece_start, i));
        std::string number;
        while (i < length && is_decimal_digit(c = text.char32At(i))) {
            // Decimal digits of any script become ASCII, so an Arabic-Indic three equals "3".
            const char digit = static_cast<char>('0' + u_charDigitValue(c));
            if (!number.empty() || digit != '0') {
                number.push_back(digit);
            }
            i += U16_LENGTH(c);
        }
        // Only zeros leave the string empty: "007" becomes "7", "000" becomes "0".
        key.numbers.push_back(number.empty() ? "0" : std::move(number));
        piece_start = i;
    }
    key.texts.push_back(lower_case(text, piece_start, length));
    return key;
}

std::vector<std::size_t> natural_order(const std::vector<std::string>& utf8_texts)
{
    std::vector<NaturalKey> keys;
    keys.reserve(utf8_texts.size());
    for (const auto& text : utf8_texts) {
        keys.push_back(natural_keys(text));
    }
    std::vector<std::size_t> order(utf8_texts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // "A01" and "a1" have equal keys; stability keeps them in input order.
    std::stable_sort(order.begin(), order.end(),
                     [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

void sort_naturally(std::vector<std::string>& utf8_paths)
{
    const std::vector<std::size_t> order = natural_order(utf8_paths);
    std::vector<std::string> sorted;
    sorted.reserve(utf8_paths.size());
    for (const std::size_t i : order) {
        // Each position occurs once in the order, so no string is moved from twice.
        sorted.push_back(std::move(utf8_paths[i]));
    }
    utf8_paths = std::move(sorted);
}

} // namespace quirebind
