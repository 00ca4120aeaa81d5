// What LibreOffice shows of a merge that keeps each document's sections: a landscape chapter's
// pages are landscape under its own header, and a chapter without a header shows none. The
// plain merge of the same documents is rendered too, as the contrast. Skipped where soffice,
// pdfinfo or pdftotext is not installed.
#include "child_process.h"
#include "docx_builder.h"
#include "merge/merge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::TempDir;

struct Page
{
    double width = 0;
    double height = 0;
    std::string text;
    bool landscape() const { return width > height; }
};

std::vector<Page> pages_of(const std::string& pdf)
{
    std::vector<Page> pages;
    const auto info = test::run_program(test::program_on_path("pdfinfo"), {"-f", "1", "-l", "100", pdf});
    const std::regex size(R"(Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+) pts)");
    for (std::sregex_iterator it(info.out.begin(), info.out.end(), size), end; it != end; ++it) {
        Page page;
        page.width = std::stod((*it)[2]);
        page.height = std::stod((*it)[3]);
        const std::string n = (*it)[1];
        page.text =
            test::run_program(test::program_on_path("pdftotext"), {"-f", n, "-l", n, "-layout", pdf, "-"}).out;
        pages.push_back(page);
    }
    return pages;
}

const std::string a4 = "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" "
                       "w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" "
                       "w:footer=\"720\" w:gutter=\"0\"/>";
const std::string a4_landscape = "<w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>"
                                 "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
                                 "w:left=\"1440\" w:header=\"720\" w:footer=\"720\" "
                                 "w:gutter=\"0\"/>";

DocxBuilder with_header(const std::string& body, const std::string& page, const std::string& header)
{
    DocxBuilder doc;
    doc.body(body + "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH\"/>" + page +
             "</w:sectPr>")
        .part("word/header1.xml",
              "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
                  DocxBuilder::paragraph(header) + "</w:hdr>",
              "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml")
        .relationship("word/document.xml", "rIdH",
                      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header",
                      "header1.xml");
    return doc;
}

TEST(Rendering, KeptSectionsShowEachChaptersOrientationAndHeader)
{
    for (const char* tool : {"soffice", "pdfinfo", "pdftotext"}) {
        if (test::program_on_path(tool).empty()) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    TempDir dir;
    const std::string master = dir.file("master.docx");
    const std::string appendix = dir.file("appendix.docx");
    const std::string last = dir.file("last.docx");
    with_header(DocxBuilder::paragraph("Master body"), a4, "Master header").write(master);
    // Two pages of appendix: the second one is landscape under its header as well.
    with_header(DocxBuilder::paragraph("Appendix body") +
                    "<w:p><w:r><w:br w:type=\"page\"/><w:t>Appendix second page</w:t></w:r></w:p>",
                a4_landscape, "Appendix header")
        .write(appendix);
    DocxBuilder()
        .body(DocxBuilder::paragraph("Last chapter body") + "<w:sectPr>" + a4 + "</w:sectPr>")
        .write(last);
    MergeSettings kept;
    kept.options.keep_sections = true;
    merge_documents({master, appendix, last}, dir.file("kept.docx"), kept);
    merge_documents({master, appendix, last}, dir.file("plain.docx"));

    const auto converted = test::run_program(
        test::program_on_path("soffice"),
        {"-env:UserInstallation=file://" + dir.file("profile"), "--headless", "--convert-to", "pdf",
         "--outdir", dir.path(), dir.file("kept.docx"), dir.file("plain.docx")});
    ASSERT_TRUE(std::filesystem::exists(dir.file("kept.pdf"))) << converted.out << converted.err;
    ASSERT_TRUE(std::filesystem::exists(dir.file("plain.pdf"))) << converted.out << converted.err;

    const auto pages = pages_of(dir.file("kept.pdf"));
    ASSERT_EQ(pages.size(), 4u);
    const auto has = [](const Page& page, const char* text) {
        return page.text.find(text) != std::string::npos;
    };
    EXPECT_FALSE(pages[0].landscape());
    EXPECT_TRUE(has(pages[0], "Master header") && has(pages[0], "Master body")) << pages[0].text;
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(pages[i].landscape()) << pages[i].width << " x " << pages[i].height;
        EXPECT_TRUE(has(pages[i], "Appendix header")) << pages[i].text;
        EXPECT_FALSE(has(pages[i], "Master header")) << pages[i].text;
    }
    EXPECT_TRUE(has(pages[1], "Appendix body"));
    EXPECT_TRUE(has(pages[2], "Appendix second page"));
    EXPECT_FALSE(pages[3].landscape());
    EXPECT_TRUE(has(pages[3], "Last chapter body")) << pages[3].text;
    EXPECT_FALSE(has(pages[3], "header")) << pages[3].text;

    // The plain merge: the master's portrait page set-up and header frame every chapter.
    const auto plain = pages_of(dir.file("plain.pdf"));
    ASSERT_FALSE(plain.empty());
    for (const auto& page : plain) {
        EXPECT_FALSE(page.landscape());
        EXPECT_TRUE(has(page, "Master header")) << page.text;
    }
}

} // namespace
} // namespace quirebind
