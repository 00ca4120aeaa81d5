// What LibreOffice shows of chapters merged with --keep-sections and --keep-source-formatting,
// against each chapter rendered alone: the same page count, the same fonts on each page and the
// same header text, even pages included. The chapters: one that sets no defaults under a master
// whose defaults set spacing, size and fonts; one with a style that names only a complex-script
// font; one in another theme; one with a styled header; one with even-page headers under a
// master without them. Skipped where soffice or pdftohtml is not installed.
#include "child_process.h"
#include "docx_builder.h"
#include "fixture_xml.h"
#include "merge/merge.h"
#include "package_view.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::TempDir;
using namespace test::fixture;

// A page as pdftohtml reads it: its lines of text with their font families, and the text of
// its header band (above 1100 twips on an A4 page: headers stand at 500, text from 1440).
struct Page
{
    std::string text;
    std::string header;
    std::set<std::string> fonts;
};

std::vector<Page> pages_of(const std::string& pdf)
{
    const auto run =
        test::run_program(test::program_on_path("pdftohtml"), {"-xml", "-i", "-q", "-stdout", pdf});
    test::XmlDocHandle doc(xmlReadMemory(run.out.data(), static_cast<int>(run.out.size()), nullptr,
                                         nullptr, XML_PARSE_NONET | XML_PARSE_RECOVER));
    std::vector<Page> pages;
    if (!doc) {
        return pages;
    }
    std::map<std::string, std::string> families; // fontspec id -> family
    for (xmlNode* page = xmlDocGetRootElement(doc.get())->children; page != nullptr;
         page = page->next) {
        if (page->type != XML_ELEMENT_NODE ||
            std::string(reinterpret_cast<const char*>(page->name)) != "page") {
            continue;
        }
        const auto attr = [](xmlNode* n, const char* name) {
            xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
            std::string s = v != nullptr ? reinterpret_cast<const char*>(v) : "";
            xmlFree(v);
            return s;
        };
        const double height = std::atof(attr(page, "height").c_str());
        Page out;
        for (xmlNode* n = page->children; n != nullptr; n = n->next) {
            if (n->type != XML_ELEMENT_NODE) {
                continue;
            }
            const std::string name = reinterpret_cast<const char*>(n->name);
            if (name == "fontspec") {
                std::string family = attr(n, "family");
                if (family.size() > 7 && family[6] == '+') {
                    family = family.substr(7); // the subset's tag
                }
                families[attr(n, "id")] = family;
            } else if (name == "text") {
                xmlChar* content = xmlNodeGetContent(n);
                const std::string text =
                    content != nullptr ? reinterpret_cast<const char*>(content) : "";
                xmlFree(content);
                out.text += text + "\n";
                out.fonts.insert(families[attr(n, "font")]);
                if (std::atof(attr(n, "top").c_str()) < height * 1100 / 16838) {
                    out.header += text + "\n";
                }
            }
        }
        pages.push_back(out);
    }
    return pages;
}

const std::string a4 = "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" "
                       "w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"500\" "
                       "w:footer=\"500\" w:gutter=\"0\"/>";

std::string styles_with(const std::string& ppr, const std::string& rpr, const std::string& styles)
{
    return styles_part("<w:docDefaults><w:rPrDefault><w:rPr>" + rpr +
                       "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>" + ppr +
                       "</w:pPr></w:pPrDefault></w:docDefaults>" + styles);
}

// A chapter: its body (before its section properties), the section's extra properties, its
// styles part, its headers (type, inner XML), settings children and theme ("" for none).
struct Chapter
{
    std::string anchor; // the text of its first line, unique in the merge
    std::string body;
    std::string section;
    std::string styles;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string settings;
    std::string theme;

    DocxBuilder build() const
    {
        DocxBuilder doc;
        const std::string refs = add_headers(doc, headers);
        doc.body(body + "<w:sectPr>" + refs + section + a4 + "</w:sectPr>");
        if (!styles.empty()) {
            doc.part("word/styles.xml", styles, styles_type)
                .relationship("word/document.xml", "rIdSt", styles_rel, "styles.xml");
        }
        if (!settings.empty()) {
            doc.part("word/settings.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:settings" +
                         decl_w + ">" + settings + "</w:settings>",
                     settings_type)
                .relationship("word/document.xml", "rIdS", settings_rel, "settings.xml");
        }
        if (!theme.empty()) {
            doc.part("word/theme/theme1.xml", theme,
                     "application/vnd.openxmlformats-officedocument.theme+xml")
                .relationship("word/document.xml", "rIdTh",
                              "http://schemas.openxmlformats.org/officeDocument/2006/"
                              "relationships/theme",
                              "theme/theme1.xml");
        }
        return doc;
    }
};

std::string lines(const std::string& prefix, int count, const std::string& style = "")
{
    std::string out;
    for (int i = 1; i <= count; ++i) {
        const std::string text = prefix + " line " + std::to_string(i);
        out += style.empty() ? p(text) : styled_paragraph(style, text);
    }
    return out;
}

const std::string page_break = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
const std::string normal = style("paragraph", "Normal", "Normal", "<w:qFormat/>", true);

TEST(Rendering, EachChapterLooksAsItDidAlone)
{
    for (const char* tool : {"soffice", "pdftohtml"}) {
        if (test::program_on_path(tool).empty()) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    const std::string header_style =
        style("paragraph", "Header", "header",
              "<w:basedOn w:val=\"Normal\"/><w:rPr><w:rFonts w:ascii=\"DejaVu Sans\" "
              "w:hAnsi=\"DejaVu Sans\"/><w:sz w:val=\"18\"/></w:rPr>");
    std::vector<Chapter> chapters;
    // The master: its defaults set spacing, size, kerning, justification and a font.
    chapters.push_back({"Master opening line",
                        p("Master opening line") + lines("Master", 5),
                        "",
                        styles_with("<w:spacing w:after=\"160\" w:line=\"259\" "
                                    "w:lineRule=\"auto\"/><w:jc w:val=\"both\"/>",
                                    "<w:rFonts w:asciiTheme=\"minorHAnsi\" "
                                    "w:hAnsiTheme=\"minorHAnsi\"/><w:kern w:val=\"2\"/><w:sz "
                                    "w:val=\"22\"/>",
                                    normal + header_style),
                        {{"default", styled_paragraph("Header", "Master header")}},
                        "",
                        theme_part("DejaVu Sans", "DejaVu Sans")});
    // No defaults of its own: one page alone, two under the master's spacing.
    chapters.push_back({"Defaults opening line",
                        p("Defaults opening line") + lines("Defaults", 48),
                        "",
                        styles_with("", "", normal),
                        {},
                        "",
                        ""});
    // A style naming only the complex-script font, over defaults naming the Latin one.
    chapters.push_back(
        {"Complex opening line",
         p("Complex opening line") + lines("Complex", 5, "Note"),
         "",
         styles_with("", "<w:rFonts w:ascii=\"DejaVu Serif\" w:hAnsi=\"DejaVu Serif\"/>",
                     normal + style("paragraph", "Note", "Note",
                                    "<w:basedOn w:val=\"Normal\"/><w:rPr><w:rFonts "
                                    "w:cs=\"DejaVu Sans Mono\"/></w:rPr>")),
         {},
         "",
         ""});
    // Another theme; and a default header, which must show on its even page.
    chapters.push_back(
        {"Theme opening line",
         p("Theme opening line") + lines("Theme", 5),
         "",
         styles_with("", "<w:rFonts w:asciiTheme=\"minorHAnsi\" w:hAnsiTheme=\"minorHAnsi\"/>",
                     normal),
         {{"default", p("Theme header")}},
         "",
         theme_part("DejaVu Sans", "DejaVu Serif")});
    // A header in a style of the master's name that formats otherwise.
    chapters.push_back(
        {"Header opening line",
         p("Header opening line") + lines("Header", 5),
         "",
         styles_with("", "",
                     normal +
                         style("paragraph", "Header", "header",
                               "<w:rPr><w:rFonts w:ascii=\"DejaVu Sans Mono\" w:hAnsi=\"DejaVu "
                               "Sans Mono\"/><w:sz w:val=\"28\"/></w:rPr>")),
         {{"default", styled_paragraph("Header", "Styled chapter header")}},
         "",
         ""});
    // Even-page headers, three pages, starting on an odd page as it did alone (LibreOffice
    // leaves out of the PDF the blank page it may insert before it).
    chapters.push_back({"Even opening line",
                        p("Even opening line") + page_break + p("Even second page") + page_break +
                            p("Even third page"),
                        "<w:type w:val=\"oddPage\"/>",
                        styles_with("", "", normal),
                        {{"default", p("Odd chapter header")}, {"even", p("Even chapter header")}},
                        "<w:evenAndOddHeaders/>",
                        ""});

    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> convert = {"-env:UserInstallation=file://" + dir.file("profile"),
                                        "--headless",
                                        "--convert-to",
                                        "pdf",
                                        "--outdir",
                                        dir.path()};
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        paths.push_back(dir.file("chapter" + std::to_string(i) + ".docx"));
        chapters[i].build().write(paths.back());
        convert.push_back(paths.back());
    }
    MergeSettings settings;
    settings.options.keep_sections = true;
    settings.options.keep_source_formatting = true;
    merge_documents(paths, dir.file("merged.docx"), settings);
    convert.push_back(dir.file("merged.docx"));
    const auto converted = test::run_program(test::program_on_path("soffice"), convert);
    ASSERT_TRUE(std::filesystem::exists(dir.file("merged.pdf"))) << converted.out << converted.err;

    const auto merged = pages_of(dir.file("merged.pdf"));
    std::vector<std::size_t> starts;
    for (const auto& chapter : chapters) {
        std::size_t at = starts.empty() ? 0 : starts.back();
        while (at < merged.size() && merged[at].text.find(chapter.anchor) == std::string::npos) {
            ++at;
        }
        ASSERT_LT(at, merged.size()) << chapter.anchor << " is not in the output";
        starts.push_back(at);
    }
    starts.push_back(merged.size());
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        SCOPED_TRACE(chapters[i].anchor);
        const std::string pdf = dir.file("chapter" + std::to_string(i) + ".pdf");
        ASSERT_TRUE(std::filesystem::exists(pdf)) << converted.out << converted.err;
        const auto alone = pages_of(pdf);
        const std::size_t start = starts[i];
        const std::size_t end = starts[i + 1];
        EXPECT_EQ(end - start, alone.size()) << "pages";
        for (std::size_t k = 0; k < alone.size() && start + k < end; ++k) {
            SCOPED_TRACE("page " + std::to_string(k + 1));
            const Page& out = merged[start + k];
            EXPECT_EQ(out.fonts, alone[k].fonts);
            EXPECT_EQ(out.header, alone[k].header);
        }
    }
    // Even and odd headers are on for the whole output: the theme chapter's page is an even one
    // and shows its default header; the last chapter's second page shows its even header.
    ASSERT_EQ(starts[3] % 2, 1u) << "the theme chapter's page is not the output's 4th";
    EXPECT_NE(merged[starts[3]].header.find("Theme header"), std::string::npos);
    ASSERT_LT(starts[5] + 1, merged.size());
    EXPECT_NE(merged[starts[5] + 1].header.find("Even chapter header"), std::string::npos);
}

} // namespace
} // namespace quirebind
