// Body blocks copied through as bytes: the scanner takes only what a parser would, and a merge
// that copies blocks through makes the same document as one that reads every block into a tree.
#include "docx_builder.h"
#include "quoted.h"
#include "merge/merge.h"
#include "merge/xml/raw_block.h"
#include "output_check.h"

#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>

#include <algorithm>
#include <filesystem>

namespace quirebind {
namespace {

using Lines = std::vector<std::string>;
using Scan = RawBlock::Scan;

// Bindings for the prefixes the test blocks use, put into the w:body start tag around a block. The
// leading space lets the string follow the tag name directly. A block may still bind one of them
// anew, as the case that declares xmlns:a inside does.
const char* const scope_declarations = " xmlns:w=\"urn:w\" xmlns:r=\"urn:r\" xmlns:a=\"urn:a\"";

// What libxml2 makes of a block where a body child stands: whether it is well-formed, and its
// first element's attributes as the parser reads them.
bool parser_accepts(const std::string& block, Lines* values = nullptr)
{
    // The block is wrapped because it may use prefixes it does not declare itself. For "<w:p/>"
    // the parser reads a w:body with the declarations and that one child.
    const std::string doc = std::string("<w:body") + scope_declarations + ">" + block + "</w:body>";
    // libxml2 gives no tree for text that is not well-formed, but still gives one where the
    // trouble is only with namespaces. That is why some cases below are marked well-formed
    // although the scan must leave them. The two NO flags keep the many malformed inputs from
    // printing messages.
    xmlDoc* parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (parsed == nullptr) {
        return false;
    }
    // An empty block would parse as an empty w:body, so a child is asked for as well. The
    // attribute loop below relies on it when it follows the first child.
    const bool whole = xmlDocGetRootElement(parsed)->children != nullptr;
    if (values != nullptr && whole) {
        // libxml2 keeps namespace declarations apart from the properties list, so they are not
        // among the values. The scan's attributes have to leave them out too for the comparisons
        // below to hold.
        for (xmlAttr* a = xmlDocGetRootElement(parsed)->children->properties; a != nullptr;
             a = a->next) {
            // The value comes back as one string with its references resolved. It belongs to the
            // caller, so it is copied into the list and then freed.
            xmlChar* v = xmlNodeListGetString(parsed, a->children, 1);
            values->push_back(reinterpret_cast<const char*>(v));
            xmlFree(v);
        }
    }
    xmlFreeDoc(parsed);
    return whole;
}

// One block with two verdicts that are independent in one direction: a malformed block must be
// left by the scan, while a well-formed one may be taken or left to the parser.
struct ScanCase
{
    const char* name;
    std::string block;
    bool well_formed;
    // Either complete or other. The third result, need_more, belongs to blocks cut short, which
    // the test makes itself from the complete ones.
    Scan expected;
};

// Three checks a row: libxml2 confirms what the row claims, the scan gives the expected result
// with another block behind it, and a block it takes whole asks for more at each shorter length.
// For "<w:p/>" that means the cuts of 1 to 5 bytes.
TEST(RawBlockScan, TakesWhatAParserTakesAndNothingMalformed)
{
    const std::string two_byte = "\xc3\xa9";          // é
    const std::string three_byte = "\xe2\x80\x94";    // em dash
    const std::string four_byte = "\xf0\x9f\x98\x80"; // an emoji
    const std::vector<ScanCase> cases = {
        {"a paragraph",
         "<w:p w:rsidR=\"00AB\"><w:r><w:t xml:space=\"preserve\">Hello </w:t></w:r></w:p>", true,
         Scan::complete},
        {"an empty element block", "<w:p/>", true, Scan::complete},
        {"spaces in tags", "<w:p  w:a = \"1\"\n\tw:b=\"2\" ><w:r /></w:p >", true, Scan::complete},
        {"references",
         "<w:p w:a=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x1F600;\">&amp; &#10; &#x9;</w:p>", true,
         Scan::complete},
        {"UTF-8 of each length",
         "<w:p w:a=\"" + two_byte + "\">" + two_byte + three_byte + four_byte + "</w:p>", true,
         Scan::complete},
        {"a namespace declared inside", "<w:p><a:g xmlns:a=\"urn:other\" a:x=\"1\"/></w:p>", true,
         Scan::complete},
        {"'>' and ']' in text", "<w:p>a > b ] c ]] d</w:p>", true, Scan::complete},
        {"mismatched end tag", "<w:p><w:r></w:p></w:r>", false, Scan::other},
        {"end tag of another prefix", "<w:p></a:p>", false, Scan::other},
        {"duplicate attribute", "<w:p w:a=\"1\" w:a=\"2\"/>", false, Scan::other},
        {"attributes not apart", "<w:p w:a=\"1\"w:b=\"2\"/>", false, Scan::other},
        {"'<' in a value", "<w:p w:a=\"a<b\"/>", false, Scan::other},
        {"an undefined entity", "<w:p>&nbsp;</w:p>", false, Scan::other},
        {"a reference to a non-character", "<w:p>&#1;</w:p>", false, Scan::other},
        {"a reference past Unicode", "<w:p>&#x110000;</w:p>", false, Scan::other},
        {"a reference without digits", "<w:p>&#x;</w:p>", false, Scan::other},
        {"']]>' in text", "<w:p>a ]]> b</w:p>", false, Scan::other},
        {"a control character", "<w:p>a\x01 b</w:p>", false, Scan::other},
        {"a lone continuation byte", "<w:p>\x80</w:p>", false, Scan::other},
        {"an overlong form", "<w:p>\xc0\xaf</w:p>", false, Scan::other},
        {"a surrogate", "<w:p>\xed\xa0\x80</w:p>", false, Scan::other},
        {"U+FFFF", "<w:p>\xef\xbf\xbf</w:p>", false, Scan::other},
        // Well-formed, but left to the parser.
        {"a comment", "<w:p><!-- note --></w:p>", true, Scan::other},
        {"CDATA", "<w:p><![CDATA[x]]></w:p>", true, Scan::other},
        {"a processing instruction", "<w:p><?x y?></w:p>", true, Scan::other},
        {"single quotes", "<w:p w:a='1'/>", true, Scan::other},
        {"a default namespace", "<w:p><p xmlns=\"urn:d\"/></w:p>", true, Scan::other},
        {"a name of two colons", "<w:p:q/>", true, Scan::other}, // a namespace error only
        {"an empty prefix declaration", "<w:p xmlns:a=\"\"/>", true, Scan::other}, // likewise
        // Namespace errors too: names only the xml and xmlns prefixes stand for, and no URI.
        {"a prefix for the XML namespace",
         "<w:p xmlns:foo=\"http://www.w3.org/XML/1998/namespace\"/>", true, Scan::other},
        {"a prefix for the XMLNS namespace", "<w:p><w:r xmlns:foo=\"http://www.w3.org/2000/xmlns/\"/></w:p>",
         true, Scan::other},
        {"a namespace name that is no URI", "<w:p xmlns:foo=\"a b\"/>", true, Scan::other},
        {"a relative namespace name (a warning only)", "<w:p xmlns:foo=\"rel\"/>", true,
         Scan::complete},
        {"a name outside ASCII", "<w:p><w:\xc3\xa9/></w:p>", true, Scan::other},
    };
    // One object serves all the rows, so a scan must not depend on what an earlier one left in it,
    // including one that ended in the middle of a block.
    RawBlock block;
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked before the scan, so that a row with a wrong claim is reported as such. A failure
        // here ends the test, and the rows after it do not run.
        ASSERT_EQ(parser_accepts(c.block), c.well_formed) << "the case itself is wrong";
        // Followed by the next block, as in a body.
        const std::string text = c.block + "<w:p/>";
        // The two numbers are the limits on elements and on nesting depth, in that order. Both are
        // far above what the rows need, so a result of other comes from the block itself.
        EXPECT_EQ(block.scan(text, 1000, 100), c.expected);
        if (c.expected == Scan::complete) {
            // The size must stop at the block's own end and leave out the "<w:p/>" behind it. This
            // is how a caller finds where the next block begins.
            EXPECT_EQ(block.size(), c.block.size());
            // Every cut short of its end asks for more.
            for (std::size_t cut = 1; cut < c.block.size(); ++cut) {
                ASSERT_EQ(block.scan(std::string_view(c.block).substr(0, cut), 1000, 100),
                          Scan::need_more)
                    << "cut at " << cut;
            }
        }
    }
}

// Blocks mutated at random (with a fixed seed): whatever the scan takes whole, libxml2 takes too,
// with the same attribute values.
TEST(RawBlockScan, MutatedBlocksTakenWholeAreWellFormed)
{
    // Starting points with different strengths: references and attributes, deep nesting with a
    // letter of two bytes, and a namespace declared inside. The shortest is far longer than the
    // twelve bytes that three erasures can take, so the text cannot become empty.
    const std::vector<std::string> seeds = {
        "<w:p w:rsidR=\"00AB\"><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t "
        "xml:space=\"preserve\">A &amp; B &#233;</w:t></w:r></w:p>",
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>\xc3\xa9</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
        "<w:p><a:g xmlns:a=\"urn:x\" a:v=\"1\"><a:h/></a:g><w:bookmarkStart w:id=\"0\" "
        "w:name=\"x\"/></w:p>",
    };
    // Pieces to insert or write over: single markup characters, whole constructs, and stray bytes.
    // "\xc3" and "\xa9" are the two halves of the letter in the seeds, so a mutation can split it
    // or join it again.
    const std::string alphabet[] = {"<",
                                    ">",
                                    "/",
                                    "&",
                                    ";",
                                    "#",
                                    "x",
                                    "\"",
                                    "'",
                                    "=",
                                    ":",
                                    "]",
                                    " ",
                                    "\n",
                                    "\t",
                                    "a",
                                    "w:",
                                    "\xc3",
                                    "\xa9",
                                    "\x80",
                                    "\x01",
                                    "&amp;",
                                    "&#0;",
                                    "</w:p>",
                                    "<!--",
                                    "]]>",
                                    "xmlns:b=\"u\" ",
                                    " w:rsidR=\"1\" "};
    // The fixed start makes each run produce the same blocks, so a failure can be repeated.
    // Changing it, or the number or order of the calls to next, changes the blocks that follow.
    std::uint32_t state = 12345;
    // A linear congruential step in 32 bits, where unsigned overflow wraps by definition. The low
    // eight bits are dropped because they repeat with short periods. The result lies from 0 to n -
    // 1, so next(3) gives 0, 1 or 2, and n must not be zero.
    const auto next = [&state](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    RawBlock block;
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[next(static_cast<std::uint32_t>(seeds.size()))];
        // One to three edits a round. Few edits leave a good share of the blocks whole, which the
        // count at the end depends on.
        for (std::uint32_t edits = 1 + next(3); edits > 0; --edits) {
            const std::size_t at = next(static_cast<std::uint32_t>(text.size()));
            const std::string& piece = alphabet[next(sizeof alphabet / sizeof alphabet[0])];
            switch (next(3)) {
            case 0:
                text.insert(at, piece);
                break;
            case 1:
                text.erase(at, 1 + next(4));
                break;
            default:
                // Writes over as many bytes as the piece has, but no more than are left behind the
                // position. A piece of six bytes put two bytes before the end replaces two and
                // lengthens the text by four.
                text.replace(at, std::min<std::size_t>(piece.size(), text.size() - at), piece);
                break;
            }
        }
        // Only one direction is tested: what the scan takes must be well-formed. A block it
        // leaves, or wants more of, may be well-formed or not, so the round says nothing.
        if (block.scan(text, 1000, 100) != Scan::complete) {
            continue;
        }
        ++taken;
        // A mutation can end the block early, for example by inserting "</w:p>" near its start.
        // Only the bytes the scan claims go to the parser; the rest may well be malformed.
        const std::string whole = text.substr(0, block.size());
        Lines parsed;
        ASSERT_TRUE(parser_accepts(whole, &parsed)) << whole;
        Lines values;
        // The first element's attributes stand at the front of the shared attribute list, so its
        // count alone picks them out. The parser side also reads the first element only.
        for (std::uint32_t a = 0; a < block.elements()[0].attribute_count; ++a) {
            values.push_back(block.attributes()[a].text());
        }
        EXPECT_EQ(values, parsed) << whole;
    }
    // Without this the test would pass if the scan took nothing at all, since rounds it refuses
    // are skipped.
    EXPECT_GT(taken, 1000); // the mutations leave many blocks whole
}

TEST(RawBlockScan, ValuesReadAsAParserReadsThem)
{
    // Literal white space in a value becomes spaces, and a line break of two characters becomes
    // one: w:b reads "one two three four". Characters given by reference are kept, so w:c is a
    // real tab and a real line feed, and w:a reads "x&y A".
    const std::string block =
        "<w:p w:a=\"x&amp;y &#x41;\" w:b=\"one\ttwo\r\nthree\nfour\" w:c=\"&#9;&#10;\"/>";
    Lines expected;
    ASSERT_TRUE(parser_accepts(block, &expected));
    RawBlock scanned;
    ASSERT_EQ(scanned.scan(block, 1000, 100), Scan::complete);
    Lines values;
    // The block is a single element, so the whole attribute list belongs to it and needs no count.
    for (const auto& a : scanned.attributes()) {
        values.push_back(a.text());
    }
    EXPECT_EQ(values, expected);
}

TEST(RawBlockScan, LimitsLeaveTheBlockToTheParser)
{
    // Ten elements, each inside the one before, so that the number of elements and the depth are
    // both ten and either limit can be tested with the same text.
    std::string deep;
    for (int i = 0; i < 10; ++i) {
        deep += "<w:x>";
    }
    for (int i = 0; i < 10; ++i) {
        deep += "</w:x>";
    }
    RawBlock block;
    // Both limits are inclusive: ten levels pass a depth limit of 10 and fail one of 9, and ten
    // elements pass a count of 10 and fail one of 9. The other limit is kept high in each line, so
    // it cannot be the cause.
    EXPECT_EQ(block.scan(deep, 1000, 10), Scan::complete);
    EXPECT_EQ(block.scan(deep, 1000, 9), Scan::other);
    EXPECT_EQ(block.scan(deep, 10, 100), Scan::complete);
    EXPECT_EQ(block.scan(deep, 9, 100), Scan::other);
}

TEST(RawBlockFindEnd, EndsBlocksTheScanLeaves)
{
    struct Case
    {
        const char* name;
        std::string block;
    };
    // Each block holds something that looks like its end before the real one. In the first, the
    // "</w:p>" within the comment ends at byte 16, while the block is 26 bytes long.
    const std::vector<Case> cases = {
        {"a comment holding tags", "<w:p><!-- </w:p> --></w:p>"},
        {"CDATA holding tags", "<w:p><![CDATA[</w:p><x>]]></w:p>"},
        {"quoted '>'", "<w:p w:a='>' w:b=\"/>\"><w:r/></w:p>"},
        {"a processing instruction", "<w:p><?x </w:p>?></w:p>"},
        {"an empty element", "<w:p w:a='1'/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is the offset just past the block. With the last byte cut off there is no end
        // to find, and the answer must be npos instead of an earlier lookalike.
        EXPECT_EQ(RawBlock::find_end(c.block + "<w:p/>"), c.block.size());
        EXPECT_EQ(RawBlock::find_end(c.block.substr(0, c.block.size() - 1)),
                  std::string_view::npos);
    }
}

// ---------------------------------------------------------------------------------------------
// Merges with and without copying through

std::string canonical(const std::string& xml)
{
    // The flag for huge input lifts the parser's built-in limits, which the main part of a large
    // real document could reach.
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_HUGE);
    if (doc == nullptr) {
        return "(not well-formed)";
    }
    xmlChar* out = nullptr;
    // Canonical XML evens out attribute order, quotes, and the two ways to write an empty element,
    // which may differ between copied bytes and a written tree. Prefixes are kept and so must
    // agree. The zero leaves comments out of the form, so a difference in them does not show.
    const int size = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &out);
    std::string text =
        size >= 0 ? std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size))
                  : "(no canonical form)";
    xmlFree(out);
    xmlFreeDoc(doc);
    return text;
}

// Differences between the two outputs: every part the same, the main part the same document.
Lines differences(const std::vector<std::string>& paths, const MergeSettings& base = {},
                  bool check_output = true)
{
    // Both settings start from the same base and differ only in copy_through, so a difference in
    // the output can come from nothing else.
    MergeSettings through = base;
    through.copy_through = true;
    MergeSettings tree = base;
    tree.copy_through = false;
    const std::string a = merge_to_memory(paths, through);
    const std::string b = merge_to_memory(paths, tree);
    Lines found;
    // Names are compared with their order and number. Without the same parts there is nothing to
    // pair up below, so the function returns at once.
    const Lines names = test::zip_entry_names(a);
    if (names != test::zip_entry_names(b)) {
        found.push_back("the parts differ");
        return found;
    }
    const std::string main = test::main_part_name(a);
    for (const auto& name : names) {
        const std::string x = test::zip_entry(a, name);
        const std::string y = test::zip_entry(b, name);
        // The main part may be spelled differently in the two outputs and is compared in canonical
        // form. The other parts must agree byte for byte.
        if (name == main ? canonical(x) != canonical(y) : x != y) {
            found.push_back(name + " differs");
        }
    }
    // Only the copied-through output is checked; where the two agree, that speaks for the other as
    // well.
    if (check_output) {
        for (const auto& problem : test::output_problems(a)) {
            found.push_back(problem);
        }
    }
    return found;
}

// Page breaks, kept sections, kept formatting and updated fields.
MergeSettings every_option()
{
    MergeSettings settings;
    // The four values are given by position and so depend on the order in which the options are
    // declared.
    settings.options = {true, true, true, true};
    return settings;
}

// The closing tag is fixed as w:document, so a root_open passed in has to use the prefix w. The
// case with another prefix builds its text by hand for that reason.
std::string document(const std::string& body,
                     const std::string& root_open = test::DocxBuilder::root_open())
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" + root_open +
           "<w:body>" + body + test::DocxBuilder::section_properties() + "</w:body></w:document>";
}

TEST(CopyThrough, MakesTheDocumentTheTreeMakes)
{
    const std::string bookmark = "<w:p><w:bookmarkStart w:name=\"Intro &amp; more\" w:id=\"0\"/>"
                                 "<w:r><w:t>Intro</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>";
    const std::string link =
        "<w:p><w:hyperlink w:anchor=\"Intro &amp; more\"><w:r><w:t>see</w:t></w:r>"
        "</w:hyperlink></w:p>";
    const std::string drawing =
        "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"Picture\"/>"
        "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"/></wp:inline>"
        "</w:drawing></w:r></w:p>";
    const std::string chapter = "<w:p><w:bookmarkStart w:id=\"7\" w:name=\"Chapter\"/><w:r><w:t>"
                                "Chapter</w:t></w:r><w:bookmarkEnd w:id=\"7\"/></w:p>";
    const std::string alternate =
        "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"w14\"><w:t>new</w:t></mc:Choice>"
        "<mc:Fallback><w:t>old</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>";
    const std::string permission = "<w:p><w:permStart w:id=\"1\" w:edGrp=\"everyone\"/><w:r>"
                                   "<w:t>free</w:t></w:r><w:permEnd w:id=\"1\"/></w:p>";
    struct Case
    {
        const char* name;
        std::string later_body;
        std::string later_root; // "" for the usual declarations
    };
    const std::vector<Case> cases = {
        {"a renamed bookmark, its name before its id, and a link to it", bookmark + link, ""},
        {"drawing ids, before and after a block the scan leaves",
         drawing + "<w:p><!-- kept --><w:r><w:t>x</w:t></w:r></w:p>" + drawing, ""},
        {"a field instruction naming no bookmark of the master",
         link + "<w:p><w:r><w:instrText> REF Intro </w:instrText></w:r></w:p>" + bookmark, ""},
        {"a field instruction over two runs naming a renamed bookmark (on the tree)",
         chapter + "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
                   "xml:space=\"preserve\"> REF </w:instrText></w:r><w:r><w:instrText>Chapter "
                   "\\h</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
                   "<w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
         ""},
        {"a simple field naming a renamed bookmark, and line breaks in an instruction",
         chapter + "<w:p><w:fldSimple w:instr=\" PAGEREF Chapter \\h \"><w:r><w:t>2</w:t></w:r>"
                   "</w:fldSimple><w:r><w:instrText xml:space=\"preserve\"> PAGE\r\n \\* "
                   "MERGEFORMAT </w:instrText></w:r></w:p>",
         ""},
        {"markup compatibility naming prefixes", alternate, ""},
        {"a permission of the master's id", permission, ""},
        {"values with tabs and references",
         "<w:p w14:paraId=\"0000000A\" w:rsidR=\"a&#9;b\"><w:r><w:t>&lt;x&gt;</w:t></w:r></w:p>",
         ""},
        {"WordprocessingML under another prefix", "<x:p><x:r><x:t>other prefix</x:t></x:r></x:p>",
         "<x:document xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"},
        {"a prefix the master binds otherwise",
         "<w:p><w:r><wp:t xmlns:wp=\"urn:local\">local</wp:t><w:t>x</w:t></w:r></w:p>", ""},
    };
    test::TempDir dir;
    const std::string master = dir.file("master.docx");
    // The master holds the same bookmarks, drawing id and permission id as the later bodies, so
    // those must get new names or ids on both ways through the merge.
    test::DocxBuilder()
        .body(bookmark + chapter + drawing + permission + test::DocxBuilder::paragraph("master"))
        .write(master);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string later = dir.file("later.docx");
        // Two ways to build the document: the usual root with section properties, or the case's
        // own root with an x:body and no section properties.
        std::string xml = c.later_root.empty() ? document(c.later_body) : c.later_root;
        if (!c.later_root.empty()) {
            xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + c.later_root + "<x:body>" +
                  c.later_body + "</x:body></x:document>";
        }
        test::DocxBuilder().raw_document(xml).write(later);
        // The later document goes in twice, so the second copy meets the names and ids of the
        // first as well as the master's.
        EXPECT_EQ(differences({master, later, later}), Lines{});
        EXPECT_EQ(differences({master, later, later}, every_option()), Lines{});
    }
}

// A later block declaring a prefix for a namespace name the parser refuses: copying through
// ends as reading the block into a tree does, with the parser's message, and writes nothing.
TEST(CopyThrough, DeclarationsTheParserRefusesEndBothWaysAlike)
{
    const std::string names[] = {"http://www.w3.org/XML/1998/namespace",
                                 "http://www.w3.org/2000/xmlns/", "a b"};
    test::TempDir dir;
    test::DocxBuilder().body(test::DocxBuilder::paragraph("master")).write(dir.file("master.docx"));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string later = dir.file("later.docx");
        // The paragraph before the refused one is good, so the refusal comes after the merge has
        // begun on this document's blocks.
        test::DocxBuilder()
            .raw_document(document("<w:p><w:r><w:t>before</w:t></w:r></w:p><w:p xmlns:foo=\"" +
                                   name + "\"><w:r><w:t>x</w:t></w:r></w:p>"))
            .write(later);
        Lines messages;
        // Either way adds exactly one line, the error's text or "merged", so the two can be
        // compared by index afterwards.
        for (const bool through : {true, false}) {
            MergeSettings settings;
            settings.copy_through = through;
            try {
                (void)merge_to_memory({dir.file("master.docx"), later}, settings);
                messages.push_back("merged");
            } catch (const Error& e) {
                messages.push_back(e.what());
            }
        }
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0], messages[1]);
        // Searching backwards from position 0 makes this a test of the beginning: the message must
        // open with the later document's path.
        EXPECT_EQ(messages[0].rfind("cannot read '" + later + "'", 0), 0u) << messages[0];
    }
}

// The largest id a 64-bit count holds, in the master and in a later document: the later one's
// marks are numbered anew below it, never past it into negative numbers, both ways.
TEST(CopyThrough, TheLargestAnnotationIdIsFollowedByFreeOnesNotNegativeOnes)
{
    // The largest signed 64-bit value, 2^63 - 1. Counting on from it by one would overflow, so new
    // ids cannot simply be the highest id plus one.
    const std::string top = "9223372036854775807";
    const std::string below = "9223372036854775806";
    const auto marks = [&](const std::string& name) {
        return "<w:p><w:bookmarkStart w:id=\"" + top + "\" w:name=\"" + name +
               "\"/><w:ins w:id=\"" + below + "\" w:author=\"a\"><w:r><w:t>" + name +
               "</w:t></w:r></w:ins><w:bookmarkEnd w:id=\"" + top + "\"/></w:p>";
    };
    test::TempDir dir;
    test::DocxBuilder().body(marks("Master")).write(dir.file("master.docx"));
    test::DocxBuilder().raw_document(document(marks("Later"))).write(dir.file("later.docx"));
    for (const bool through : {true, false}) {
        SCOPED_TRACE(through ? "copied through" : "on the tree");
        MergeSettings settings;
        settings.copy_through = through;
        const std::string out =
            merge_to_memory({dir.file("master.docx"), dir.file("later.docx")}, settings);
        const std::string main = test::zip_entry(out, test::main_part_name(out));
        Lines ids;
        // Reads the ids straight from the bytes, in document order. The search text is seven
        // characters long, so the value starts at at + 7 and runs to the next quote.
        for (std::size_t at = main.find(" w:id=\""); at != std::string::npos;
             at = main.find(" w:id=\"", at + 1)) {
            const std::size_t from = at + 7;
            ids.push_back(main.substr(from, main.find('"', from) - from));
        }
        // The master's keep theirs, the later document's take the lowest free ones.
        EXPECT_EQ(ids, (Lines{top, below, top, "1", "2", "1"}));
        EXPECT_EQ(test::output_problems(out), Lines{});
    }
}

// Each document of the corpus after itself and after its neighbour.
TEST(CopyThrough, RealDocumentsMakeTheDocumentTheTreeMakes)
{
    const std::string shared = test::shared_dir();
    if (shared.empty()) {
        GTEST_SKIP() << "the shared corpus is not beside the repository";
    }
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(shared + "/corpus")) {
        if (entry.path().extension() == ".docx") {
            paths.push_back(entry.path().string());
        }
    }
    // A directory is listed in no fixed order. Sorting makes the neighbours the same pairs from
    // run to run.
    std::sort(paths.begin(), paths.end());
    ASSERT_FALSE(paths.empty());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        // (RealPairs checks the outputs themselves.)
        EXPECT_EQ(differences({paths[i], paths[i]}, {}, false), Lines{});
        EXPECT_EQ(differences({paths[i], paths[i]}, every_option(), false), Lines{});
        // The first document has no neighbour before it, so the pairs start with the second.
        if (i > 0) {
            EXPECT_EQ(differences({paths[i - 1], paths[i]}, {}, false), Lines{});
            EXPECT_EQ(differences({paths[i - 1], paths[i]}, every_option(), false), Lines{});
        }
    }
}

} // namespace
} // namespace quirebind
