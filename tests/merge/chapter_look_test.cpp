// Each later chapter formats as it did on its own: with --keep-sections and
// --keep-source-formatting the styles it brings in say everything the output's defaults would
// otherwise decide, its theme's fonts and colours are written out where the master's theme gives
// others, its headers use its own styles and show on even pages, and fonts it embeds come along.
// Every output passes the output check against its inputs and the schema comparison.
#include "docx_builder.h"
#include "fixture_xml.h"
#include "merge/merge.h"
#include "output_check.h"
#include "package_view.h"
#include "schema_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::PackageView;
using test::TempDir;
using test::xpath;
using namespace test::fixture;

using Lines = std::vector<std::string>;

MergeOptions both_options()
{
    MergeOptions options;
    options.keep_sections = true;
    options.keep_source_formatting = true;
    return options;
}

// Merges `docs` (master first) and checks the output against its inputs and the schema; the
// notes the merge gives (MergeSettings::warn) go to `notes`. Under keep_sections the body's
// closing section properties are the last document's by design, so the check's "body section
// properties" line, which describes the plain merge, is left out there.
std::string merged(const std::vector<DocxBuilder>& docs, const MergeOptions& options,
                   Lines* notes = nullptr)
{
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
    settings.warn = [&](const std::string& line) {
        if (notes != nullptr) {
            notes->push_back(line);
        }
    };
    const std::string out = merge_to_memory(paths, settings);
    Lines problems = test::output_problems(out, inputs);
    if (options.keep_sections) {
        problems.erase(std::remove_if(problems.begin(), problems.end(),
                                      [](const std::string& line) {
                                          return line.rfind("body section properties", 0) == 0;
                                      }),
                       problems.end());
    }
    EXPECT_EQ(problems, Lines{}) << "the output check";
    if (const test::SchemaValidator* schema = test::wordprocessingml_schema()) {
        EXPECT_EQ(test::new_schema_errors(*schema, out, inputs), Lines{}) << "the schema";
    }
    return out;
}

std::string styles_with(const std::string& defaults_ppr, const std::string& defaults_rpr,
                        const std::string& styles)
{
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

std::string first(xmlDoc* doc, const std::string& expression, xmlNode* context = nullptr)
{
    const Lines values = xpath(doc, expression, context);
    return values.empty() ? std::string() : values.front();
}

xmlDoc* output_styles(PackageView& pkg)
{
    const auto parts = pkg.related(pkg.main_part(), "styles");
    return parts.empty() ? nullptr : pkg.xml(parts.front());
}

// The style id the paragraph with text `text` names in the main part.
std::string style_of(PackageView& pkg, const std::string& text)
{
    return first(pkg.xml(pkg.main_part()),
                 "string(//w:body//w:p[normalize-space(.)='" + text + "']/w:pPr/w:pStyle/@w:val)");
}

// ---------------------------------------------------------------------------------------------
// One w:pPr per paragraph

TEST(ChapterLook, ASectionBreakJoinsThePropertiesAStyleWasWrittenIn)
{
    const DocxBuilder a = with_styles(p("A text") + sect("100"),
                                      styles_with("", "<w:sz w:val=\"22\"/>", normal));
    // B's Normal differs, so its paragraphs without properties are given its style; its last
    // one then takes B's section break too.
    const DocxBuilder b = with_styles(p("B first") + p("B last") + sect("200"),
                                      styles_with("", "<w:sz w:val=\"28\"/>", normal));
    for (const bool copy_through : {true, false}) {
        SCOPED_TRACE(copy_through ? "copied through" : "through trees");
        TempDir dir;
        std::vector<std::string> paths;
        for (const auto* doc : {&a, &b, &a}) {
            paths.push_back(dir.file("in" + std::to_string(paths.size()) + ".docx"));
            doc->write(paths.back());
        }
        MergeSettings settings;
        settings.options = both_options();
        settings.copy_through = copy_through;
        PackageView pkg(merge_to_memory(paths, settings));
        xmlDoc* main = pkg.xml(pkg.main_part());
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
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:settings" + decl_w +
           ">" + children + "</w:settings>";
}

DocxBuilder& with_settings(DocxBuilder& doc, const std::string& children)
{
    return doc.part("word/settings.xml", settings_xml(children), settings_type)
        .relationship("word/document.xml", "rIdS", settings_rel, "settings.xml");
}

// A document whose closing section shows the given headers: (type, text), each a part of its
// own.
DocxBuilder with_headers(const std::string& body, const std::string& width,
                         const std::vector<std::pair<std::string, std::string>>& headers)
{
    DocxBuilder doc;
    std::string refs;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const std::string id = "rIdH" + std::to_string(i);
        const std::string part = "header" + std::to_string(i + 1) + ".xml";
        refs += "<w:headerReference w:type=\"" + headers[i].first + "\" r:id=\"" + id + "\"/>";
        doc.part("word/" + part, story("hdr", headers[i].second), header_type)
            .relationship("word/document.xml", id, header_rel, part);
    }
    doc.body(body + "<w:sectPr>" + refs + "<w:pgSz w:w=\"" + width + "\" w:h=\"15840\"/></w:sectPr>");
    return doc;
}

// Each section's header references as "<type>=<text of the header>", sorted, by section.
std::vector<Lines> header_texts(PackageView& pkg)
{
    std::vector<Lines> out;
    xmlDoc* main = pkg.xml(pkg.main_part());
    for (xmlNode* s : test::xpath_nodes(main, "/w:document/w:body/w:p/w:pPr/w:sectPr | "
                                              "/w:document/w:body/w:sectPr")) {
        Lines refs;
        for (xmlNode* ref : test::xpath_nodes(main, "w:headerReference", s)) {
            const test::PackageRelationship* rel =
                pkg.relationship(pkg.main_part(), first(main, "string(@r:id)", ref));
            const std::string text =
                rel != nullptr && pkg.has(rel->target) ? first(pkg.xml(rel->target), "string(/*)")
                                                       : "missing";
            refs.push_back(first(main, "string(@w:type)", ref) + "=" + text);
        }
        std::sort(refs.begin(), refs.end());
        out.push_back(refs);
    }
    return out;
}

TEST(ChapterLook, AKeptSectionsHeaderUsesItsDocumentsStyles)
{
    const std::string header_style = style(
        "paragraph", "Header", "header", "<w:pPr><w:tabs><w:tab w:val=\"center\" w:pos=\"4680\"/>"
                                         "</w:tabs></w:pPr><w:rPr><w:sz w:val=\"16\"/></w:rPr>");
    const std::string later_header_style = style(
        "paragraph", "Header", "header", "<w:pPr><w:tabs><w:tab w:val=\"right\" w:pos=\"9000\"/>"
                                         "</w:tabs></w:pPr><w:rPr><w:sz w:val=\"30\"/></w:rPr>");
    DocxBuilder master = with_headers(p("Master body"), "100",
                                      {{"default", styled_paragraph("Header", "Master header")}});
    master.part("word/styles.xml", styles_with("", "<w:sz w:val=\"22\"/>", normal + header_style),
                styles_type)
        .relationship("word/document.xml", "rIdSt", styles_rel, "styles.xml");
    DocxBuilder later =
        with_headers(p("Later body"), "200",
                     {{"default", styled_paragraph("Header", "Later header") + p("Later plain")}});
    later.part("word/styles.xml",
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
    const Case cases[] = {{"both options", both_options(), true},
                          {"source formatting alone", formatting_only, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageView pkg(merged({master, later}, c.options));
        xmlDoc* main = pkg.xml(pkg.main_part());
        const std::string later_body_style =
            first(main, "string(//w:p[normalize-space(.)='Later body']/w:pPr/w:pStyle/@w:val)");
        std::string header_part;
        for (const auto& part : pkg.related(pkg.main_part(), "header")) {
            if (first(pkg.xml(part), "string(/*)").find("Later header") != std::string::npos) {
                header_part = part;
            }
        }
        if (!c.own_styles) {
            // Without kept sections the chapter's header is not shown.
            EXPECT_EQ(header_part, "");
            continue;
        }
        ASSERT_NE(header_part, "");
        xmlDoc* header = pkg.xml(header_part);
        const std::string kept = first(header, "string(//w:p[.='Later header']/w:pPr/w:pStyle/@w:val)");
        EXPECT_NE(kept, "Header");
        xmlDoc* styles = output_styles(pkg);
        const std::string at = "/w:styles/w:style[@w:styleId='" + kept + "']";
        EXPECT_EQ(xpath(styles, "string(" + at + "/w:name/@w:val)"), Lines{"header (2)"});
        EXPECT_EQ(xpath(styles, "string(" + at + "/w:rPr/w:sz/@w:val)"), Lines{"30"});
        EXPECT_EQ(xpath(styles, "string(" + at + "/w:pPr/w:tabs/w:tab/@w:pos)"), Lines{"9000"});
        // A header paragraph without a style takes its document's default, as the body's do.
        EXPECT_EQ(first(header, "string(//w:p[.='Later plain']/w:pPr/w:pStyle/@w:val)"),
                  later_body_style);
        EXPECT_NE(later_body_style, "");
        // The master's header is untouched.
        for (const auto& part : pkg.related(pkg.main_part(), "header")) {
            if (first(pkg.xml(part), "string(/*)") == "Master header") {
                EXPECT_EQ(xpath(pkg.xml(part), "string(//w:pStyle/@w:val)"), Lines{"Header"});
            }
        }
    }
}

TEST(ChapterLook, EvenHeadersOfAChapterTurnThemOnForTheWholeOutput)
{
    DocxBuilder master = with_headers(p("Master body"), "100", {{"default", p("Master header")}});
    DocxBuilder even_chapter = with_headers(
        p("Even body"), "200", {{"default", p("Odd header")}, {"even", p("Even header")}});
    with_settings(even_chapter, "<w:evenAndOddHeaders/>");
    DocxBuilder plain_chapter = with_headers(p("Plain body"), "300", {{"default", p("Plain header")}});

    struct Case
    {
        const char* name;
        std::vector<DocxBuilder> docs;
        std::vector<Lines> expected;
        bool setting;
    };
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
        const std::string on =
            settings.empty() ? "0"
                             : first(pkg.xml(settings.front()), "string(count(//w:evenAndOddHeaders))");
        EXPECT_EQ(on, c.setting ? "1" : "0");
    }
    // Without kept sections the master's setting stands.
    PackageView plain(merged({master, even_chapter}, MergeOptions{}));
    EXPECT_EQ(plain.related(plain.main_part(), "settings"), Lines{});
}

} // namespace
} // namespace quirebind
