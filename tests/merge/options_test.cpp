// The merge's options, each on its own and all together: every output also passes the output
// check against its inputs and the schema comparison.
#include "docx_builder.h"
#include "fixture_xml.h"
#include "merge/merge.h"
#include "merge_problems.h"
#include "package_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::PackageView;
using test::TempDir;
using test::xpath;
using test::xpath_first;
using namespace test::fixture;

using Lines = std::vector<std::string>;

// Merges `docs` (master first) with `options` and runs the output check and the schema
// comparison on the result. Under keep_sections the body's closing section properties are the
// last document's by design, so the check's "body section properties" line, which describes
// the plain merge, is left out there.
std::string merged(const std::vector<DocxBuilder>& docs, const MergeOptions& options)
{
    // The inputs are held twice: as files, because merge_to_memory is given paths, and as bytes,
    // because the output check compares the result with them. Both vectors are filled in the same
    // step, so index 0 is the master in each.
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        inputs.push_back(docs[i].bytes());
        paths.push_back(dir.file("in" + std::to_string(i) + ".docx"));
        test::write_file(paths.back(), inputs.back());
    }
    MergeSettings settings;
    settings.options = options;
    const std::string out = merge_to_memory(paths, settings);
    // An EXPECT rather than an ASSERT: an ASSERT returns without a value and cannot stand in a
    // function that returns a string. A failed check is therefore recorded and the caller still
    // gets the output to look at.
    EXPECT_EQ(test::merge_problems(out, inputs, options.keep_sections), Lines{});
    return out;
}

// The first part that the main document reaches by a relationship of the short kind `type`, such
// as "settings" or "styles". Without one the result is an empty string, so a caller that cannot be
// sure of the part tests for that before it asks for the part's XML.
std::string main_related(PackageView& pkg, const std::string& type)
{
    const auto parts = pkg.related(pkg.main_part(), type);
    return parts.empty() ? std::string() : parts.front();
}

// `children` goes in as raw XML. It must be well formed, and a prefix beyond the one that decl_w
// declares has to be declared on the child itself, as the docId case below does with decl_w14 and
// decl_w15.
std::string settings_part(const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:settings" + decl_w +
           ">" + children + "</w:settings>";
}

// The part and its relationship belong together: main_related finds a part by following
// relationships from the main document. No body is set here, so the result can be passed on to
// with_story, which adds one.
DocxBuilder with_settings(const std::string& children)
{
    DocxBuilder doc;
    doc.part("word/settings.xml", settings_part(children), settings_type)
        .relationship("word/document.xml", "rIdS", settings_rel, "settings.xml");
    return doc;
}

// ---------------------------------------------------------------------------------------------
// --update-fields

struct UpdateFieldsCase
{
    const char* name;
    // An absent value and an empty string differ: the first leaves the settings part out of the
    // master, the second would give it a part without children.
    std::optional<std::string> master_settings; // children of w:settings; none: no part
    bool option;
    Lines expected; // local names of the output's settings children, in order
};

// Each case merges its master with a plain second document and then reads the children of the
// output's settings in order. The order is compared as well as the presence, because w:settings is
// a sequence in the schema: updateFields belongs after defaultTabStop and before compat.
TEST(UpdateFields, TheSettingsAskForAnUpdateInTheirSchemaOrder)
{
    const UpdateFieldsCase cases[] = {
        {"between the settings before and after it",
         "<w:zoom w:percent=\"100\"/><w:defaultTabStop w:val=\"720\"/><w:compat/><w:rsids/>",
         true,
         {"zoom", "defaultTabStop", "updateFields", "compat", "rsids"}},
        {"last when nothing comes after it",
         "<w:zoom w:percent=\"100\"/>",
         true,
         {"zoom", "updateFields"}},
        {"an update turned off is turned on",
         "<w:updateFields w:val=\"false\"/><w:compat/>",
         true,
         {"updateFields", "compat"}},
        {"later versions' elements, first and last, keep their places",
         "<w14:docId" + decl_w14 + " w14:val=\"1\"/><w:zoom w:percent=\"100\"/><w15:docId" +
             decl_w15 + " w15:val=\"{1}\"/>",
         true,
         {"docId", "zoom", "updateFields", "docId"}},
        {"a master without settings gets them", std::nullopt, true, {"updateFields"}},
        {"without the option, nothing changes",
         "<w:zoom w:percent=\"100\"/><w:compat/>",
         false,
         {"zoom", "compat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocxBuilder master = c.master_settings ? with_settings(*c.master_settings) : DocxBuilder();
        MergeOptions options;
        options.update_fields = c.option;
        // The second document brings no settings of its own, so what the output holds comes from
        // the master's settings and the option.
        PackageView pkg(merged({master, DocxBuilder()}, options));
        const std::string part = main_related(pkg, "settings");
        if (!c.master_settings && !c.option) {
            EXPECT_EQ(part, "");
            continue;
        }
        // Stops the test before an empty part name is used to fetch XML. It leaves the whole
        // function, so the cases after a failing one do not run.
        ASSERT_FALSE(part.empty());
        Lines names;
        for (xmlNode* n : test::xpath_nodes(pkg.xml(part), "/w:settings/*")) {
            // libxml2 keeps names as unsigned characters, hence the cast. The name has no prefix,
            // which is why w14:docId and w15:docId both show up as "docId" in the expected lists.
            names.emplace_back(reinterpret_cast<const char*>(n->name));
        }
        EXPECT_EQ(names, c.expected);
        if (c.option) {
            // An on/off element without w:val means on, so the case that starts with w:val="false"
            // must lose the attribute. An empty result would also come from a missing element, but
            // the comparison of names above has already shown that it is there.
            EXPECT_EQ(xpath(pkg.xml(part), "/w:settings/w:updateFields/@w:val"), Lines{});
            EXPECT_EQ(pkg.content_type(part), settings_type);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// --page-breaks

MergeOptions page_breaks()
{
    // The other options keep their defaults, so a difference from the plain merge comes from this
    // one. The helpers for the later options work the same way.
    MergeOptions options;
    options.page_breaks = true;
    return options;
}

// A table with one cell. The cell holds a paragraph because w:tc needs one; blocks() looks at the
// body's direct children, so the "T" in it is not listed as a paragraph.
const std::string table = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid>"
                          "<w:gridCol w:w=\"100\"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>T</w:t>"
                          "</w:r></w:p></w:tc></w:tr></w:tbl>";

struct PageBreakCase
{
    const char* name;
    std::string later_body; // before the closing section properties
    Lines expected;         // per body paragraph or table: "p:<text>" or "tbl", "+" if it breaks
};

// The body's blocks: "p:<text>" or "tbl", with "+" when the block starts on a new page by
// w:pageBreakBefore.
Lines blocks(PackageView& pkg)
{
    // Only direct children of w:body are listed. A paragraph inside a content control does not
    // appear, and the tests that need one have to look for it separately.
    Lines out;
    xmlDoc* main = pkg.xml(pkg.main_part());
    for (xmlNode* n : test::xpath_nodes(main, "/w:document/w:body/*[self::w:p or self::w:tbl]")) {
        const std::string name = reinterpret_cast<const char*>(n->name);
        // string(.) joins all the text below the paragraph. One without text gives "p:", and a
        // page break inside a run adds nothing to it.
        std::string line = name == "tbl" ? "tbl" : "p:" + xpath_first(main, "string(.)", n);
        // The predicate accepts only the form without w:val. A paragraph that still says w:val="0"
        // is listed without the "+", so the case of a break turned off passes only if the
        // attribute is gone.
        const Lines flag = xpath(main, "w:pPr/w:pageBreakBefore[not(@w:val)]", n);
        out.push_back(line + (flag.empty() ? "" : "+"));
    }
    return out;
}

// The master is always the single paragraph "M", and the later document is the case's body with a
// closing section added. The cases differ in what comes first in that body, since this decides
// where the break goes: in a paragraph's own properties, in a paragraph put before a table, or
// nowhere if a page break or a new-page section is there already. A w:sectPr without w:type counts
// as new-page, which is the standard's default.
TEST(PageBreaks, EachLaterDocumentStartsOnANewPageWithoutAnEmptyLine)
{
    const PageBreakCase cases[] = {
        {"a paragraph gets the break in its properties",
         p("L1") + p("L2"),
         {"p:M", "p:L1+", "p:L2"}},
        {"in its place among the paragraph's properties",
         "<w:p><w:pPr><w:keepNext/><w:jc w:val=\"center\"/></w:pPr><w:r><w:t>L</w:t></w:r></w:p>",
         {"p:M", "p:L+"}},
        {"a break turned off is turned on",
         "<w:p><w:pPr><w:pageBreakBefore w:val=\"0\"/></w:pPr><w:r><w:t>L</w:t></w:r></w:p>",
         {"p:M", "p:L+"}},
        {"one that starts with a page break keeps it alone",
         "<w:p><w:r><w:br w:type=\"page\"/><w:t>L</w:t></w:r></w:p>",
         {"p:M", "p:L"}},
        {"a table needs a paragraph to carry the break",
         table + p("L"),
         {"p:M", "p:+", "tbl", "p:L"}},
        {"marks before the first block are passed over",
         "<w:bookmarkStart w:id=\"7\" w:name=\"top\"/><w:bookmarkEnd w:id=\"7\"/>" + p("L"),
         {"p:M", "p:L+"}},
        {"a content control's first paragraph takes the break",
         "<w:sdt><w:sdtPr/><w:sdtContent>" + p("L") + "</w:sdtContent></w:sdt>" + p("L2"),
         {"p:M", "p:L2"}},
        {"a first paragraph that ends a new-page section starts a page already",
         "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"300\" w:h=\"15840\"/></w:sectPr></w:pPr><w:r>"
         "<w:t>L</w:t></w:r></w:p>" +
             p("L2"),
         {"p:M", "p:L", "p:L2"}},
        {"but not one that ends a continuous section",
         "<w:p><w:pPr><w:sectPr><w:type w:val=\"continuous\"/><w:pgSz w:w=\"300\" "
         "w:h=\"15840\"/></w:sectPr></w:pPr><w:r><w:t>L</w:t></w:r></w:p>" +
             p("L2"),
         {"p:M", "p:L+", "p:L2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocxBuilder master;
        master.body(p("M") + sect("100"));
        DocxBuilder later;
        later.body(c.later_body + sect("200"));
        PackageView pkg(merged({master, later}, page_breaks()));
        Lines got = blocks(pkg);
        // blocks() does not see into content controls, so the break there is counted apart. One
        // case's body begins with "<w:sdt>" and expects 1; the others expect 0, which also shows
        // that no break strayed into a control.
        const Lines in_controls =
            xpath(pkg.xml(pkg.main_part()), "count(//w:sdtContent/w:p/w:pPr/w:pageBreakBefore)");
        EXPECT_EQ(in_controls, Lines{c.later_body.find("<w:sdt>") == 0 ? "1" : "0"});
        // (The master's section break before a later one's own is a paragraph of its own.)
        got.erase(std::remove(got.begin(), got.end(), "p:"), got.end());
        EXPECT_EQ(got, c.expected);
    }
}

// Three documents show that the break is set for each later one and not just for the first or the
// last. The same inputs without the option give the same blocks without a "+", so the marks come
// from the option.
TEST(PageBreaks, EveryLaterDocumentButNotTheMasterNorThePlainMerge)
{
    DocxBuilder master;
    master.body(p("M") + sect("100"));
    DocxBuilder a;
    a.body(p("A") + sect("200"));
    DocxBuilder b;
    b.body(p("B") + sect("300"));
    PackageView with(merged({master, a, b}, page_breaks()));
    EXPECT_EQ(blocks(with), (Lines{"p:M", "p:A+", "p:B+"}));
    PackageView plain(merged({master, a, b}, MergeOptions{}));
    EXPECT_EQ(blocks(plain), (Lines{"p:M", "p:A", "p:B"}));
    // A master with an empty body: the first later document starts the output, on page one.
    DocxBuilder empty;
    // The body has its section properties and no block at all. "A" then has nothing in front of it
    // and gets no break, while "B" follows "A" and does: the rule goes by what the output already
    // holds, not by the document's index.
    empty.body(sect("100"));
    PackageView from_empty(merged({empty, a, b}, page_breaks()));
    EXPECT_EQ(blocks(from_empty), (Lines{"p:A", "p:B+"}));
}

// ---------------------------------------------------------------------------------------------
// --keep-sections

MergeOptions keep_sections()
{
    // merged() reads this option too and hands it to the output check, which expects other closing
    // section properties under it.
    MergeOptions options;
    options.keep_sections = true;
    return options;
}

// Section properties: page width as a marker, then the references' targets' text by kind,
// "hdr default=<text>" ("" for an empty story).
struct Section
{
    // Kept as the attribute's text. It is empty when the section has no w:pgSz, as for a document
    // that came without section properties.
    std::string width;
    std::string orient;
    Lines references; // "<hdr|ftr> <type>=<text of the story>", sorted
};

// Lists the output's sections in document order, those that end in a paragraph first and the
// body's closing one last. The tests index into the result by this order, so entry 0 is the
// master's first section.
std::vector<Section> sections(PackageView& pkg)
{
    std::vector<Section> out;
    xmlDoc* main = pkg.xml(pkg.main_part());
    for (xmlNode* s : test::xpath_nodes(main, "/w:document/w:body/w:p/w:pPr/w:sectPr | "
                                              "/w:document/w:body/w:sectPr")) {
        Section section;
        section.width = xpath_first(main, "string(w:pgSz/@w:w)", s);
        section.orient = xpath_first(main, "string(w:pgSz/@w:orient)", s);
        for (xmlNode* ref : test::xpath_nodes(main, "w:headerReference | w:footerReference", s)) {
            // The expression above selects two element names only, so what is not a header
            // reference is a footer reference.
            const std::string kind =
                std::string(reinterpret_cast<const char*>(ref->name)) == "headerReference" ? "hdr"
                                                                                           : "ftr";
            const std::string type = xpath_first(main, "string(@w:type)", ref);
            const test::PackageRelationship* rel =
                pkg.relationship(pkg.main_part(), xpath_first(main, "string(@r:id)", ref));
            // Stays in place when the relationship or its part does not exist. A dangling
            // reference thus reads "hdr default=missing" and cannot be taken for an empty story,
            // which reads "hdr default=".
            std::string text = "missing";
            if (rel != nullptr && pkg.has(rel->target)) {
                text = xpath_first(pkg.xml(rel->target), "string(/*)");
            }
            section.references.push_back(kind + " " + type + "=" + text);
        }
        // Sorted so that the comparison does not depend on the order in which the references were
        // written. Expected lists must be in this order too: "ftr" before "hdr", then default,
        // even, first.
        std::sort(section.references.begin(), section.references.end());
        out.push_back(section);
    }
    return out;
}

// What a section shows when it must have no header or footer. Leaving the references out would not
// do: a section without a reference of some type takes over the one from the section before it,
// here another document's. So each of the six combinations points to an empty story.
const Lines all_empty = {
    "ftr default=", "ftr even=", "ftr first=", "hdr default=", "hdr even=", "hdr first="};

// `doc` is taken by value so that a builder that already has other parts, such as settings, can be
// extended. The text yields "<text> body" in the document and "<text> header" in the header part.
// That part is added under rIdH in each case, but shows only if `sect_inner` or `before_sect`
// refers to it. `before_sect` is placed between the paragraph and the closing section properties.
DocxBuilder with_story(DocxBuilder doc, const std::string& sect_inner, const std::string& text,
                       const std::string& before_sect = "")
{
    doc.body(p(text + " body") + before_sect + "<w:sectPr>" + sect_inner + "</w:sectPr>")
        .part("word/header1.xml", story("hdr", p(text + " header")), header_type)
        .relationship("word/document.xml", "rIdH", header_rel, "header1.xml");
    return doc;
}

TEST(KeepSections, EachDocumentKeepsItsPageSetUpAndHeaders)
{
    // The master with its header; a landscape chapter with its own header and a title page;
    // a portrait chapter with neither header nor footer.
    const DocxBuilder master = with_story(DocxBuilder(),
                                          "<w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
                                          "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>",
                                          "Master");
    // Carries a section type, a page number start, columns and a title page besides its size, so
    // that the test can tell a section copied whole from one rebuilt from its page size.
    const DocxBuilder landscape =
        with_story(DocxBuilder(),
                   "<w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
                   "<w:type w:val=\"oddPage\"/><w:pgSz w:w=\"16838\" w:h=\"11906\" "
                   "w:orient=\"landscape\"/><w:pgNumType w:start=\"1\"/><w:cols w:num=\"2\" "
                   "w:space=\"720\"/><w:titlePg/>",
                   "Appendix");
    DocxBuilder bare;
    bare.body(p("Last body") + "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr>");

    PackageView pkg(merged({master, landscape, bare}, keep_sections()));
    const auto got = sections(pkg);
    // An ASSERT, because the lines below index the three entries.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].width, "11906");
    // The master's section is the first of the output and has nothing before it to inherit from,
    // so it is left with its one reference. The later documents' sections are filled up to six.
    EXPECT_EQ(got[0].references, Lines{"hdr default=Master header"});
    EXPECT_EQ(got[1].width, "16838");
    EXPECT_EQ(got[1].orient, "landscape");
    EXPECT_EQ(got[1].references, (Lines{"ftr default=", "ftr even=", "ftr first=",
                                        "hdr default=Appendix header", "hdr even=", "hdr first="}));
    EXPECT_EQ(got[2].width, "12240");
    EXPECT_EQ(got[2].references, all_empty);
    xmlDoc* main = pkg.xml(pkg.main_part());
    // What the chapter's section says beyond its size comes along as it was.
    EXPECT_EQ(xpath(main, "string(//w:pPr/w:sectPr[w:pgSz/@w:w='16838']/w:type/@w:val)"),
              Lines{"oddPage"});
    EXPECT_EQ(xpath(main, "count(//w:pPr/w:sectPr[w:pgSz/@w:w='16838']/w:titlePg)"), Lines{"1"});
    EXPECT_EQ(xpath(main, "string(//w:pPr/w:sectPr[w:pgSz/@w:w='16838']/w:cols/@w:num)"),
              Lines{"2"});
    // Each document's content ends with its section: the break is in its last paragraph.
    EXPECT_EQ(xpath(main, "string(//w:p[w:pPr/w:sectPr/w:pgSz/@w:w='11906'])"),
              Lines{"Master body"});
    EXPECT_EQ(xpath(main, "string(//w:p[w:pPr/w:sectPr/w:pgSz/@w:w='16838'])"),
              Lines{"Appendix body"});
    // One empty header and one empty footer serve every reference.
    EXPECT_EQ(pkg.related(pkg.main_part(), "header").size(), 3u); // master, appendix, empty
    // The appendix has five empty references (three footers, even and first header) and the last
    // document six. These eleven rest on two parts, one header and one footer, instead of a part
    // each.
    EXPECT_EQ(pkg.related(pkg.main_part(), "footer").size(), 1u);
}

TEST(KeepSections, SectionsInsideADocumentAndDocumentsWithoutAny)
{
    const DocxBuilder master = with_story(DocxBuilder(),
                                          "<w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
                                          "<w:pgSz w:w=\"100\" w:h=\"15840\"/>",
                                          "Master");
    // Its first section has no header and must not show the master's; its second has one, and
    // the third inherits that one as it did on its own.
    const DocxBuilder chapter = with_story(
        DocxBuilder(), "<w:pgSz w:w=\"400\" w:h=\"15840\"/>", "Chapter",
        "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"200\" w:h=\"15840\"/></w:sectPr></w:pPr></w:p>" +
            p("second") +
            "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
            "<w:pgSz w:w=\"300\" w:h=\"15840\"/></w:sectPr></w:pPr></w:p>" +
            table);
    DocxBuilder no_sections;
    // No section properties at all, unlike the other documents in these tests.
    no_sections.body(p("plain"));

    PackageView pkg(merged({master, chapter, no_sections}, keep_sections()));
    const auto got = sections(pkg);
    Lines widths;
    for (const auto& s : got) {
        widths.push_back(s.width);
    }
    // No break of the master's before the chapter's own: its own closing one ends it.
    EXPECT_EQ(widths, (Lines{"100", "200", "300", "400", ""}));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1].references, all_empty);
    // Not filled up to six: the types it lacks come from the section before it, which is the
    // chapter's own and already has the empty stories. Only the first section of a later document
    // borders on another document.
    EXPECT_EQ(got[2].references, Lines{"hdr default=Chapter header"});
    // No references may be added here. Empty ones would hide the header that this section takes
    // over from the one before it.
    EXPECT_EQ(got[3].references, Lines{});
    // The document had no section properties, yet the output's closing ones carry the empty
    // references; without them its page would show the chapter's header.
    EXPECT_EQ(got[4].references, all_empty);
    // After a table, the section ends with a paragraph of its own.
    xmlDoc* main = pkg.xml(pkg.main_part());
    // following-sibling::*[1] is the element right after the table, so the count is 1 only if the
    // paragraph with the chapter's break comes directly behind it. A table has no w:pPr that could
    // hold the section.
    EXPECT_EQ(xpath(main, "count(/w:document/w:body/w:tbl/following-sibling::*[1]"
                          "[self::w:p/w:pPr/w:sectPr/w:pgSz/@w:w='400'])"),
              Lines{"1"});
}

// The first two documents both end in a paragraph and are followed by another document, so both
// need a break in the middle of the output. They differ in that the chapter's last paragraph
// refers to a part through rIdP, and that decides whether the break goes into the paragraph or
// behind it.
TEST(KeepSections, AParagraphThatRefersToAPartKeepsItsContentAsItWas)
{
    DocxBuilder master;
    master.body(p("M") + sect("100"));
    DocxBuilder chapter;
    chapter.body(p("C") + picture_paragraph("rIdP", 1) + sect("200"))
        .part("word/media/image1.png", "picture")
        .relationship("word/document.xml", "rIdP", image_rel, "media/image1.png");
    DocxBuilder last;
    last.body(p("L") + sect("300"));
    PackageView pkg(merged({master, chapter, last}, keep_sections()));
    xmlDoc* main = pkg.xml(pkg.main_part());
    // The picture's paragraph is followed by one that only ends the chapter's section; the
    // master's plain paragraph takes its break itself.
    EXPECT_EQ(xpath(main, "count(//w:p[w:r/w:drawing]/w:pPr/w:sectPr)"), Lines{"0"});
    // [1] takes the paragraph right after the picture's, and not(w:r) makes sure that it has no
    // content of its own. Width 200 shows that it is the chapter's section that ends there.
    EXPECT_EQ(xpath(main, "count(//w:p[w:r/w:drawing]/following-sibling::w:p[1][not(w:r)]"
                          "/w:pPr/w:sectPr[w:pgSz/@w:w='200'])"),
              Lines{"1"});
    EXPECT_EQ(xpath(main, "string(//w:p[w:pPr/w:sectPr/w:pgSz/@w:w='100'])"), Lines{"M"});
}

// w:evenAndOddHeaders is a setting of the whole document and not of a section, so the master's
// choice also governs the chapter's pages. The chapter was written without it, and its even pages
// would otherwise change their look in the output.
TEST(KeepSections, EvenPagesFollowTheMastersSetting)
{
    const DocxBuilder master = with_story(with_settings("<w:evenAndOddHeaders/>"),
                                          "<w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
                                          "<w:pgSz w:w=\"100\" w:h=\"15840\"/>",
                                          "Master");
    const DocxBuilder chapter = with_story(DocxBuilder(),
                                           "<w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
                                           "<w:pgSz w:w=\"200\" w:h=\"15840\"/>",
                                           "Chapter");
    PackageView pkg(merged({master, chapter}, keep_sections()));
    const auto got = sections(pkg);
    ASSERT_EQ(got.size(), 2u);
    // The chapter does not tell even pages apart: they show its default header.
    EXPECT_EQ(got[1].references,
              (Lines{"ftr default=", "ftr even=", "ftr first=", "hdr default=Chapter header",
                     "hdr even=Chapter header", "hdr first="}));
}

// The counterpart to the tests above: the same kind of inputs with default options end up in one
// section, of the master's width, and the chapter's 200 does not appear.
TEST(KeepSections, ThePlainMergeKeepsTheMastersSections)
{
    const DocxBuilder master = with_story(DocxBuilder(),
                                          "<w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
                                          "<w:pgSz w:w=\"100\" w:h=\"15840\"/>",
                                          "Master");
    const DocxBuilder chapter =
        with_story(DocxBuilder(), "<w:pgSz w:w=\"200\" w:h=\"15840\"/>", "Chapter");
    PackageView pkg(merged({master, chapter}, MergeOptions{}));
    const auto got = sections(pkg);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].width, "100");
}

// ---------------------------------------------------------------------------------------------
// --keep-source-formatting

MergeOptions keep_formatting()
{
    MergeOptions options;
    options.keep_source_formatting = true;
    return options;
}

// `defaults` holds run properties that apply beneath all styles, and `styles` the w:style elements
// one after another. The paragraph defaults are left empty, so two documents built here can differ
// in their defaults by run properties only.
std::string styles_xml(const std::string& defaults, const std::string& styles)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:styles" + decl_w +
           "><w:docDefaults><w:rPrDefault><w:rPr>" + defaults +
           "</w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults>" + styles + "</w:styles>";
}

// `inner` follows w:name and must keep the schema's order itself: w:basedOn, then w:qFormat, then
// w:rPr. The w:default attribute is written only when asked for, since a document has one default
// style per type.
std::string style(const std::string& type, const std::string& id, const std::string& name,
                  const std::string& inner, bool is_default = false)
{
    return "<w:style w:type=\"" + type + "\"" + (is_default ? " w:default=\"1\"" : "") +
           " w:styleId=\"" + id + "\"><w:name w:val=\"" + name + "\"/>" + inner + "</w:style>";
}

// Has no run properties of its own, so its look is that of the document's defaults. Two documents
// with this same text but other defaults have a Normal that looks different.
const std::string normal = style("paragraph", "Normal", "Normal", "<w:qFormat/>", true);
const std::string quote =
    style("paragraph", "Quote", "Quote", "<w:basedOn w:val=\"Normal\"/><w:rPr><w:i/></w:rPr>");
const std::string emphasis = style("character", "Strong", "Strong", "<w:rPr><w:b/></w:rPr>");

// `styles_part` is the complete XML of the part, as styles_xml makes it. The closing section is
// added here, so `body` must come without one.
DocxBuilder with_styles(const std::string& body, const std::string& styles_part)
{
    DocxBuilder doc;
    doc.body(body + sect("100"))
        .part("word/styles.xml", styles_part, styles_type)
        .relationship("word/document.xml", "rIdSt", styles_rel, "styles.xml");
    return doc;
}

std::string styled(const std::string& style_id, const std::string& text)
{
    return "<w:p><w:pPr><w:pStyle w:val=\"" + style_id + "\"/></w:pPr><w:r><w:t>" + text +
           "</w:t></w:r></w:p>";
}

// What the output's styles part says of style `id`: its name, basedOn, and its run
// properties as "name=val" in their order.
struct StyleSeen
{
    std::string name;
    std::string based_on;
    // A property without a value keeps its equals sign: italics read "i=".
    Lines run;
};

// The id is placed in the XPath between single quotes without escaping, so it must not contain
// one. For an id that the part does not have, the name and the base are empty and the list has no
// entries.
StyleSeen seen(PackageView& pkg, const std::string& id)
{
    xmlDoc* styles = pkg.xml(main_related(pkg, "styles"));
    const std::string at = "/w:styles/w:style[@w:styleId='" + id + "']";
    StyleSeen out;
    out.name = xpath_first(styles, "string(" + at + "/w:name/@w:val)");
    out.based_on = xpath_first(styles, "string(" + at + "/w:basedOn/@w:val)");
    for (xmlNode* n : test::xpath_nodes(styles, at + "/w:rPr/*")) {
        // Fonts carry their value in w:ascii and the other properties used here in w:val, so the
        // union finds whichever is present.
        out.run.push_back(std::string(reinterpret_cast<const char*>(n->name)) + "=" +
                          xpath_first(styles, "string(@w:val | @w:ascii)", n));
    }
    return out;
}

// The style each body paragraph names ("" for none), by its text.
std::map<std::string, std::string> paragraph_styles(PackageView& pkg)
{
    std::map<std::string, std::string> out;
    xmlDoc* main = pkg.xml(pkg.main_part());
    // Paragraphs without a run are passed over, such as those that only end a section. The text is
    // the key and a later paragraph would replace an earlier one with the same text, so the inputs
    // need distinct texts.
    for (xmlNode* para : test::xpath_nodes(main, "/w:document/w:body/w:p[w:r]")) {
        out[xpath_first(main, "string(.)", para)] =
            xpath_first(main, "string(w:pPr/w:pStyle/@w:val)", para);
    }
    return out;
}

// Three documents cover the ways a style can go: the master's stays, one that looks different
// comes in beside it, and one that looks the same is shared. A look is the style together with its
// base styles and the document's defaults, which is why equal w:style elements can still count as
// different.
TEST(KeepSourceFormatting, AStyleThatLooksOtherwiseComesInUnderANameOfItsOwn)
{
    const std::string heading_master = style("paragraph", "Heading1", "heading 1",
                                             "<w:basedOn w:val=\"Normal\"/><w:rPr><w:color "
                                             "w:val=\"2F5496\"/><w:sz w:val=\"32\"/></w:rPr>");
    const std::string heading_later = style("paragraph", "Heading1", "heading 1",
                                            "<w:basedOn w:val=\"Normal\"/><w:rPr><w:color "
                                            "w:val=\"FF0000\"/><w:sz w:val=\"28\"/></w:rPr>");
    const DocxBuilder master = with_styles(
        styled("Heading1", "Master heading") + p("Master text") + styled("Quote", "Master quote"),
        styles_xml("<w:rFonts w:ascii=\"Calibri\"/><w:sz w:val=\"22\"/>",
                   normal + heading_master + quote + emphasis));
    // The same Quote and Strong; another heading, and other defaults: its Normal differs.
    const DocxBuilder later = with_styles(
        styled("Heading1", "Later heading") + p("Later text") + styled("Quote", "Later quote"),
        styles_xml("<w:rFonts w:ascii=\"Times\"/><w:sz w:val=\"24\"/>",
                   normal + heading_later + quote + emphasis));
    // Same defaults as the master's, and the same styles: all shared.
    const DocxBuilder alike =
        with_styles(styled("Heading1", "Alike heading") + p("Alike text"),
                    styles_xml("<w:rFonts w:ascii=\"Calibri\"/><w:sz w:val=\"22\"/>",
                               normal + heading_master + quote));

    PackageView pkg(merged({master, later, alike}, keep_formatting()));
    const auto styles = paragraph_styles(pkg);
    EXPECT_EQ(styles.at("Master heading"), "Heading1");
    EXPECT_EQ(styles.at("Master text"), "");
    EXPECT_EQ(styles.at("Alike heading"), "Heading1");
    EXPECT_EQ(styles.at("Alike text"), "");
    // The ids of the added styles are read from the output instead of being assumed; at() throws
    // if a paragraph has got lost, which fails the test.
    const std::string heading = styles.at("Later heading");
    const std::string text = styles.at("Later text");
    ASSERT_NE(heading, "Heading1");
    ASSERT_NE(text, "");
    // The heading stands alone, with the later document's defaults folded in.
    const StyleSeen h = seen(pkg, heading);
    EXPECT_EQ(h.name, "heading 1 (2)");
    EXPECT_EQ(h.based_on, "");
    // The font comes from the later document's defaults and the color from the style. The size is
    // in both, 24 in the defaults and 28 in the style, and the style wins. The order is the
    // schema's for run properties, not that in which the values were gathered.
    EXPECT_EQ(h.run, (Lines{"rFonts=Times", "color=FF0000", "sz=28"}));
    const StyleSeen n = seen(pkg, text);
    EXPECT_EQ(n.name, "Normal (2)");
    // Normal adds nothing to the defaults, so they are the whole list.
    EXPECT_EQ(n.run, (Lines{"rFonts=Times", "sz=24"}));
    // Quote differs through Normal's defaults; Strong, a character style, does not.
    EXPECT_EQ(seen(pkg, styles.at("Later quote")).run, (Lines{"rFonts=Times", "i=", "sz=24"}));
    xmlDoc* style_doc = pkg.xml(main_related(pkg, "styles"));
    EXPECT_EQ(xpath(style_doc, "count(/w:styles/w:style[w:name/@w:val='Strong'])"), Lines{"1"});
    // The master's own styles are as they were.
    const StyleSeen master_heading = seen(pkg, "Heading1");
    EXPECT_EQ(master_heading.based_on, "Normal");
    EXPECT_EQ(master_heading.run, (Lines{"color=2F5496", "sz=32"}));
    EXPECT_EQ(xpath(style_doc, "count(/w:styles/w:style)"), Lines{"7"}); // 4 + 3 kept apart
    // The later document's Normal was a default style as well, but the copy must not stay one: the
    // paragraphs of the master that name no style would then have two candidates.
    EXPECT_EQ(xpath(style_doc, "count(/w:styles/w:style[@w:default='1'])"), Lines{"1"});

    // Without the option, the master's styles format everything.
    PackageView plain(merged({master, later, alike}, MergeOptions{}));
    const auto plain_styles = paragraph_styles(plain);
    EXPECT_EQ(plain_styles.at("Later heading"), "Heading1");
    EXPECT_EQ(plain_styles.at("Later text"), "");
}

// The later document uses Heading1 both in its body and in a header, with a size of 28 against the
// master's 32. The test sets the two uses against each other: the body's reference moves to a
// style of its own, the header's does not.
TEST(KeepSourceFormatting, HeadersAndFootersKeepTheirStyleReferences)
{
    const std::string heading_master =
        style("paragraph", "Heading1", "heading 1", "<w:rPr><w:sz w:val=\"32\"/></w:rPr>");
    const std::string heading_later =
        style("paragraph", "Heading1", "heading 1", "<w:rPr><w:sz w:val=\"28\"/></w:rPr>");
    const DocxBuilder master =
        with_styles(p("Master text"), styles_xml("", normal + heading_master));
    // The heading itself ends a section, and that section refers to the header. This puts the
    // reference inside the body's content, where the output can be searched for it.
    DocxBuilder later = with_styles(
        "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:sectPr><w:headerReference "
        "w:type=\"default\" r:id=\"rIdH\"/><w:pgSz w:w=\"200\" w:h=\"15840\"/></w:sectPr>"
        "</w:pPr><w:r><w:t>Later heading</w:t></w:r></w:p>",
        styles_xml("<w:sz w:val=\"24\"/>", normal + heading_later));
    later
        .part("word/header1.xml",
              story("hdr", styled("Heading1", "Header heading") + p("Header text")), header_type)
        .relationship("word/document.xml", "rIdH", header_rel, "header1.xml");
    PackageView pkg(merged({master, later}, keep_formatting()));
    xmlDoc* main = pkg.xml(pkg.main_part());
    EXPECT_NE(xpath_first(main, "string(//w:p[w:r/w:t='Later heading']/w:pPr/w:pStyle/@w:val)"),
              "Heading1");
    // A header's content stays as it was: its references match styles by name, as in the plain
    // merge, and a paragraph without a style gets none.
    const std::string header = xpath_first(main, "string(//w:headerReference/@r:id)");
    const test::PackageRelationship* rel = pkg.relationship(pkg.main_part(), header);
    // Needed before rel is dereferenced below.
    ASSERT_NE(rel, nullptr);
    // The header has two paragraphs, and the list has one entry: the styled one still says
    // Heading1 and "Header text" was given no style.
    EXPECT_EQ(xpath(pkg.xml(rel->target), "//w:pStyle/@w:val"), Lines{"Heading1"});
}

// ---------------------------------------------------------------------------------------------
// All four together

TEST(AllOptions, CombineInOneMerge)
{
    // One document for each thing that could get in the way of another: the master has settings
    // and a header but no styles, the chapter has styles and ends in a table, and the appendix
    // turns the page and has its own header.
    const DocxBuilder master = with_story(
        with_settings("<w:zoom w:percent=\"100\"/>"),
        "<w:headerReference w:type=\"default\" r:id=\"rIdH\"/><w:pgSz w:w=\"100\" w:h=\"15840\"/>",
        "Master");
    DocxBuilder chapter = with_styles(
        styled("Heading1", "Chapter heading") + table,
        styles_xml("<w:sz w:val=\"24\"/>",
                   normal + style("paragraph", "Heading1", "heading 1",
                                  "<w:basedOn w:val=\"Normal\"/><w:rPr><w:b/></w:rPr>")));
    DocxBuilder appendix =
        with_story(DocxBuilder(),
                   "<w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"
                   "<w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>",
                   "Appendix");
    MergeOptions all;
    all.page_breaks = all.keep_sections = all.keep_source_formatting = all.update_fields = true;
    PackageView pkg(merged({master, chapter, appendix}, all));
    xmlDoc* main = pkg.xml(pkg.main_part());
    // "p:" after the table is the paragraph that ends the chapter's section, as a table cannot
    // hold it. It has no break mark. The two later documents are marked although a section also
    // begins there, so the options act independently of each other.
    EXPECT_EQ(blocks(pkg),
              (Lines{"p:Master body", "p:Chapter heading+", "tbl", "p:", "p:Appendix body+"}));
    const auto got = sections(pkg);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].references, Lines{"hdr default=Master header"});
    EXPECT_EQ(got[1].width, "100"); // the chapter's own
    EXPECT_EQ(got[1].references, all_empty);
    EXPECT_EQ(got[2].orient, "landscape");
    // The master has no styles: the chapter's heading comes in with its defaults folded in.
    EXPECT_EQ(xpath_first(main, "string(//w:p[w:r/w:t='Chapter heading']/w:pPr/w:pStyle/@w:val)"),
              "Heading1");
    const StyleSeen heading = seen(pkg, "Heading1");
    EXPECT_EQ(heading.based_on, "");
    // Bold is from the style and the size from the chapter's defaults. With both in the style
    // itself it no longer needs a base, and based_on is empty.
    EXPECT_EQ(heading.run, (Lines{"b=", "sz=24"}));
    // The count also rules out a second w:updateFields beside the master's w:zoom.
    EXPECT_EQ(xpath(pkg.xml(main_related(pkg, "settings")), "count(//w:updateFields)"), Lines{"1"});
}

} // namespace
} // namespace quirebind
