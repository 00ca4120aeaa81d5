// Each later chapter formats as it did on its own: with --keep-sections and
// --keep-source-formatting the styles it brings in say everything the output's defaults would
// otherwise decide, its theme's fonts and colours are written out where the master's theme gives
// others, its headers use its own styles and show on even pages, and fonts it embeds come along.
// Every output passes the output check against its inputs and the schema comparison.
#include "docx_builder.h"
#include "fixture_xml.h"
#include "merge/merge.h"
#include "merge_problems.h"
#include "package_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::PackageView;
using test::TempDir;
using test::xpath;
using test::xpath_first;
using namespace test::fixture;

using Lines = std::vector<std::string>;

// Most tests below use both options, since a chapter's sections and its formatting are kept by
// separate switches.
MergeOptions both_options()
{
    MergeOptions options;
    options.keep_sections = true;
    options.keep_source_formatting = true;
    return options;
}

// Merges `docs` (master first) and checks the output against its inputs and the schema; the
// notes the merge gives (MergeSettings::notice) go to `notes`. Under keep_sections the body's
// closing section properties are the last document's by design, so the check's "body section
// properties" line, which describes the plain merge, is left out there.
std::string merged(const std::vector<DocxBuilder>& docs, const MergeOptions& options,
                   Lines* notes = nullptr)
{
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> inputs;
    // The files are named by position, in0.docx for the master and in1.docx onward for the rest.
    // The compatibility mode test relies on these names when it looks for them in the notes.
    for (std::size_t i = 0; i < docs.size(); ++i) {
        inputs.push_back(docs[i].bytes());
        paths.push_back(dir.file("in" + std::to_string(i) + ".docx"));
        test::write_file(paths.back(), inputs.back());
    }
    MergeSettings settings;
    settings.options = options;
    // Notes are dropped when the caller passes no list. The lambda holds references to this
    // function's locals, which is fine because settings does not outlive the call.
    settings.notice = [&](const std::string& line) {
        if (notes != nullptr) {
            notes->push_back(line);
        }
    };
    const std::string out = merge_to_memory(paths, settings);
    // A failed check is recorded without stopping, so the caller still gets the output and its own
    // expectations run as well.
    EXPECT_EQ(test::merge_problems(out, inputs, options.keep_sections), Lines{});
    return out;
}

std::string styles_with(const std::string& defaults_ppr, const std::string& defaults_rpr,
                        const std::string& styles)
{
    // The paragraph defaults come first in the parameters but second in the markup, because the
    // schema puts w:rPrDefault before w:pPrDefault.
    return styles_part("<w:docDefaults><w:rPrDefault><w:rPr>" + defaults_rpr +
                       "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>" + defaults_ppr +
                       "</w:pPr></w:pPrDefault></w:docDefaults>" + styles);
}

const std::string normal = style("paragraph", "Normal", "Normal", "<w:qFormat/>", true);

DocxBuilder with_styles(const std::string& body, const std::string& styles_xml)
{
    DocxBuilder doc;
    doc.body(body)
        .part("word/styles.xml", styles_xml, styles_type)
        .relationship("word/document.xml", "rIdSt", styles_rel, "styles.xml");
    return doc;
}

// Null when the output has no styles part.
xmlDoc* output_styles(PackageView& pkg)
{
    const auto parts = pkg.related(pkg.main_part(), "styles");
    return parts.empty() ? nullptr : pkg.xml(parts.front());
}

// The style id the paragraph with text `text` names in the main part.
std::string style_of(PackageView& pkg, const std::string& text)
{
    // The search reaches into tables too, which the table style test needs. An empty result means
    // either that the paragraph names no style or that no such paragraph exists. The text is
    // placed between single quotes, so it must not contain an apostrophe.
    return xpath_first(pkg.xml(pkg.main_part()), "string(//w:body//w:p[normalize-space(.)='" +
                                                     text + "']/w:pPr/w:pStyle/@w:val)");
}

// ---------------------------------------------------------------------------------------------
// One w:pPr per paragraph

TEST(ChapterLook, ASectionBreakJoinsThePropertiesAStyleWasWrittenIn)
{
    // The page widths mark whose section is whose: 100 for A and 200 for B. They are not meant as
    // real page sizes.
    const DocxBuilder a =
        with_styles(p("A text") + sect("100"), styles_with("", "<w:sz w:val=\"22\"/>", normal));
    // B's Normal differs, so its paragraphs without properties are given its style; its last
    // one then takes B's section break too.
    const DocxBuilder b = with_styles(p("B first") + p("B last") + sect("200"),
                                      styles_with("", "<w:sz w:val=\"28\"/>", normal));
    // The merge can copy body markup through or build trees, and both routes have to place the
    // style and the section break in the same w:pPr.
    for (const bool copy_through : {true, false}) {
        SCOPED_TRACE(copy_through ? "copied through" : "through trees");
        TempDir dir;
        std::vector<std::string> paths;
        // A comes again after B so that B is not the last document. A last document's section
        // properties close the body, while B's must move into its last paragraph, which is where
        // the style has already been written.
        for (const auto* doc : {&a, &b, &a}) {
            paths.push_back(dir.file("in" + std::to_string(paths.size()) + ".docx"));
            doc->write(paths.back());
        }
        MergeSettings settings;
        settings.options = both_options();
        settings.copy_through = copy_through;
        PackageView pkg(merge_to_memory(paths, settings));
        xmlDoc* main = pkg.xml(pkg.main_part());
        // The schema allows a paragraph one w:pPr. Adding the section break in a second one, next
        // to the one made for the style, would give a count of 1 here.
        EXPECT_EQ(xpath(main, "count(//w:p[count(w:pPr) > 1])"), Lines{"0"});
        const std::string last = "//w:p[normalize-space(.)='B last']/w:pPr";
        EXPECT_EQ(xpath(main, "count(" + last + "/w:sectPr[w:pgSz/@w:w='200'])"), Lines{"1"});
        // pStyle first, the section break after it.
        EXPECT_EQ(xpath(main, "name(" + last + "/*[1])"), Lines{"w:pStyle"});
        EXPECT_EQ(xpath(main, "name(" + last + "/*[2])"), Lines{"w:sectPr"});
    }
    // The output check and the schema, main part included.
    merged({a, b, a}, both_options());
}

// ---------------------------------------------------------------------------------------------
// Headers and footers of kept sections

std::string settings_xml(const std::string& children)
{
    // The children are inserted as given, so the caller keeps them in schema order.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:settings" + decl_w +
           ">" + children + "</w:settings>";
}

DocxBuilder& with_settings(DocxBuilder& doc, const std::string& children)
{
    // Changes the document passed in and returns the same reference. The relationship id is fixed,
    // so this is meant to be called once per document.
    return doc.part("word/settings.xml", settings_xml(children), settings_type)
        .relationship("word/document.xml", "rIdS", settings_rel, "settings.xml");
}

// A document whose closing section shows the given headers: (type, text), each a part of its
// own.
DocxBuilder with_headers(const std::string& body, const std::string& width,
                         const std::vector<std::pair<std::string, std::string>>& headers)
{
    DocxBuilder doc;
    // The header parts are added before the body is written because the section properties need
    // the references that add_headers returns. Those references go ahead of w:pgSz, as the schema
    // orders them.
    const std::string refs = add_headers(doc, headers);
    doc.body(body + "<w:sectPr>" + refs + "<w:pgSz w:w=\"" + width +
             "\" w:h=\"15840\"/></w:sectPr>");
    return doc;
}

// Each section's header references as "<type>=<text of the header>", sorted, by section.
std::vector<Lines> header_texts(PackageView& pkg)
{
    std::vector<Lines> out;
    xmlDoc* main = pkg.xml(pkg.main_part());
    // An XPath union comes back in document order, whichever side matched, so the sections appear
    // as they follow one another and the body's closing one is last.
    for (xmlNode* s : test::xpath_nodes(main, "/w:document/w:body/w:p/w:pPr/w:sectPr | "
                                              "/w:document/w:body/w:sectPr")) {
        Lines refs;
        for (xmlNode* ref : test::xpath_nodes(main, "w:headerReference", s)) {
            const test::PackageRelationship* rel =
                pkg.relationship(pkg.main_part(), xpath_first(main, "string(@r:id)", ref));
            // A reference that leads nowhere is listed as "missing" and so fails the comparison,
            // while a header that exists but is empty gives an empty text, as in "first=".
            const std::string text = rel != nullptr && pkg.has(rel->target)
                                         ? xpath_first(pkg.xml(rel->target), "string(/*)")
                                         : "missing";
            refs.push_back(xpath_first(main, "string(@w:type)", ref) + "=" + text);
        }
        // Sorting makes the result independent of the order of the references inside a section:
        // default, then even, then first.
        std::sort(refs.begin(), refs.end());
        out.push_back(refs);
    }
    return out;
}

TEST(ChapterLook, AKeptSectionsHeaderUsesItsDocumentsStyles)
{
    // Both documents use the style id Header with different contents: size 16 and a centre tab at
    // 4680 in the master, size 30 and a right tab at 9000 in the later document. If the ids were
    // simply merged, the later header would silently take the master's look.
    const std::string header_style = style("paragraph", "Header", "header",
                                           "<w:pPr><w:tabs><w:tab w:val=\"center\" w:pos=\"4680\"/>"
                                           "</w:tabs></w:pPr><w:rPr><w:sz w:val=\"16\"/></w:rPr>");
    const std::string later_header_style =
        style("paragraph", "Header", "header",
              "<w:pPr><w:tabs><w:tab w:val=\"right\" w:pos=\"9000\"/>"
              "</w:tabs></w:pPr><w:rPr><w:sz w:val=\"30\"/></w:rPr>");
    DocxBuilder master = with_headers(p("Master body"), "100",
                                      {{"default", styled_paragraph("Header", "Master header")}});
    master
        .part("word/styles.xml", styles_with("", "<w:sz w:val=\"22\"/>", normal + header_style),
              styles_type)
        .relationship("word/document.xml", "rIdSt", styles_rel, "styles.xml");
    DocxBuilder later =
        with_headers(p("Later body"), "200",
                     {{"default", styled_paragraph("Header", "Later header") + p("Later plain")}});
    later
        .part("word/styles.xml",
              styles_with("", "<w:sz w:val=\"26\"/>", normal + later_header_style), styles_type)
        .relationship("word/document.xml", "rIdSt", styles_rel, "styles.xml");

    struct Case
    {
        const char* name;
        MergeOptions options;
        bool own_styles;
    };
    MergeOptions formatting_only;
    formatting_only.keep_source_formatting = true;
    // The second case keeps formatting but not sections. The later document's header is then
    // expected to be absent from the output, so there are no header styles to check.
    const Case cases[] = {{"both options", both_options(), true},
                          {"source formatting alone", formatting_only, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageView pkg(merged({master, later}, c.options));
        xmlDoc* main = pkg.xml(pkg.main_part());
        const std::string later_body_style = xpath_first(
            main, "string(//w:p[normalize-space(.)='Later body']/w:pPr/w:pStyle/@w:val)");
        std::string header_part;
        for (const auto& part : pkg.related(pkg.main_part(), "header")) {
            // A search rather than an equality, because the part's text is that of both its
            // paragraphs run together: "Later headerLater plain".
            if (xpath_first(pkg.xml(part), "string(/*)").find("Later header") !=
                std::string::npos) {
                header_part = part;
            }
        }
        if (!c.own_styles) {
            // Without kept sections the chapter's header is not shown.
            EXPECT_EQ(header_part, "");
            continue;
        }
        // Stops here if the header was not carried over, since the lookups below need its part.
        ASSERT_NE(header_part, "");
        xmlDoc* header = pkg.xml(header_part);
        // The style id is not fixed by the test, only that it differs from the master's. The id is
        // read from the header and then followed into the styles part.
        const std::string kept =
            xpath_first(header, "string(//w:p[.='Later header']/w:pPr/w:pStyle/@w:val)");
        EXPECT_NE(kept, "Header");
        xmlDoc* styles = output_styles(pkg);
        const std::string at = "/w:styles/w:style[@w:styleId='" + kept + "']";
        // The master already has a style named "header", so the later one is expected under a
        // numbered name. Its size and tab must be the later document's 30 and 9000, not the
        // master's 16 and 4680.
        EXPECT_EQ(xpath(styles, "string(" + at + "/w:name/@w:val)"), Lines{"header (2)"});
        EXPECT_EQ(xpath(styles, "string(" + at + "/w:rPr/w:sz/@w:val)"), Lines{"30"});
        EXPECT_EQ(xpath(styles, "string(" + at + "/w:pPr/w:tabs/w:tab/@w:pos)"), Lines{"9000"});
        // A header paragraph without a style takes its document's default, as the body's do.
        EXPECT_EQ(xpath_first(header, "string(//w:p[.='Later plain']/w:pPr/w:pStyle/@w:val)"),
                  later_body_style);
        // Without this check the equality above would also hold if neither paragraph had been
        // given a style.
        EXPECT_NE(later_body_style, "");
        // The master's header is untouched.
        for (const auto& part : pkg.related(pkg.main_part(), "header")) {
            if (xpath_first(pkg.xml(part), "string(/*)") == "Master header") {
                EXPECT_EQ(xpath(pkg.xml(part), "string(//w:pStyle/@w:val)"), Lines{"Header"});
            }
        }
    }
}

// The switch for even headers is a setting of the whole document, not of a section. Once one
// chapter turns it on, a section that has just a default header would show nothing, or an earlier
// section's header, on its even pages. The merge is therefore expected to give such sections an
// even reference to the same text as their default one.
TEST(ChapterLook, EvenHeadersOfAChapterTurnThemOnForTheWholeOutput)
{
    DocxBuilder master = with_headers(p("Master body"), "100", {{"default", p("Master header")}});
    DocxBuilder even_chapter = with_headers(
        p("Even body"), "200", {{"default", p("Odd header")}, {"even", p("Even header")}});
    with_settings(even_chapter, "<w:evenAndOddHeaders/>");
    DocxBuilder plain_chapter =
        with_headers(p("Plain body"), "300", {{"default", p("Plain header")}});

    struct Case
    {
        const char* name;
        std::vector<DocxBuilder> docs;
        std::vector<Lines> expected;
        bool setting;
    };
    // A section that lacks a reference of some type inherits it from the section before. Later
    // chapters therefore get an empty header, "first=", for a type they do not define. Where the
    // setting stays off, the unused even header is blanked the same way, giving "even=" for the
    // plain chapter. The master's section comes first and has nothing to inherit, so it gets no
    // blanks.
    const Case cases[] = {
        {"a chapter uses them",
         {master, even_chapter, plain_chapter},
         {{"default=Master header", "even=Master header"},
          {"default=Odd header", "even=Even header", "first="},
          {"default=Plain header", "even=Plain header", "first="}},
         true},
        {"none does",
         {master, plain_chapter},
         {{"default=Master header"}, {"default=Plain header", "even=", "first="}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageView pkg(merged(c.docs, both_options()));
        EXPECT_EQ(header_texts(pkg), c.expected);
        const auto settings = pkg.related(pkg.main_part(), "settings");
        // An output without a settings part counts as "0", so a master that never had one needs no
        // separate case.
        const std::string on =
            settings.empty()
                ? "0"
                : xpath_first(pkg.xml(settings.front()), "string(count(//w:evenAndOddHeaders))");
        EXPECT_EQ(on, c.setting ? "1" : "0");
    }
    // Without kept sections the master's setting stands.
    PackageView plain(merged({master, even_chapter}, MergeOptions{}));
    // The master has no settings part, so the chapter's switch must not bring one into the output.
    EXPECT_EQ(plain.related(plain.main_part(), "settings"), Lines{});

    // Into a slot: the master is read in two stretches around it, and the sections of both show
    // their default header on even pages too.
    const std::string master_section = "<w:p><w:pPr><w:sectPr><w:headerReference "
                                       "w:type=\"default\" r:id=\"rIdH0\"/><w:pgSz w:w=\"100\" "
                                       "w:h=\"15840\"/></w:sectPr></w:pPr></w:p>";
    // The master has two sections, both showing its one header: the first ends just before the
    // slot paragraph, the second is the body's closing one. The chapter lands between them, so
    // three sections are expected, the outer two with the master's header.
    DocxBuilder slotted = with_headers(p("Before") + master_section + p("{{chapter}}") + p("After"),
                                       "100", {{"default", p("Master header")}});
    TempDir dir;
    const std::vector<std::string> inputs = {slotted.bytes(), even_chapter.bytes()};
    test::write_file(dir.file("master.docx"), inputs[0]);
    test::write_file(dir.file("chapter.docx"), inputs[1]);
    // The options for filling a slot are set on the chapter's entry, not on the master's, which is
    // passed with default values. The slot is named without its braces.
    detail::DocumentValues into;
    into.keep_sections = true;
    into.keep_formatting = true;
    into.into = "chapter";
    const std::string out =
        assemble_to_memory({{dir.file("master.docx"), {}}, {dir.file("chapter.docx"), into}});
    EXPECT_EQ(test::merge_problems(out, inputs, true), Lines{});
    PackageView pkg(out);
    EXPECT_EQ(header_texts(pkg),
              (std::vector<Lines>{{"default=Master header", "even=Master header"},
                                  {"default=Odd header", "even=Even header", "first="},
                                  {"default=Master header", "even=Master header"}}));
    // The slot paragraph itself must be gone, not left next to the chapter's text.
    EXPECT_EQ(xpath(pkg.xml(pkg.main_part()), "//w:p[contains(., '{{chapter}}')]"), Lines{});
}

// ---------------------------------------------------------------------------------------------
// Styles written out in full

// The properties of group `group` ("pPr", "rPr") of output style `id`, one line each as
// "name attr=value attr=value" (attributes sorted, w: prefixes left out).
Lines properties(PackageView& pkg, const std::string& id, const std::string& group)
{
    // Lines follow the order of the elements in the style, so a comparison also checks that order.
    // For example, <w:spacing w:line="240" w:after="0"/> becomes "spacing after=0 line=240". An
    // unknown id gives no lines.
    xmlDoc* styles = output_styles(pkg);
    Lines out;
    for (xmlNode* n : test::xpath_nodes(styles, "/w:styles/w:style[@w:styleId='" + id +
                                                    "']/w:" + group + "/*")) {
        std::string line = reinterpret_cast<const char*>(n->name);
        Lines attributes;
        for (xmlAttr* a = n->properties; a != nullptr; a = a->next) {
            // libxml2 allocates this string, so it is freed below, once it has been copied. It can
            // be null for an attribute with an empty value, which then reads as "name=".
            xmlChar* value = xmlNodeListGetString(a->doc, a->children, 1);
            attributes.push_back(std::string(reinterpret_cast<const char*>(a->name)) + "=" +
                                 (value != nullptr ? reinterpret_cast<const char*>(value) : ""));
            xmlFree(value);
        }
        std::sort(attributes.begin(), attributes.end());
        for (const auto& a : attributes) {
            line += " " + a;
        }
        // Tab stops are child elements, not attributes, so they are appended one by one, as in
        // "tabs [left 1000] [right 9000]".
        if (std::string(reinterpret_cast<const char*>(n->name)) == "tabs") {
            for (xmlNode* t : test::xpath_nodes(styles, "w:tab", n)) {
                line += " [" + xpath_first(styles, "string(@w:val)", t) + " " +
                        xpath_first(styles, "string(@w:pos)", t) + "]";
            }
        }
        out.push_back(line);
    }
    return out;
}

// These defaults differ from the built-in values on purpose: if they leaked into a chapter that
// sets none of them, its paragraphs would become justified and get space after them.
const std::string master_ppr_defaults =
    "<w:widowControl/><w:spacing w:after=\"160\" w:line=\"259\" w:lineRule=\"auto\"/>"
    "<w:jc w:val=\"both\"/>";
const std::string master_rpr_defaults =
    "<w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:cs=\"Calibri\"/><w:kern w:val=\"2\"/>"
    "<w:sz w:val=\"22\"/><w:lang w:val=\"en-GB\"/>";

// The master's Normal sets no formatting, so whatever its paragraphs show comes from the document
// defaults.
DocxBuilder master_with_defaults()
{
    return with_styles(p("Master text") + sect("100"),
                       styles_with(master_ppr_defaults, master_rpr_defaults, normal));
}

// In the output, a property missing from a chapter's style would be filled in from the master's
// defaults. The kept style must therefore state a value for what those defaults set, even where
// the chapter said nothing.
TEST(ChapterLook, TheMastersDefaultsDoNotFillInWhatAChapterLeavesUnset)
{
    struct Case
    {
        const char* name;
        std::string ppr_defaults;
        std::string rpr_defaults;
        std::string normal_inner;
        bool shared; // the chapter's Normal is the master's
        Lines ppr;
        Lines rpr;
    };
    // The expected lines cover what the master's defaults set plus what the chapter sets. With
    // nothing set, spacing shows after=0 and line=240 but no "before", since neither side mentions
    // it. In the second case line=300 comes from the chapter's defaults, before=120 from its
    // Normal, and after=0 is the built-in value that keeps the master's 160 out. Georgia fills
    // just the ascii slot, so the other two fall back to Times New Roman.
    const Case cases[] = {
        {"nothing set: the built-in values",
         "",
         "",
         "",
         false,
         {"widowControl val=0", "spacing after=0 line=240 lineRule=auto", "jc val=left"},
         // The language has no built-in value to write: the master's stands.
         {"rFonts ascii=Times New Roman cs=Times New Roman hAnsi=Times New Roman", "kern val=0",
          "sz val=20"}},
        {"its own defaults, and spacing before only in its Normal",
         "<w:spacing w:line=\"300\" w:lineRule=\"auto\"/>",
         "<w:rFonts w:ascii=\"Georgia\"/><w:sz w:val=\"24\"/>",
         "<w:pPr><w:spacing w:before=\"120\"/></w:pPr>",
         false,
         {"widowControl val=0", "spacing after=0 before=120 line=300 lineRule=auto", "jc val=left"},
         {"rFonts ascii=Georgia cs=Times New Roman hAnsi=Times New Roman", "kern val=0",
          "sz val=24"}},
        {"the master's defaults, set the same way",
         master_ppr_defaults,
         master_rpr_defaults,
         "",
         true,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Quote is based on Normal and adds italics, so it shows whether defaults also reach a
        // style that inherits them through another one.
        const DocxBuilder chapter = with_styles(
            p("Chapter text") + styled_paragraph("Quote", "Chapter quote") + sect("200"),
            styles_with(c.ppr_defaults, c.rpr_defaults,
                        style("paragraph", "Normal", "Normal", c.normal_inner, true) +
                            style("paragraph", "Quote", "Quote",
                                  "<w:basedOn w:val=\"Normal\"/><w:rPr><w:i/></w:rPr>")));
        PackageView pkg(merged({master_with_defaults(), chapter}, both_options()));
        const std::string text_style = style_of(pkg, "Chapter text");
        if (c.shared) {
            // Identical defaults mean that both Normal styles format alike, so the chapter's
            // paragraph keeps naming no style and Quote keeps its own id.
            EXPECT_EQ(text_style, "");
            EXPECT_EQ(style_of(pkg, "Chapter quote"), "Quote");
            continue;
        }
        ASSERT_NE(text_style, "");
        EXPECT_EQ(properties(pkg, text_style, "pPr"), c.ppr);
        EXPECT_EQ(properties(pkg, text_style, "rPr"), c.rpr);
        // A style the master lacks is written out the same way.
        const std::string quote = style_of(pkg, "Chapter quote");
        EXPECT_EQ(properties(pkg, quote, "pPr"), c.ppr);
        Lines quote_rpr = c.rpr;
        // The italic line goes right after the fonts and before w:kern, where the schema places
        // w:i among the run properties. Otherwise Quote is expected to match the chapter's Normal
        // line for line.
        quote_rpr.insert(quote_rpr.begin() + 1, "i");
        EXPECT_EQ(properties(pkg, quote, "rPr"), quote_rpr);
    }
}

TEST(ChapterLook, WhatBothLeaveAtItsBuiltInValueFormatsAlike)
{
    // The master sets nothing; the chapter's Normal says what is the built-in value anyway.
    const DocxBuilder master =
        with_styles(p("Master text") + sect("100"), styles_with("", "", normal));
    // Space after of 0 and a size of 20 half-points are what applies when nothing is set. The
    // styles differ in markup but not in effect, so comparing their text would wrongly keep a
    // second Normal. The empty style id below shows that the master's is used.
    const DocxBuilder chapter =
        with_styles(p("Chapter text") + sect("200"),
                    styles_with("", "",
                                style("paragraph", "Normal", "Normal",
                                      "<w:pPr><w:spacing w:after=\"0\"/></w:pPr><w:rPr><w:sz "
                                      "w:val=\"20\"/></w:rPr>",
                                      true)));
    PackageView pkg(merged({master, chapter}, both_options()));
    EXPECT_EQ(style_of(pkg, "Chapter text"), "");
}

TEST(ChapterLook, PropertiesInheritAttributeByAttribute)
{
    // Derived overrides Base in pieces. Among the fonts, Base gives hAnsi, Derived gives ascii and
    // cs, and eastAsia comes from the chapter's document defaults further down. The language works
    // the same way: fr-FR replaces de-DE, while ja-JP for East Asian text stays.
    const std::string styles =
        normal +
        style("paragraph", "Base", "Base",
              "<w:pPr><w:tabs><w:tab w:val=\"center\" w:pos=\"4680\"/><w:tab w:val=\"left\" "
              "w:pos=\"1000\"/></w:tabs><w:spacing w:after=\"60\" w:line=\"360\" "
              "w:lineRule=\"auto\"/><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr>"
              "<w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\" w:hAnsi=\"Georgia\"/>"
              "<w:lang w:val=\"de-DE\" w:eastAsia=\"ja-JP\"/></w:rPr>") +
        style("paragraph", "Derived", "Derived",
              "<w:basedOn w:val=\"Base\"/><w:pPr><w:tabs><w:tab w:val=\"clear\" "
              "w:pos=\"4680\"/><w:tab w:val=\"right\" w:pos=\"9000\"/></w:tabs><w:spacing "
              "w:before=\"240\" w:after=\"120\"/><w:ind w:firstLine=\"200\"/></w:pPr><w:rPr>"
              "<w:rFonts w:ascii=\"Courier New\" w:cs=\"Arial\"/><w:lang w:val=\"fr-FR\"/>"
              "</w:rPr>");
    const DocxBuilder master =
        with_styles(p("Master text") + sect("100"), styles_with("", "", normal));
    // These defaults supply the one font slot that neither style sets, so the result shows whether
    // all three levels are combined.
    const DocxBuilder chapter =
        with_styles(styled_paragraph("Derived", "Chapter text") + sect("200"),
                    styles_with("", "<w:rFonts w:eastAsia=\"MS Mincho\"/>", styles));
    PackageView pkg(merged({master, chapter}, both_options()));
    const std::string id = style_of(pkg, "Chapter text");
    ASSERT_NE(id, "");
    // The "clear" entry removes Base's centre tab at 4680 and is not written itself, leaving 1000
    // from Base and 9000 from Derived. For spacing, after=120 replaces 60 and line=360 is
    // inherited. For the indent, firstLine=200 drives out hanging=360, since the two exclude each
    // other, while left=720 remains.
    EXPECT_EQ(properties(pkg, id, "pPr"),
              (Lines{"tabs [left 1000] [right 9000]",
                     "spacing after=120 before=240 line=360 lineRule=auto",
                     "ind firstLine=200 left=720"}));
    // w:ascii and w:asciiTheme are one slot: the derived style's name wins over the theme's.
    EXPECT_EQ(properties(pkg, id, "rPr"),
              (Lines{"rFonts ascii=Courier New cs=Arial eastAsia=MS Mincho hAnsi=Georgia",
                     "lang eastAsia=ja-JP val=fr-FR"}));
}

// In a table, Word formats a paragraph with the document defaults, then the table style, then
// the paragraph style. A chapter's style kept with its defaults written in would put them over
// the table style: where the table style sets a property (or an attribute of one) the
// paragraph style's own chain leaves to the defaults, the paragraph in the table gets a variant
// of its kept style without it, so the table style's value wins as it did in the chapter.
TEST(ChapterLook, ATableStyleWinsOverTheDefaultsWrittenIntoAKeptStyle)
{
    // Grid sets spacing after, line height and size, each of which the chapter's defaults set as
    // well. Tight sets spacing after for itself, so for that one attribute the paragraph style
    // must win over the table. Plain sets table properties alone and has nothing to win with.
    const std::string chapter_styles =
        normal +
        style("paragraph", "Tight", "Tight",
              "<w:basedOn w:val=\"Normal\"/><w:pPr><w:spacing w:after=\"80\"/></w:pPr>") +
        style("table", "Grid", "Table Grid",
              "<w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr>"
              "<w:rPr><w:sz w:val=\"18\"/></w:rPr>") +
        style("table", "Plain", "Plain Table", "<w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/>"
                                               "</w:tblPr>");
    // An empty style name leaves w:tblStyle out altogether, since an empty value would still be a
    // reference to a style.
    const auto table = [](const std::string& table_style, const std::string& cell) {
        return "<w:tbl><w:tblPr>" +
               (table_style.empty() ? std::string()
                                    : "<w:tblStyle w:val=\"" + table_style + "\"/>") +
               "<w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"4000\"/>"
               "</w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:w=\"4000\" w:type=\"dxa\"/></w:tcPr>" +
               cell + "</w:tc></w:tr></w:tbl>";
    };
    struct Case
    {
        const char* name;
        // The same style is used for one paragraph outside the table and one inside it, so any
        // difference between the two output styles is due to the table.
        std::string style; // the paragraph's, in the chapter ("" for none: its default one)
        std::string table_style;
        // What the variant has instead of the kept style's line for a property ("" for none);
        // no changes: no variant, the kept style itself.
        std::vector<std::pair<std::string, std::string>> ppr;
        std::vector<std::pair<std::string, std::string>> rpr;
    };
    // The chapter's defaults give after=160, line=300 and size 24. For the default style, Grid
    // sets all three spacing attributes, so the whole line goes, and so does the size. For Tight
    // the kept line is "spacing after=80 line=300 lineRule=auto": after=80 is the style's own and
    // stays, while the other two came from the defaults and give way.
    const Case cases[] = {
        {"the default style, in a table whose style sets spacing and size",
         "",
         "Grid",
         {{"spacing", ""}},
         {{"sz", ""}}},
        {"a style of its own spacing after: only the line height gives way",
         "Tight",
         "Grid",
         {{"spacing", "spacing after=80"}},
         {{"sz", ""}}},
        {"a table style that sets no paragraph or run property", "Tight", "Plain", {}, {}},
        {"a table without a style, the master having no default table style", "", "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto para = [&c](const std::string& text) {
            return c.style.empty() ? p(text) : styled_paragraph(c.style, text);
        };
        const DocxBuilder chapter = with_styles(
            para("Outside text") + table(c.table_style, para("Cell text")) + p("After") +
                sect("200"),
            styles_with("<w:spacing w:after=\"160\" w:line=\"300\" w:lineRule=\"auto\"/>",
                        "<w:sz w:val=\"24\"/>", chapter_styles));
        PackageView pkg(merged({master_with_defaults(), chapter}, both_options()));
        const std::string kept = style_of(pkg, "Outside text");
        const std::string in_table = style_of(pkg, "Cell text");
        ASSERT_NE(kept, "");
        EXPECT_EQ(xpath(pkg.xml(pkg.main_part()),
                        "string(//w:tbl/w:tblPr/w:tblStyle/@w:val)"),
                  Lines{c.table_style});
        // A variant made where the table style changes nothing would only add a useless style, so
        // the cell is expected to share the style used outside.
        if (c.ppr.empty() && c.rpr.empty()) {
            EXPECT_EQ(in_table, kept);
            continue;
        }
        // The variant is a style of its own, because paragraphs outside the table still need the
        // full one. Its name is the kept style's with " in table" added.
        ASSERT_NE(in_table, kept);
        EXPECT_EQ(xpath(output_styles(pkg), "string(/w:styles/w:style[@w:styleId='" + in_table +
                                                "']/w:name/@w:val)"),
                  Lines{xpath_first(output_styles(pkg), "string(/w:styles/w:style[@w:styleId='" +
                                                            kept + "']/w:name/@w:val)") +
                        " in table"});
        // The expected lines are derived from the kept style with the case's changes applied, so a
        // property the case does not mention must be identical in both styles.
        for (const auto& [group, changes] :
             {std::make_pair(std::string("pPr"), c.ppr), std::make_pair(std::string("rPr"), c.rpr)}) {
            SCOPED_TRACE(group);
            Lines expected;
            for (const std::string& line : properties(pkg, kept, group)) {
                // The property name runs to the first space. A line without attributes has no
                // space, and substr then returns it whole.
                const std::string name = line.substr(0, line.find(' '));
                const auto change = std::find_if(changes.begin(), changes.end(),
                                                 [&](const auto& ch) { return ch.first == name; });
                if (change == changes.end()) {
                    expected.push_back(line);
                } else if (!change->second.empty()) {
                    expected.push_back(change->second);
                }
            }
            EXPECT_EQ(properties(pkg, in_table, group), expected);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Themes

DocxBuilder& with_theme(DocxBuilder& doc, const std::string& theme)
{
    // Changes the document in place. The relationship target is relative to the main part's
    // folder, so it leads to word/theme/theme1.xml.
    return doc
        .part("word/theme/theme1.xml", theme,
              "application/vnd.openxmlformats-officedocument.theme+xml")
        .relationship("word/document.xml", "rIdTh",
                      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme",
                      "theme/theme1.xml");
}

TEST(ChapterLook, ThemeFontsAndColoursOfAnotherThemeAreWrittenOut)
{
    // The style names its fonts and colour through the theme, so the same markup looks different
    // under another theme. The 2F5496 in w:val is a stored result for the master's accent colour
    // and must not be taken as the colour under the chapter's theme.
    const std::string heading =
        style("paragraph", "Heading1", "heading 1",
              "<w:basedOn w:val=\"Normal\"/><w:rPr><w:rFonts w:asciiTheme=\"majorHAnsi\" "
              "w:hAnsiTheme=\"majorHAnsi\"/><w:color w:val=\"2F5496\" w:themeColor=\"accent1\" "
              "w:themeShade=\"BF\"/><w:sz w:val=\"32\"/></w:rPr>");
    // The run carries theme references as direct formatting. They sit in the body and not in a
    // style, so the merge has to rewrite them there too.
    const std::string body =
        styled_paragraph("Heading1", "Chapter heading") +
        "<w:p><w:r><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\" w:hAnsiTheme=\"minorHAnsi\"/>"
        "<w:color w:val=\"4472C4\" w:themeColor=\"accent1\"/></w:rPr><w:t>Chapter run</w:t>"
        "</w:r></w:p>" +
        sect("200");
    const std::string master_theme = theme_part("Calibri Light", "Calibri", "4472C4");
    const std::string chapter_theme = theme_part("Cambria", "Georgia", "C0504D");
    // All the documents have the same styles, so the themes alone decide whether Heading1 can be
    // shared.
    DocxBuilder master = with_styles(styled_paragraph("Heading1", "Master heading") + sect("100"),
                                     styles_with("", "", normal + heading));
    with_theme(master, master_theme);
    DocxBuilder master_without_theme =
        with_styles(styled_paragraph("Heading1", "Master heading") + sect("100"),
                    styles_with("", "", normal + heading));

    struct Case
    {
        const char* name;
        DocxBuilder master;
        std::string chapter_theme;
        bool resolved;
    };
    // A master without a theme cannot resolve the references as the chapter's theme does, so it is
    // handled like one with a different theme. With equal themes nothing needs writing out.
    const Case cases[] = {
        {"another theme", master, chapter_theme, true},
        {"a master without a theme", master_without_theme, chapter_theme, true},
        {"the same theme", master, master_theme, false},
    };
    for (const Case& c : cases) {
        for (const bool copy_through : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (copy_through ? ", copied through" : ", on trees"));
            DocxBuilder chapter = with_styles(body, styles_with("", "", normal + heading));
            with_theme(chapter, c.chapter_theme);
            TempDir dir;
            c.master.write(dir.file("m.docx"));
            chapter.write(dir.file("c.docx"));
            MergeSettings settings;
            settings.options = both_options();
            settings.copy_through = copy_through;
            PackageView pkg(merge_to_memory({dir.file("m.docx"), dir.file("c.docx")}, settings));
            const std::string id = style_of(pkg, "Chapter heading");
            xmlDoc* main = pkg.xml(pkg.main_part());
            const std::string run = "//w:r[w:t='Chapter run']/w:rPr";
            // The theme references are expected to survive untouched, so the chapter's text still
            // follows the theme if it is changed later.
            if (!c.resolved) {
                EXPECT_EQ(id, "Heading1");
                EXPECT_EQ(xpath(main, "string(" + run + "/w:rFonts/@w:asciiTheme)"),
                          Lines{"minorHAnsi"});
                continue;
            }
            ASSERT_NE(id, "Heading1");
            // Major fonts resolve to Cambria. The colour is accent1, C0504D, darkened by shade BF:
            // 191/255, about 0.749, scales its HSL lightness from about 0.527 to 0.395, which
            // gives 953735. The size does not depend on the theme and passes through.
            EXPECT_EQ(properties(pkg, id, "rPr"), (Lines{"rFonts ascii=Cambria hAnsi=Cambria",
                                                         "color val=953735", "sz val=32"}));
            EXPECT_EQ(xpath(main, "string(" + run + "/w:rFonts/@w:ascii)"), Lines{"Georgia"});
            // The reference itself has to go, because a theme font attribute takes precedence over
            // the plain font name next to it. The colour's theme attribute is checked for the same
            // reason.
            EXPECT_EQ(xpath(main, "count(" + run + "/w:rFonts/@w:asciiTheme)"), Lines{"0"});
            EXPECT_EQ(xpath(main, "string(" + run + "/w:color/@w:val)"), Lines{"C0504D"});
            EXPECT_EQ(xpath(main, "count(" + run + "/w:color/@w:themeColor)"), Lines{"0"});
        }
        // The merges above use their own settings and skip the common checks, so the pair is
        // merged once more through merged(), which compares the output with its inputs and the
        // schema.
        DocxBuilder chapter = with_styles(body, styles_with("", "", normal + heading));
        with_theme(chapter, c.chapter_theme);
        merged({c.master, chapter}, both_options());
    }
}

// ---------------------------------------------------------------------------------------------
// Embedded fonts

const std::string font_table_rel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable";
const std::string font_rel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/font";
const std::string obfuscated_font = "application/vnd.openxmlformats-officedocument.obfuscatedFont";

// The embedding goes last, where the schema puts it within w:font. Left empty, it gives an entry
// that describes a font without carrying it.
std::string font_entry(const std::string& name, const std::string& embedding = "")
{
    return "<w:font w:name=\"" + name +
           "\"><w:charset w:val=\"00\"/><w:family w:val=\"swiss\"/>"
           "<w:pitch w:val=\"variable\"/>" +
           embedding + "</w:font>";
}

// A document whose font table holds `entries`, and embeds the fonts `embedded` (name, bytes)
// as word/fonts/fontN.odttf.
DocxBuilder with_fonts(const std::string& body, std::vector<std::string> entries,
                       const std::vector<std::pair<std::string, std::string>>& embedded)
{
    DocxBuilder doc;
    doc.body(body);
    for (std::size_t i = 0; i < embedded.size(); ++i) {
        // Numbered from 1, so the first embedded font gets the key starting 00000001. One digit is
        // appended to seven zeros, so more than nine fonts would give a key of the wrong length.
        const std::string n = std::to_string(i + 1);
        entries.push_back(font_entry(embedded[i].first, "<w:embedRegular r:id=\"rIdF" + n +
                                                            "\" w:fontKey=\"{0000000" + n +
                                                            "-1111-2222-3333-444444444444}\"/>"));
        // The relationship belongs to the font table, not to the main part, so its ids are looked
        // up from word/fontTable.xml.
        doc.part("word/fonts/font" + n + ".odttf", embedded[i].second, obfuscated_font)
            .relationship("word/fontTable.xml", "rIdF" + n, font_rel, "fonts/font" + n + ".odttf");
    }
    // Built after the loop, so the embedded fonts follow the plain entries. The expected order in
    // the test below depends on this.
    std::string table;
    for (const auto& e : entries) {
        table += e;
    }
    doc.part("word/fontTable.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:fonts" + decl_w +
                 decl_r + ">" + table + "</w:fonts>",
             ct_base + "fontTable+xml")
        .relationship("word/document.xml", "rIdFt", font_table_rel, "fontTable.xml");
    return doc;
}

// The output's embedded fonts: "name key=<fontKey> part=<the font part's bytes>", in order.
Lines embedded_fonts(PackageView& pkg)
{
    const auto tables = pkg.related(pkg.main_part(), "fontTable");
    // A missing table gives a line of its own, so it cannot be mistaken for a table that embeds
    // nothing.
    if (tables.empty()) {
        return {"no font table"};
    }
    xmlDoc* table = pkg.xml(tables.front());
    Lines out;
    for (xmlNode* e : test::xpath_nodes(table, "//w:font/w:embedRegular")) {
        const test::PackageRelationship* rel =
            pkg.relationship(tables.front(), xpath_first(table, "string(@r:id)", e));
        const bool there = rel != nullptr && pkg.has(rel->target) && rel->type == "font";
        out.push_back(
            xpath_first(table, "string(../@w:name)", e) +
            " key=" + xpath_first(table, "string(@w:fontKey)", e) +
            " part=" + (there ? pkg.bytes(rel->target) : "missing") +
            (there && pkg.content_type(rel->target) == obfuscated_font ? "" : " untyped"));
    }
    return out;
}

TEST(ChapterLook, EmbeddedFontsOfALaterDocumentComeAlong)
{
    // Keys are numbered within one document, so two documents can both use key1 for different
    // fonts. The expected lines pair key and bytes, because a font carried over with another
    // document's key could not be decoded.
    const std::string key1 = "{00000001-1111-2222-3333-444444444444}";
    const std::string key2 = "{00000002-1111-2222-3333-444444444444}";
    // The short texts stand in for font data and tell the sources apart: QUIRE and LATER come from
    // the chapter, MASTER from the master. Calibri has an entry but no embedding, so it does not
    // appear in the expected lists.
    const DocxBuilder chapter = with_fonts(p("Chapter") + sect("200"), {font_entry("Calibri")},
                                           {{"Quire Sans", "QUIRE"}, {"Master Serif", "LATER"}});
    DocxBuilder no_table;
    no_table.body(p("Master") + sect("100"));
    struct Case
    {
        const char* name;
        DocxBuilder master;
        Lines expected;
    };
    const Case cases[] = {
        {"a master that embeds one of them",
         with_fonts(p("Master") + sect("100"), {font_entry("Quire Sans")},
                    {{"Master Serif", "MASTER"}}),
         // Its entry without an embedding takes the chapter's; its own embedding stays.
         {"Quire Sans key=" + key1 + " part=QUIRE", "Master Serif key=" + key1 + " part=MASTER"}},
        {"a master without a font table",
         no_table,
         {"Quire Sans key=" + key1 + " part=QUIRE", "Master Serif key=" + key2 + " part=LATER"}},
    };
    for (const Case& c : cases) {
        // Fonts are expected to come along with or without the options, since text that names them
        // needs them in a plain merge too.
        for (const bool options : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (options ? ", both options" : ", plain"));
            // The same fonts again in a third document: carried once.
            PackageView pkg(
                merged({c.master, chapter, chapter}, options ? both_options() : MergeOptions{}));
            // The chapter is merged twice, so a second copy of a font would show up as an extra
            // line here.
            EXPECT_EQ(embedded_fonts(pkg), c.expected);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Compatibility modes

std::string compat(const std::string& mode)
{
    // The mode is a named setting with this URI inside w:compat. A document that lacks it has no
    // mode at all, which the test below treats as a case of its own.
    return "<w:compat><w:compatSetting w:name=\"compatibilityMode\" "
           "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"" +
           mode + "\"/></w:compat>";
}

TEST(ChapterLook, AnotherCompatibilityModeIsNotedAndTheMastersKept)
{
    // The order fixes the file names in the notes: the master is in0, the matching document in1,
    // the older one in2 and the one without settings in3.
    DocxBuilder master;
    master.body(p("Master") + sect("100"));
    with_settings(master, compat("15"));
    DocxBuilder same;
    same.body(p("Same") + sect("200"));
    with_settings(same, compat("15"));
    DocxBuilder older;
    older.body(p("Older") + sect("300"));
    with_settings(older, compat("14"));
    DocxBuilder none;
    none.body(p("None") + sect("400"));

    Lines notes;
    PackageView pkg(merged({master, same, older, none}, both_options(), &notes));
    // Two notes for three later documents: the one with the master's mode gives none. The check
    // stops the test on another count, because the lines below index the list.
    ASSERT_EQ(notes.size(), 2u);
    // The search begins at the file name, since the path before it is a temporary folder that
    // differs between runs.
    EXPECT_NE(notes[0].find("in2.docx' was laid out in compatibility mode 14 (Word 2010), the "
                            "master in compatibility mode 15 (Word 2013 and later); the merged "
                            "document keeps the "
                            "master's"),
              std::string::npos)
        << notes[0];
    EXPECT_NE(notes[1].find("in3.docx' was laid out without a compatibility mode (as Word 2007 "
                            "and earlier), the master in compatibility mode 15"),
              std::string::npos)
        << notes[1];
    const auto settings = pkg.related(pkg.main_part(), "settings");
    ASSERT_EQ(settings.size(), 1u);
    // One value in the whole settings part: the master's 15 stands, and the 14 of the older
    // document is not added beside it.
    EXPECT_EQ(xpath(pkg.xml(settings.front()), "//w:compatSetting/@w:val"), Lines{"15"});
    // Only kept source formatting speaks of it.
    notes.clear();
    // The same pair of modes, 15 and 14, that produced a note above, now without
    // keep_source_formatting, so the empty list is due to the option alone.
    MergeOptions sections_only;
    sections_only.keep_sections = true;
    merged({master, older}, sections_only, &notes);
    EXPECT_EQ(notes, Lines{});
}

} // namespace
} // namespace quirebind
