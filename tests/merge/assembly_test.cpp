// Each later document with settings of its own: how it starts (a page break, a section break of
// a kind), its page numbering, its kept sections, and a slot of the master it goes into. Every
// output passes the output check against its inputs and the schema comparison.
#include "docx_builder.h"
#include "quoted.h"
#include "fixture_xml.h"
#include "merge/merge.h"
#include "merge_problems.h"
#include "package_view.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::PackageView;
using test::TempDir;
using test::xpath;
using namespace test::fixture;

using Lines = std::vector<std::string>;

struct Input
{
    DocxBuilder doc;
    detail::DocumentValues settings;
    std::string name = "";
};

// Merges `inputs` (master first) and runs the output check and the schema comparison. The
// check's "body section properties" describes the plain merge (the body closes with the
// master's section properties), so it is left out where a document changes what closes it.
std::string assembled(const std::vector<Input>& inputs, Lines* notices = nullptr)
{
    TempDir dir;
    std::vector<MergeDocument> documents;
    std::vector<std::string> bytes;
    bool sections_change = false;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        bytes.push_back(inputs[i].doc.bytes());
        const std::string name =
            inputs[i].name.empty() ? "in" + std::to_string(i) + ".docx" : inputs[i].name;
        test::write_file(dir.file(name), bytes.back());
        documents.push_back({dir.file(name), inputs[i].settings});
        const detail::DocumentValues& s = inputs[i].settings;
        sections_change = sections_change || (i > 0 && (s.keep_sections || s.restart_page_numbers ||
                                                        !s.page_number_format->empty() ||
                                                        s.start == SectionStart::odd_page ||
                                                        s.start == SectionStart::even_page));
    }
    MergeSettings settings;
    settings.notice = [notices](const std::string& message) {
        if (notices != nullptr) {
            notices->push_back(message);
        }
    };
    const std::string out = assemble_to_memory(documents, settings);
    EXPECT_EQ(test::merge_problems(out, bytes, sections_change), Lines{});
    return out;
}

// Each section properties of the body in order: "<page width>|<w:type>|<w:pgNumType w:start>".
Lines sections_of(const std::string& out)
{
    PackageView pkg(out);
    xmlDoc* main = pkg.xml(pkg.main_part());
    Lines lines;
    for (xmlNode* s : test::xpath_nodes(main, "/w:document/w:body/w:p/w:pPr/w:sectPr | "
                                              "/w:document/w:body/w:sectPr")) {
        const auto one = [&](const char* expression) {
            const Lines values = xpath(main, expression, s);
            return values.empty() ? std::string() : values.front();
        };
        lines.push_back(one("string(w:pgSz/@w:w)") + "|" + one("string(w:type/@w:val)") + "|" +
                        one("string(w:pgNumType/@w:start)"));
    }
    return lines;
}

std::string page(const char* width)
{
    return "<w:pgSz w:w=\"" + std::string(width) + "\" w:h=\"16838\"/>";
}

DocxBuilder master_doc()
{
    DocxBuilder doc;
    doc.body(p("Master") + "<w:sectPr>" + page("11906") + "</w:sectPr>");
    return doc;
}

// One section of its own.
DocxBuilder chapter()
{
    DocxBuilder doc;
    doc.body(p("Chapter") + "<w:sectPr>" + page("12240") + "</w:sectPr>");
    return doc;
}

// Two sections of its own: a landscape one ending in a paragraph, then a portrait one.
DocxBuilder two_sections()
{
    DocxBuilder doc;
    doc.body("<w:p><w:pPr><w:sectPr>" + page("16838") +
             "<w:pgNumType w:start=\"3\"/></w:sectPr></w:pPr><w:r><w:t>Wide</w:t></w:r></w:p>" +
             p("Narrow") + "<w:sectPr>" + page("12240") + "</w:sectPr>");
    return doc;
}

detail::DocumentValues with(SectionStart start, bool keep = false, int restart = -1)
{
    detail::DocumentValues s;
    s.start = start;
    s.keep_sections = keep;
    s.restart_page_numbers = restart >= 0;
    s.first_page_number = restart >= 0 ? restart : 1;
    return s;
}

TEST(DocumentSettings, StartsPageNumbersAndKeptSections)
{
    using S = SectionStart;
    const struct
    {
        const char* name;
        DocxBuilder later;
        detail::DocumentValues settings;
        Lines sections;
        int page_breaks; // w:pageBreakBefore in the output
    } cases[] = {
        {"continuous: the plain merge", chapter(), with(S::continuous), {"11906||"}, 0},
        {"new page: a page break, no section", chapter(), with(S::new_page), {"11906||"}, 1},
        // The master's content ends its section; the chapter goes on in one like it.
        {"odd page", chapter(), with(S::odd_page), {"11906||", "11906|oddPage|"}, 0},
        {"even page", chapter(), with(S::even_page), {"11906||", "11906|evenPage|"}, 0},
        {"restart on the same page",
         chapter(),
         with(S::continuous, false, 1),
         {"11906||", "11906|continuous|1"},
         0},
        {"restart at 5 on a new page: the section starts it",
         chapter(),
         with(S::new_page, false, 5),
         {"11906||", "11906|nextPage|5"},
         0},
        {"kept sections", chapter(), with(S::continuous, true), {"11906||", "12240||"}, 0},
        {"kept sections on a new page",
         chapter(),
         with(S::new_page, true),
         {"11906||", "12240||"},
         1},
        {"kept sections, odd page",
         chapter(),
         with(S::odd_page, true),
         {"11906||", "12240|oddPage|"},
         0},
        // Only the first of the document's sections restarts; the next goes on as it did.
        {"kept sections, restart",
         two_sections(),
         with(S::continuous, true, 1),
         {"11906||", "16838||1", "12240||"},
         0},
        // Not kept: its own first section break starts the odd page; the rest of it goes on in
        // the master's closing section, as in the plain merge.
        {"odd page, sections of its own not kept",
         two_sections(),
         with(S::odd_page),
         {"11906||", "16838|oddPage|3", "11906||"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = assembled({{master_doc(), {}}, {c.later, c.settings}});
        EXPECT_EQ(sections_of(out), c.sections);
        PackageView pkg(out);
        EXPECT_EQ(xpath(pkg.xml(pkg.main_part()), "count(//w:pageBreakBefore)"),
                  Lines{std::to_string(c.page_breaks)});
        EXPECT_EQ(test::body_summary(out).front(), "p:Master");
    }
}

TEST(DocumentSettings, EachDocumentItsOwnAndTheOptionsAsEveryDocumentsSettings)
{
    using S = SectionStart;
    // A kept chapter, then a chapter that starts on an odd page in a section like the kept one
    // before it, then one that simply follows in that section.
    const std::string out = assembled({{master_doc(), {}},
                                       {chapter(), with(S::odd_page, true)},
                                       {chapter(), with(S::odd_page, false, 1)},
                                       {chapter(), with(S::continuous)}});
    EXPECT_EQ(sections_of(out), (Lines{"11906||", "12240|oddPage|", "12240|oddPage|1"}));
    EXPECT_EQ(test::body_summary(out),
              (Lines{"p:Master", "p:Chapter", "p:Chapter", "p:Chapter", "sectPr:12240"}));

    // The options are every later document's settings: the same parts either way (the
    // entries' times may differ by a tick).
    TempDir dir;
    master_doc().write(dir.file("a.docx"));
    chapter().write(dir.file("b.docx"));
    two_sections().write(dir.file("c.docx"));
    MergeSettings settings;
    settings.options.page_breaks = true;
    settings.options.keep_sections = true;
    settings.options.keep_source_formatting = true;
    const DocumentSettings every_document = document_settings(settings.options);
    const detail::DocumentValues& every = every_document.values();
    EXPECT_EQ(every.start, S::new_page);
    EXPECT_TRUE(every.keep_sections && every.keep_formatting);
    const std::vector<std::string> paths = {dir.file("a.docx"), dir.file("b.docx"),
                                            dir.file("c.docx")};
    std::vector<MergeDocument> documents;
    for (const auto& path : paths) {
        documents.push_back({path, every_document});
    }
    EXPECT_EQ(test::zip_contents(merge_to_memory(paths, settings)),
              test::zip_contents(assemble_to_memory(documents, MergeSettings{})));
}

// A number format of its own: the document's pages in another form than the section before it
// (a thesis: a front matter in roman numerals, chapter 1 from page 1 in arabic ones).
TEST(DocumentSettings, APageNumberFormatStartsASectionInThatForm)
{
    DocxBuilder roman;
    roman.body(p("Front matter") + "<w:sectPr>" + page("11906") +
               "<w:pgNumType w:fmt=\"lowerRoman\"/></w:sectPr>");
    const auto numbering = [](const std::string& out) {
        PackageView pkg(out);
        xmlDoc* main = pkg.xml(pkg.main_part());
        Lines lines;
        for (xmlNode* s : test::xpath_nodes(main, "//w:sectPr")) {
            lines.push_back(xpath(main, "string(w:pgNumType/@w:fmt)", s).front() + "|" +
                            xpath(main, "string(w:pgNumType/@w:start)", s).front());
        }
        return lines;
    };
    const auto formatted = [](detail::DocumentValues v) {
        v.page_number_format = std::string("decimal");
        return v;
    };
    const struct
    {
        const char* name;
        DocxBuilder later;
        detail::DocumentValues settings;
        Lines numbering; // each section's "fmt|start", in order
    } cases[] = {
        {"restarted at 1 in decimal",
         chapter(),
         formatted(with(SectionStart::odd_page, false, 1)),
         {"lowerRoman|", "decimal|1"}},
        {"decimal, numbers going on", chapter(), formatted(with(SectionStart::new_page)),
         {"lowerRoman|", "decimal|"}},
        // Kept: its own first section takes the form, its later ones stay as they were.
        {"kept sections", two_sections(), formatted(with(SectionStart::new_page, true, 1)),
         {"lowerRoman|", "decimal|1", "|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numbering(assembled({{roman, {}}, {c.later, c.settings}})), c.numbering);
    }
}

// ---------------------------------------------------------------------------------------------
// Slots

detail::DocumentValues into(const std::string& slot, SectionStart start = SectionStart::continuous)
{
    detail::DocumentValues s;
    s.into = slot;
    s.start = start;
    return s;
}

DocxBuilder body_of(const std::string& inner)
{
    DocxBuilder doc;
    doc.body(inner);
    return doc;
}

const std::string closing = "<w:sectPr>" + page("11906") + "</w:sectPr>";

TEST(Slots, DocumentsTakeTheSlotsPlaceInTheMastersOrder)
{
    // A slot's text may be split over runs and spaced; it is the paragraph's whole text.
    const std::string split_slot =
        "<w:p><w:r><w:t xml:space=\"preserve\"> {{con</w:t></w:r><w:r><w:t>clusion}} "
        "</w:t></w:r></w:p>";
    const DocxBuilder master =
        body_of(p("Title") + p("{{intro}}") + p("Middle") + split_slot + p("End") + closing);
    const std::string out = assembled({{master, {}},
                                       {body_of(p("Appendix")), {}},
                                       {body_of(p("Closing words")), into("conclusion")},
                                       {body_of(p("Intro one") + p("Intro two")), into("intro")},
                                       {body_of(p("Intro three")), into("intro")}});
    EXPECT_EQ(test::body_summary(out),
              (Lines{"p:Title", "p:Intro one", "p:Intro two", "p:Intro three", "p:Middle",
                     "p:Closing words", "p:End", "p:Appendix", "sectPr:11906"}));
}

TEST(Slots, ADocumentInASlotKeepsItsStartAndSections)
{
    const DocxBuilder master = body_of(p("Before") + p("{{intro}}") + p("After") + closing);
    // An odd-page start: what precedes ends its section, the document's content ends one begun
    // on an odd page, and the master's content goes on in its own.
    std::string out = assembled({{master, {}}, {chapter(), into("intro", SectionStart::odd_page)}});
    EXPECT_EQ(sections_of(out), (Lines{"11906||", "11906|oddPage|", "11906||"}));
    EXPECT_EQ(test::body_summary(out), (Lines{"p:Before", "p:Chapter", "p:After", "sectPr:11906"}));

    detail::DocumentValues kept = into("intro");
    kept.keep_sections = true;
    out = assembled({{master, {}}, {chapter(), kept}});
    EXPECT_EQ(sections_of(out), (Lines{"11906||", "12240||", "11906||"}));
    EXPECT_EQ(test::body_summary(out), (Lines{"p:Before", "p:Chapter", "p:After", "sectPr:11906"}));

    // Two slots side by side, each with a kept chapter: no empty section between them.
    const DocxBuilder adjacent =
        body_of(p("Before") + p("{{one}}") + p("{{two}}") + p("After") + closing);
    detail::DocumentValues kept_two = into("two");
    kept_two.keep_sections = true;
    kept.into = "one";
    out = assembled({{adjacent, {}}, {chapter(), kept_two}, {chapter(), kept}});
    EXPECT_EQ(sections_of(out), (Lines{"11906||", "12240||", "12240||", "11906||"}));
    EXPECT_EQ(test::body_summary(out),
              (Lines{"p:Before", "p:Chapter", "p:Chapter", "p:After", "sectPr:11906"}));

    // A slot's paragraph that ends a section of the master: the break stays, in an empty
    // paragraph after what took the slot's place; the section before it is that one's.
    const DocxBuilder sectioned =
        body_of(p("Before") + "<w:p><w:pPr><w:sectPr>" + page("16838") +
                "</w:sectPr></w:pPr><w:r><w:t>{{intro}}</w:t></w:r></w:p>" + p("After") + closing);
    out = assembled({{sectioned, {}}, {chapter(), into("intro", SectionStart::odd_page)}});
    EXPECT_EQ(sections_of(out), (Lines{"16838||", "16838|oddPage|", "16838||", "11906||"}));
    EXPECT_EQ(test::body_summary(out),
              (Lines{"p:Before", "p:Chapter", "p:", "p:After", "sectPr:11906"}));
}

TEST(Slots, EachSlotsDocumentBeginsLikeTheSectionTheSlotStandsIn)
{
    // Three slots over two of the master's sections: the section a slot stands in ends further
    // on, past the next slot (the master's body is written in one reading, slots and all).
    const auto ends_section = [](const char* text, const char* width) {
        return "<w:p><w:pPr><w:sectPr>" + page(width) + "</w:sectPr></w:pPr><w:r><w:t>" + text +
               "</w:t></w:r></w:p>";
    };
    const DocxBuilder master =
        body_of(p("A") + p("{{one}}") + ends_section("A2", "16838") + p("B") + p("{{two}}") +
                p("B2") + p("{{three}}") + ends_section("B3", "15000") + p("C") + closing);
    const std::string out = assembled({{master, {}},
                                       {chapter(), into("three", SectionStart::odd_page)},
                                       {chapter(), into("one", SectionStart::odd_page)},
                                       {chapter(), into("two", SectionStart::odd_page)}});
    EXPECT_EQ(sections_of(out),
              (Lines{"16838||", "16838|oddPage|", "16838||", "15000||", "15000|oddPage|",
                     "15000||", "15000|oddPage|", "15000||", "11906||"}));
    EXPECT_EQ(test::body_summary(out),
              (Lines{"p:A", "p:Chapter", "p:A2", "p:B", "p:Chapter", "p:B2", "p:Chapter", "p:B3",
                     "p:C", "sectPr:11906"}));
}

TEST(Slots, ASlotNoDocumentNamesStaysAndIsReported)
{
    const DocxBuilder master =
        body_of(p("{{intro}}") + p("{{unused}}") + p("{{ not a slot }}") + closing);
    Lines notices;
    const std::string out =
        assembled({{master, {}, "master.docx"}, {body_of(p("Intro")), into("intro")}}, &notices);
    EXPECT_EQ(test::body_summary(out),
              (Lines{"p:Intro", "p:{{unused}}", "p:{{ not a slot }}", "sectPr:11906"}));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("the slot {{unused}} of '"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("master.docx' is left as it is: no document goes into it"),
              std::string::npos)
        << notices[0];
}

TEST(Slots, ASlotThatCannotBeFilledFailsNamingItAndTheMaster)
{
    const std::string table = "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"100\"/></w:tblGrid>"
                              "<w:tr><w:tc>" +
                              p("{{intro}}") + "</w:tc></w:tr></w:tbl>";
    DocxBuilder in_header = body_of(p("Body") +
                                    "<w:sectPr><w:headerReference w:type=\"default\" "
                                    "r:id=\"rIdH\"/>" +
                                    page("11906") + "</w:sectPr>");
    in_header.part("word/header1.xml", story("hdr", p("{{intro}}")), header_type)
        .relationship("word/document.xml", "rIdH", header_rel, "header1.xml");
    const std::string text_in_table =
        "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"100\"/></w:tblGrid><w:tr><w:tc>" +
        p("Date: {{intro}}") + "</w:tc></w:tr></w:tbl>";
    std::string many_slots;
    for (int i = 1; i <= 12; ++i) {
        many_slots += p("{{s" + std::to_string(i) + "}}");
    }
    const struct
    {
        const char* name;
        DocxBuilder master;
        std::string message; // after "cannot put a document into the slot {{intro}}"
    } cases[] = {
        {"no such slot", body_of(p("{{other}}") + closing),
         ": 'MASTER' has no paragraph reading {{intro}}; its only slot is {{other}}"},
        {"no slots at all", body_of(p("Body") + closing),
         ": 'MASTER' has no paragraph reading {{intro}}"},
        {"the slots listed, each once",
         body_of(p("{{one}}") + p("{{two}}") + p("{{one}}") + p("{{three}}") + closing),
         ": 'MASTER' has no paragraph reading {{intro}}; its slots are {{one}}, {{two}}, "
         "{{three}}"},
        {"ten slots listed, the rest counted", body_of(many_slots + closing),
         ": 'MASTER' has no paragraph reading {{intro}}; its slots are {{s1}}, {{s2}}, {{s3}}, "
         "{{s4}}, {{s5}}, {{s6}}, {{s7}}, {{s8}}, {{s9}}, {{s10}} and 2 more"},
        {"a name in another case", body_of(p("{{other}}") + p("{{Intro}}") + closing),
         ": 'MASTER' has no paragraph reading {{intro}}; did you mean {{Intro}}?"},
        {"a name one letter off", body_of(p("{{intros}}") + p("{{other}}") + closing),
         ": 'MASTER' has no paragraph reading {{intro}}; did you mean {{intros}}?"},
        {"a name two letters off is not near", body_of(p("{{itnro}}") + closing),
         ": 'MASTER' has no paragraph reading {{intro}}; its only slot is {{itnro}}"},
        {"inside a paragraph", body_of(p("Written on {{intro}}.") + closing),
         " of 'MASTER': {{intro}} is inside a paragraph with other text; a slot must be a "
         "paragraph of its own"},
        {"inside a paragraph, over two runs",
         body_of("<w:p><w:r><w:t>See {{in</w:t></w:r><w:r><w:t>tro}}</w:t></w:r></w:p>" + closing),
         " of 'MASTER': {{intro}} is inside a paragraph with other text; a slot must be a "
         "paragraph of its own"},
        {"inside a paragraph of a table", body_of(text_in_table + p("x") + closing),
         " of 'MASTER': {{intro}} is inside a paragraph with other text; a slot must be a "
         "paragraph of its own"},
        {"in a table", body_of(table + p("x") + closing),
         " of 'MASTER': it is in a table, and only a paragraph of the body can be replaced"},
        {"in a header", in_header,
         " of 'MASTER': it is in a header, and only a paragraph of the body can be replaced"},
        {"twice", body_of(p("{{intro}}") + p("{{intro}}") + closing), ": 'MASTER' has it 2 times"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.master.write(dir.file("m.docx"));
        body_of(p("Intro")).write(dir.file("i.docx"));
        std::string expected = "cannot put a document into the slot {{intro}}" + c.message;
        expected.replace(expected.find("MASTER"), 6, dir.file("m.docx"));
        try {
            assemble_documents({{dir.file("m.docx"), {}}, {dir.file("i.docx"), into("intro")}},
                               dir.file("out.docx"));
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        EXPECT_FALSE(std::ifstream(dir.file("out.docx")).good()) << "nothing is written";
    }
}

// ---------------------------------------------------------------------------------------------
// Templates and macro documents

TEST(InputKinds, ATemplateMasterAndAMacroChapterGiveAPlainDocument)
{
    const std::string vba_rel = "http://schemas.microsoft.com/office/2006/relationships/vbaProject";
    DocxBuilder master;
    master
        .main_content_type(
            "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml")
        .body(p("Template") + closing);
    DocxBuilder chapter_with_macros;
    chapter_with_macros.main_content_type("application/vnd.ms-word.document.macroEnabled.main+xml")
        .body(p("Macro chapter"))
        .part("word/vbaProject.bin", "macro bytes", "application/vnd.ms-office.vbaProject")
        .relationship("word/document.xml", "rId9", vba_rel, "vbaProject.bin");
    Lines notices;
    const std::string out = assembled(
        {{master, {}, "t.dotx"}, {chapter_with_macros, {}, "c.docm"}, {chapter(), {}}}, &notices);
    const std::string types = test::zip_entry(out, "[Content_Types].xml");
    EXPECT_NE(types.find("wordprocessingml.document.main+xml"), std::string::npos) << types;
    EXPECT_EQ(types.find("template"), std::string::npos) << types;
    EXPECT_EQ(types.find("macroEnabled"), std::string::npos) << types;
    for (const auto& name : test::zip_entry_names(out)) {
        EXPECT_EQ(name.find("vba"), std::string::npos) << name;
    }
    EXPECT_EQ(test::body_summary(out),
              (Lines{"p:Template", "p:Macro chapter", "p:Chapter", "sectPr:11906"}));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("c.docm' are left out: the output is a plain document (.docx)"),
              std::string::npos)
        << notices[0];
}

} // namespace
} // namespace quirebind
