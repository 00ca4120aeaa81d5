/*
 * Table-driven checks of how a text is split into a NaturalKey and how sort_naturally orders paths
 * by such keys. A key alternates lower-cased text pieces with runs of decimal digits, so texts
 * holds one piece more than numbers, with empty pieces where a digit run touches either end.
 * Comparing the pieces in turn gives the order, and paths with equal keys stay as they arrived.
 */
#include "filelist/natural_keys.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quirebind {
namespace {

struct KeyCase
{
    const char* name;
    std::string text;
    NaturalKey key;
};

// Too long for a 64-bit integer, so numbers must be kept as digit strings. Defined ahead of the
// tables because they read it during their own initialization.
const std::string forty_digits = "1234567890123456789012345678901234567890";

// Digits of any script come out as ASCII without leading zeros: a007b gives the texts a and b
// around 7. A capital sigma becomes the final form before a digit, but not before ".docx", where a
// letter follows the full stop. Each ill-formed byte here becomes U+FFFD; that literal is split
// because \xff would otherwise take the 1 after it as another hex digit.
const KeyCase key_cases[] = {
    {"empty text", "", {{U""}, {}}},
    {"no digits", "Report.docx", {{U"report.docx"}, {}}},
    {"starts and ends with digits", "10", {{U"", U""}, {"10"}}},
    {"leading zeros dropped", "a007b", {{U"a", U"b"}, {"7"}}},
    {"zero", "x000", {{U"x", U""}, {"0"}}},
    {"several runs", "Doc 1 B 22.docx", {{U"doc ", U" b ", U".docx"}, {"1", "22"}}},
    {"a forty-digit run", "n" + forty_digits, {{U"n", U""}, {forty_digits}}},
    {"Arabic-Indic digit", "x\u0663.docx", {{U"x", U".docx"}, {"3"}}},
    {"one run across scripts",
     "1\u0662"
     "3",
     {{U"", U""}, {"123"}}},
    {"digits outside the BMP", "\U0001D7CF\U0001D7D0", {{U"", U""}, {"12"}}},
    {"superscript two is not Nd", "x\u00b2", {{U"x\u00b2"}, {}}},
    {"dotted capital I becomes two", "\u0130x", {{U"i\u0307x"}, {}}},
    {"final sigma at the end", "\u039f\u0394\u039f\u03a3", {{U"\u03bf\u03b4\u03bf\u03c2"}, {}}},
    {"final sigma before a digit",
     "\u0391\u03a3"
     "2\u03a3\u0391",
     {{U"\u03b1\u03c2", U"\u03c3\u03b1"}, {"2"}}},
    {"no final sigma before case-ignorable then cased",
     "\u0391\u03a3.docx",
     {{U"\u03b1\u03c3.docx"}, {}}},
    {"sharp s is not folded", "STRA\u00dfE", {{U"stra\u00dfe"}, {}}},
    {"ill-formed UTF-8",
     "a\xff"
     "1\xc3",
     {{U"a\ufffd", U"\ufffd"}, {"1"}}},
};

TEST(NaturalKeys, PiecesOfText)
{
    for (const auto& c : key_cases) {
        SCOPED_TRACE(c.name);
        const NaturalKey key = natural_keys(c.text);
        EXPECT_EQ(key.texts, c.key.texts);
        EXPECT_EQ(key.numbers, c.key.numbers);
    }
}

struct OrderCase
{
    // Shown by SCOPED_TRACE when the case fails.
    const char* name;
    std::vector<std::string> arriving;
    std::vector<std::string> sorted;
};

// One less than ten_to_39, and one digit shorter: the pair checks that value decides the order
// where the first digits, 9 and 1, would reverse it.
const std::string nines_39(39, '9');
const std::string ten_to_39 = "1" + std::string(39, '0');

// ch1.docx precedes ch.docx because its first piece, "ch", is a prefix of "ch.docx". A leading
// digit sorts first since its first piece is empty. In the tie cases the keys are equal, as for
// 1.docx and 01.docx, so the expected order is the arriving one.
const OrderCase order_cases[] = {
    {"numbers by value", {"file10.docx", "file2.docx"}, {"file2.docx", "file10.docx"}},
    {"case-insensitive tie", {"file1.docx", "File1.docx"}, {"file1.docx", "File1.docx"}},
    {"leading-zero tie", {"1.docx", "01.docx"}, {"1.docx", "01.docx"}},
    {"leading digit first",
     {"a.docx", "_.docx", "10.docx", "9.docx"},
     {"9.docx", "10.docx", "_.docx", "a.docx"}},
    {"prefix first", {"ch.docx", "ch1.docx"}, {"ch1.docx", "ch.docx"}},
    {"full stop piece is a prefix", {"1.docx", "1.5.docx"}, {"1.5.docx", "1.docx"}},
    {"full stop before a",
     {"Chapter 1a.docx", "Chapter 1.docx"},
     {"Chapter 1.docx", "Chapter 1a.docx"}},
    {"spaces and several runs",
     {"doc 10.docx", "doc 2.docx", "doc 1 b.docx"},
     {"doc 1 b.docx", "doc 2.docx", "doc 10.docx"}},
    {"another script's digit", {"x9.docx", "x\u0663.docx"}, {"x\u0663.docx", "x9.docx"}},
    {"another script's ten", {"x\u0661\u0660.docx", "x9.docx"}, {"x9.docx", "x\u0661\u0660.docx"}},
    {"forty digits by value",
     {"n" + ten_to_39, "n" + nines_39, "n2", "n" + std::string(38, '0') + "02"},
     {"n2", "n" + std::string(38, '0') + "02", "n" + nines_39, "n" + ten_to_39}},
    {"forty digits differing last",
     {"n" + forty_digits.substr(0, 39) + "1", "n" + forty_digits},
     {"n" + forty_digits, "n" + forty_digits.substr(0, 39) + "1"}},
    {"full lower case of U+0130",
     {"\u0130.docx", "j.docx", "i.docx"},
     {"i.docx", "\u0130.docx", "j.docx"}},
    {"U+0130 ties with its mapping", {"\u0130x", "i\u0307x"}, {"\u0130x", "i\u0307x"}},
    {"final sigma sorts before sigma",
     {"\u03c3\u03c3", "\u03a3\u03a3"},
     {"\u03a3\u03a3", "\u03c3\u03c3"}},
    {"code points, not UTF-16 units",
     {"\U0001F600.docx", "\uff5e.docx"},
     {"\uff5e.docx", "\U0001F600.docx"}},
    {"whole path decides", {"/b/1.docx", "/a/2.docx"}, {"/a/2.docx", "/b/1.docx"}},
    {"same folder orders by name",
     {"/d/x10.docx", "/d/x9.docx", "/d/X9.docx"},
     {"/d/x9.docx", "/d/X9.docx", "/d/x10.docx"}},
    {"ties keep arrival among others",
     {"b.docx", "A1.docx", "a1.docx", "a01.docx", "a.docx"},
     {"A1.docx", "a1.docx", "a01.docx", "a.docx", "b.docx"}},
    {"empty list", {}, {}},
};

TEST(NaturalKeys, SortsBatchesStably)
{
    for (const auto& c : order_cases) {
        SCOPED_TRACE(c.name);
        // sort_naturally works in place and the table is const, so each case sorts a copy.
        std::vector<std::string> paths = c.arriving;
        sort_naturally(paths);
        EXPECT_EQ(paths, c.sorted);
    }
}

} // namespace
} // namespace quirebind
