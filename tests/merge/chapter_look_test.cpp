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

} // namespace
} // namespace quirebind
