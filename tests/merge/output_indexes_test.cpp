// The indexes the output keeps for the whole merge, each with its one writer: bookmark names
// with their renaming, the styles by id and name; and the values properties have where nothing
// sets them.
#include "merge/carry/property_merge.h"
#include "merge/output/bookmark_names.h"
#include "merge/output/style_index.h"
#include "merge/xml/xml.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quirebind {
namespace {

// Each name is asked for after the output's names are in. renamed() adds a suffix even when the
// name is free, as the rows with an empty output show, so it is for names already known to clash.
// The result keeps the case of the name asked for: after "a" became a_2, "A" becomes A_3.
TEST(BookmarkNames, RenamesATakenNameWithTheFirstFreeSuffix)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> in_output;
        // Names the document being merged uses itself. With Intro in the output and intro_2 and
        // intro_3 here, the first free name is Intro_4.
        std::set<std::string> taken_here; // lower-case
        std::vector<std::string> renamed; // asked in turn
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"first suffix is 2", {"Intro"}, {}, {"Intro"}, {"Intro_2"}},
        {"case ignored in the output", {"INTRO", "intro_2"}, {}, {"Intro"}, {"Intro_3"}},
        {"taken in the document", {"Intro"}, {"intro_2", "intro_3"}, {"Intro"}, {"Intro_4"}},
        {"a second rename goes on from the last", {"a"}, {}, {"a", "A"}, {"a_2", "A_3"}},
        {"cut to 34 bytes",
         {},
         {},
         {"abcdefghijklmnopqrstuvwxyz0123456789"},
         {"abcdefghijklmnopqrstuvwxyz01234567_2"}},
        // "é" is two bytes, the 34th and 35th: the cut goes before it.
        {"cut keeps a character whole",
         {},
         {},
         {"abcdefghijklmnopqrstuvwxyz0123456\xC3\xA9z"},
         {"abcdefghijklmnopqrstuvwxyz0123456_2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, because a name given out earlier changes the next answer.
        BookmarkNames names;
        for (const auto& n : c.in_output) {
            names.add(n);
        }
        std::vector<std::string> got;
        for (const auto& n : c.renamed) {
            // The callback gets the candidate in lower case, so an upper-case entry in taken_here
            // would never match.
            got.push_back(names.renamed(
                n, [&](const std::string& lower) { return c.taken_here.count(lower) != 0; }));
        }
        EXPECT_EQ(got, c.expected);
    }
}

// taken() does not fold its argument: "Intro" is not found even though it was added in that form.
// Callers have to pass lower case.
TEST(BookmarkNames, KeepsNamesInLowerCase)
{
    BookmarkNames names;
    names.add("Intro");
    EXPECT_TRUE(names.taken("intro"));
    EXPECT_FALSE(names.taken("Intro"));
    EXPECT_FALSE(names.taken("intro_2"));
}

// Styles are looked up by type and lower-case name together, so a character style and a paragraph
// style can both be called strong.
TEST(StyleIndex, KeepsTheFirstStyleOfAnIdOrANameAndShowsEveryName)
{
    XmlDocPtr doc = parse_xml(
        "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:style w:styleId=\"Heading1\"><w:name w:val=\"Heading 1\"/></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:name w:val=\"Strong\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Other\"><w:name w:val=\"HEADING 1\"/></w:style>"
        "<w:style w:type=\"table\" w:styleId=\"NoName\"/>"
        "</w:styles>",
        "a test");
    // Borrowed from doc, which has to outlive its use.
    xmlNode* root = xmlDocGetRootElement(doc.get());
    StyleIndex index;
    index.index_part(root);
    // Adds a single style next to those of the part. The node passed is just the root, as no check
    // below looks at it.
    index.add("Strong_1", "paragraph", "strong", root);

    struct Case
    {
        const char* type;
        const char* lower_name;
        const char* expected; // nullptr: none
    };
    const Case cases[] = {
        {"paragraph", "heading 1", "Heading1"}, // no type: a paragraph style; the first wins
        {"character", "strong", "Strong"},      {"paragraph", "strong", "Strong_1"},
        {"table", "noname", "NoName"}, // no name: its id
        {"character", "heading 1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.lower_name);
        const std::string* found = index.same_name(c.type, c.lower_name);
        if (c.expected == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            // ASSERT, not EXPECT: it leaves the test before a null pointer is dereferenced.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, c.expected);
        }
    }
    // Other lost its name to Heading1 but is still found by id. Ids, unlike names, keep their
    // case.
    EXPECT_TRUE(index.has_id("Other"));
    EXPECT_FALSE(index.has_id("heading1"));
    EXPECT_TRUE(index.has_name("heading 1"));
    EXPECT_FALSE(index.has_name("Heading 1")); // names are kept in lower case
    // Four styles from the part, NoName included, and Strong_1.
    EXPECT_EQ(index.by_id().size(), 5u);
}

// Group and element choose the property together: spacing has a plain val of 0 in rPr, but in pPr
// it answers only by slot.
TEST(BuiltIn, GivesAPropertysValueWhereNothingSetsIt)
{
    using Values = std::vector<std::pair<std::string, std::string>>;
    struct Case
    {
        const char* group;
        const char* local;
        // The attribute asked for; empty for the property as a whole.
        const char* slot;
        // Empty where there is no built-in value. One slot can give two attributes: line comes
        // with its lineRule, since 240 means single spacing only under auto.
        Values expected;
    };
    const Case cases[] = {
        {"pPr", "keepNext", "", {{"val", "0"}}},
        {"pPr", "widowControl", "val", {{"val", "0"}}},
        {"pPr", "kinsoku", "", {{"val", "1"}}},
        {"pPr", "snapToGrid", "", {{"val", "1"}}},
        {"rPr", "snapToGrid", "", {{"val", "1"}}},
        {"pPr", "jc", "", {{"val", "left"}}},
        {"pPr", "outlineLvl", "", {{"val", "9"}}},
        {"pPr", "shd", "", {{"val", "clear"}, {"color", "auto"}, {"fill", "auto"}}},
        {"pPr", "spacing", "line", {{"line", "240"}, {"lineRule", "auto"}}},
        {"pPr", "spacing", "afterAutospacing", {{"afterAutospacing", "0"}}},
        {"pPr", "spacing", "", {}}, // by slot only
        {"pPr", "ind", "firstLineChars", {{"firstLineChars", "0"}}},
        {"pPr", "ind", "hanging", {}},
        {"rPr", "spacing", "", {{"val", "0"}}},
        {"rPr", "b", "", {{"val", "0"}}},
        {"rPr", "sz", "", {{"val", "20"}}},
        {"rPr", "u", "", {{"val", "none"}}},
        {"rPr", "vertAlign", "", {{"val", "baseline"}}},
        {"rPr", "rFonts", "eastAsia", {{"eastAsia", "Times New Roman"}}},
        {"rPr", "rFonts", "hint", {}},
        {"rPr", "lang", "val", {}}, // left to the application
        {"rPr", "jc", "", {}},
        {"tblPr", "b", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.local + " " + c.slot);
        Values got;
        for (const auto& [name, value] : built_in(c.group, c.local, c.slot)) {
            // Copied into strings so that the pairs compare by text, in order.
            got.emplace_back(name, value);
        }
        EXPECT_EQ(got, c.expected);
    }
}

} // namespace
} // namespace quirebind
