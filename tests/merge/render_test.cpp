// What LibreOffice shows of a merge that keeps each document's sections: a landscape chapter's
// pages are landscape under its own header, and a chapter without a header shows none. The
// plain merge of the same documents is rendered too, as the contrast. Then documents with
// settings of their own: odd-page starts, restarted page numbers, a slot, a template and a macro
// document as inputs. Skipped where soffice, pdfinfo or pdftotext is not installed.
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
    const auto info =
        test::run_program(test::program_on_path("pdfinfo"), {"-f", "1", "-l", "100", pdf});
    const std::regex size(R"(Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+) pts)");
    for (std::sregex_iterator it(info.out.begin(), info.out.end(), size), end; it != end; ++it) {
        Page page;
        page.width = std::stod((*it)[2]);
        page.height = std::stod((*it)[3]);
        const std::string n = (*it)[1];
        page.text = test::run_program(test::program_on_path("pdftotext"),
                                      {"-f", n, "-l", n, "-layout", pdf, "-"})
                        .out;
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

// A master whose footer shows the page number ("Folio N").
DocxBuilder with_folio(const std::string& body, const std::string& page)
{
    DocxBuilder doc;
    doc.body(body + "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rIdF\"/>" + page +
             "</w:sectPr>")
        .part("word/footer1.xml",
              "<w:ftr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
              "<w:p><w:r><w:t xml:space=\"preserve\">Folio </w:t></w:r><w:fldSimple "
              "w:instr=\" PAGE \"><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p></w:ftr>",
              "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml")
        .relationship("word/document.xml", "rIdF",
                      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer",
                      "footer1.xml");
    return doc;
}

// A thesis: a front matter numbered i, ii as the master, chapter 1 on an odd page numbered from
// 1 in arabic numerals, chapter 2 going on from it, in the master's page set-up and footer (a
// restart alone would go on in roman numerals).
TEST(Rendering, AThesisNumbersChapterOneFromOneAfterARomanFrontMatter)
{
    for (const char* tool : {"soffice", "pdfinfo", "pdftotext"}) {
        if (test::program_on_path(tool).empty()) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    TempDir dir;
    with_folio(DocxBuilder::paragraph("Abstract") +
                   "<w:p><w:r><w:br w:type=\"page\"/><w:t>Contents</w:t></w:r></w:p>",
               a4 + "<w:pgNumType w:fmt=\"lowerRoman\"/>")
        .write(dir.file("front.docx"));
    with_folio(DocxBuilder::paragraph("Chapter one"), a4).write(dir.file("one.docx"));
    with_folio(DocxBuilder::paragraph("Chapter two"), a4).write(dir.file("two.docx"));
    detail::DocumentValues first;
    first.start = SectionStart::odd_page;
    first.restart_page_numbers = true;
    first.page_number_format = std::string("decimal");
    detail::DocumentValues next = first;
    next.restart_page_numbers = false;
    assemble_documents({{dir.file("front.docx"), {}},
                        {dir.file("one.docx"), first},
                        {dir.file("two.docx"), next}},
                       dir.file("thesis.docx"));
    const auto converted = test::run_program(
        test::program_on_path("soffice"),
        {"-env:UserInstallation=file://" + dir.file("profile"), "--headless", "--convert-to",
         R"(pdf:writer_pdf_Export:{"IsSkipEmptyPages":{"type":"boolean","value":"false"}})",
         "--outdir", dir.path(), dir.file("thesis.docx")});
    ASSERT_TRUE(std::filesystem::exists(dir.file("thesis.pdf"))) << converted.out << converted.err;
    const auto pages = pages_of(dir.file("thesis.pdf"));
    ASSERT_GE(pages.size(), 4u);
    const auto has = [](const Page& page, const char* text) {
        return page.text.find(text) != std::string::npos;
    };
    EXPECT_TRUE(has(pages[0], "Abstract") && has(pages[0], "Folio i")) << pages[0].text;
    EXPECT_TRUE(has(pages[1], "Contents") && has(pages[1], "Folio ii")) << pages[1].text;
    // Page 3 is odd: chapter 1 begins there, numbered 1.
    EXPECT_TRUE(has(pages[2], "Chapter one") && has(pages[2], "Folio 1")) << pages[2].text;
    // Chapter 2 goes on in arabic numerals, on the next odd page.
    const Page& last = pages.back();
    EXPECT_TRUE(has(last, "Chapter two")) << last.text;
    EXPECT_TRUE(has(last, "Folio 3")) << last.text;
}

TEST(Rendering, StartsPageNumbersSlotsAndTemplatesAsLibreOfficeShowsThem)
{
    for (const char* tool : {"soffice", "pdfinfo", "pdftotext"}) {
        if (test::program_on_path(tool).empty()) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    TempDir dir;
    const auto one = [](const std::string& text) {
        DocxBuilder doc;
        doc.body(DocxBuilder::paragraph(text));
        return doc;
    };
    // A book: the master's one page, a chapter on the next odd page, one restarting at 1.
    with_folio(DocxBuilder::paragraph("Master body"), a4).write(dir.file("master.docx"));
    one("Odd chapter").write(dir.file("odd.docx"));
    one("Restarted chapter").write(dir.file("restart.docx"));
    detail::DocumentValues odd;
    odd.start = SectionStart::odd_page;
    detail::DocumentValues restart;
    restart.start = SectionStart::new_page;
    restart.restart_page_numbers = true;
    assemble_documents({{dir.file("master.docx"), {}},
                        {dir.file("odd.docx"), odd},
                        {dir.file("restart.docx"), restart}},
                       dir.file("book.docx"));
    // A landscape appendix keeping its sections, starting on an odd page.
    with_header(DocxBuilder::paragraph("Appendix body"), a4_landscape, "Appendix header")
        .write(dir.file("appendix.docx"));
    detail::DocumentValues kept_odd = odd;
    kept_odd.keep_sections = true;
    assemble_documents({{dir.file("master.docx"), {}}, {dir.file("appendix.docx"), kept_odd}},
                       dir.file("appendix-book.docx"));
    // A slot between two paragraphs of the master.
    DocxBuilder()
        .body(DocxBuilder::paragraph("Opening") + DocxBuilder::paragraph("{{intro}}") +
              DocxBuilder::paragraph("Closing") + "<w:sectPr>" + a4 + "</w:sectPr>")
        .write(dir.file("template.docx"));
    one("Introduction text").write(dir.file("intro.docx"));
    detail::DocumentValues intro;
    intro.into = "intro";
    assemble_documents({{dir.file("template.docx"), {}}, {dir.file("intro.docx"), intro}},
                       dir.file("slot.docx"));
    // A template master and a chapter with macros.
    DocxBuilder()
        .main_content_type(
            "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml")
        .body(DocxBuilder::paragraph("From the template") + "<w:sectPr>" + a4 + "</w:sectPr>")
        .write(dir.file("letter.dotx"));
    DocxBuilder()
        .main_content_type("application/vnd.ms-word.document.macroEnabled.main+xml")
        .body(DocxBuilder::paragraph("From the macro document"))
        .part("word/vbaProject.bin", "macro bytes", "application/vnd.ms-office.vbaProject")
        .relationship("word/document.xml", "rIdV",
                      "http://schemas.microsoft.com/office/2006/relationships/vbaProject",
                      "vbaProject.bin")
        .write(dir.file("macros.docm"));
    merge_documents({dir.file("letter.dotx"), dir.file("macros.docm")}, dir.file("kinds.docx"));

    const std::vector<std::string> names = {"book", "appendix-book", "slot", "kinds"};
    // The blank page an odd-page start leaves is exported too (LibreOffice skips it by default).
    std::vector<std::string> args = {
        "-env:UserInstallation=file://" + dir.file("profile"),
        "--headless",
        "--convert-to",
        R"(pdf:writer_pdf_Export:{"IsSkipEmptyPages":{"type":"boolean","value":"false"}})",
        "--outdir",
        dir.path()};
    for (const auto& name : names) {
        args.push_back(dir.file(name + ".docx"));
    }
    const auto converted = test::run_program(test::program_on_path("soffice"), args);
    for (const auto& name : names) {
        ASSERT_TRUE(std::filesystem::exists(dir.file(name + ".pdf")))
            << name << converted.out << converted.err;
    }
    const auto has = [](const Page& page, const char* text) {
        return page.text.find(text) != std::string::npos;
    };

    // The odd-page chapter begins on page 3 (page 2 left blank); the restarted one shows 1.
    // LibreOffice puts an odd page number on a right-hand page, so it leaves page 4 blank too.
    const auto book = pages_of(dir.file("book.pdf"));
    ASSERT_EQ(book.size(), 5u);
    EXPECT_TRUE(has(book[0], "Master body") && has(book[0], "Folio 1")) << book[0].text;
    EXPECT_FALSE(has(book[1], "chapter")) << book[1].text;
    EXPECT_TRUE(has(book[2], "Odd chapter") && has(book[2], "Folio 3")) << book[2].text;
    EXPECT_FALSE(has(book[3], "chapter")) << book[3].text;
    EXPECT_TRUE(has(book[4], "Restarted chapter") && has(book[4], "Folio 1")) << book[4].text;

    // The kept landscape appendix starts on page 3, landscape under its own header.
    const auto appendix = pages_of(dir.file("appendix-book.pdf"));
    ASSERT_EQ(appendix.size(), 3u);
    EXPECT_FALSE(appendix[0].landscape());
    EXPECT_TRUE(has(appendix[2], "Appendix body") && has(appendix[2], "Appendix header"))
        << appendix[2].text;
    EXPECT_TRUE(appendix[2].landscape()) << appendix[2].width << " x " << appendix[2].height;

    // The slot's paragraph gives way to the document, between the two around it.
    const auto slot = pages_of(dir.file("slot.pdf"));
    ASSERT_EQ(slot.size(), 1u);
    const auto at = [&](const char* text) { return slot[0].text.find(text); };
    EXPECT_LT(at("Opening"), at("Introduction text"));
    EXPECT_LT(at("Introduction text"), at("Closing"));
    EXPECT_NE(at("Closing"), std::string::npos);
    EXPECT_EQ(at("{{intro}}"), std::string::npos) << slot[0].text;

    const auto kinds = pages_of(dir.file("kinds.pdf"));
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_TRUE(has(kinds[0], "From the template") && has(kinds[0], "From the macro document"))
        << kinds[0].text;
}

} // namespace
} // namespace quirebind
