#include "child_process.h"
#include "docx_builder.h"
#include "quoted.h"
#include "merge/merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::TempDir;

std::string p(const std::string& text)
{
    return DocxBuilder::paragraph(text);
}
std::string sect(const std::string& marker)
{
    return DocxBuilder::section_properties(marker);
}
std::string table(const std::string& text)
{
    return "<w:tbl><w:tr><w:tc>" + p(text) + "</w:tc></w:tr></w:tbl>";
}

std::vector<std::string> merge_bodies(const TempDir& dir, const std::vector<std::string>& bodies)
{
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const std::string path = dir.file("in" + std::to_string(i) + ".docx");
        DocxBuilder().body(bodies[i]).write(path);
        paths.push_back(path);
    }
    const std::string out = dir.file("out.docx");
    merge_documents(paths, out);
    return test::body_summary(test::read_file(out));
}

struct BodyCase
{
    const char* name;
    std::vector<std::string> bodies;
    std::vector<std::string> expected;
};

TEST(Merge, BodyOrder)
{
    const std::string in_paragraph_break =
        "<w:p><w:pPr>" + sect("300") + "</w:pPr><w:r><w:t>L1</w:t></w:r></w:p>";
    const BodyCase cases[] = {
        {"later content goes before the master's closing section properties",
         {p("M1") + table("MT") + sect("100"), p("L1") + table("LT") + p("L2") + sect("200")},
         {"p:M1", "tbl:MT", "p:L1", "tbl:LT", "p:L2", "sectPr:100"}},
        {"a master without section properties takes later content at the end",
         {p("M1"), p("L1") + sect("200")},
         {"p:M1", "p:L1"}},
        {"a later document with only section properties adds nothing",
         {p("M1") + sect("100"), sect("200")},
         {"p:M1", "sectPr:100"}},
        {"several documents follow in list order, each without its own closing section",
         {p("M1") + sect("100"), p("A") + sect("200"), p("B") + sect("300"), p("C")},
         {"p:M1", "p:A", "p:B", "p:C", "sectPr:100"}},
        {"section breaks inside paragraphs travel with their paragraph",
         {p("M1") + sect("100"), in_paragraph_break + p("L2") + sect("200")},
         {"p:M1", "p:L1", "p:L2", "sectPr:100"}},
        {"comments and processing instructions among body children move too",
         {p("M1") + sect("100"), "<!--note-->" + p("L1") + "<?marker here?>" + sect("200")},
         {"p:M1", "#comment:note", "p:L1", "?marker", "sectPr:100"}},
        {"an empty later body",
         {p("M1") + sect("100"), ""},
         {"p:M1", "sectPr:100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EXPECT_EQ(merge_bodies(dir, c.bodies), c.expected);
    }
}

TEST(Merge, InParagraphSectionPropertiesAreKept)
{
    TempDir dir;
    DocxBuilder().body(p("M") + sect("100")).write(dir.file("a.docx"));
    DocxBuilder()
        .body("<w:p><w:pPr>" + sect("300") + "</w:pPr></w:p>" + sect("200"))
        .write(dir.file("b.docx"));
    merge_documents({dir.file("a.docx"), dir.file("b.docx")}, dir.file("out.docx"));
    const std::string xml = test::zip_entry(test::read_file(dir.file("out.docx")), "word/document.xml");
    EXPECT_NE(xml.find("w:w=\"300\""), std::string::npos);
    EXPECT_EQ(xml.find("w:w=\"200\""), std::string::npos);
}

TEST(Merge, OtherPrefixesAndDefaultNamespace)
{
    // The same vocabulary under other prefixes: what matters is the namespace.
    const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    TempDir dir;
    DocxBuilder().body(p("M") + sect("100")).write(dir.file("a.docx"));
    DocxBuilder()
        .raw_document("<ns0:document xmlns:ns0=\"" + w + "\"><ns0:body><ns0:p><ns0:r><ns0:t>X</ns0:t>"
                      "</ns0:r></ns0:p><ns0:sectPr><ns0:pgSz ns0:w=\"200\"/></ns0:sectPr></ns0:body>"
                      "</ns0:document>")
        .write(dir.file("b.docx"));
    DocxBuilder()
        .raw_document("<document xmlns=\"" + w + "\"><body><p><r><t>Y</t></r></p><sectPr/></body></document>")
        .write(dir.file("c.docx"));
    merge_documents({dir.file("a.docx"), dir.file("b.docx"), dir.file("c.docx")}, dir.file("out.docx"));
    const std::string out = test::read_file(dir.file("out.docx"));
    EXPECT_EQ(test::body_summary(out),
              (std::vector<std::string>{"p:M", "p:X", "p:Y", "sectPr:100"}));
    const std::string xml = test::zip_entry(out, "word/document.xml");
    EXPECT_NE(xml.find("<w:p><w:r><w:t>X</w:t></w:r></w:p>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<w:p><w:r><w:t>Y</w:t></w:r></w:p>"), std::string::npos) << xml;
}

TEST(Merge, SamePathTwiceContributesTwice)
{
    TempDir dir;
    DocxBuilder().body(p("M") + sect("100")).write(dir.file("a.docx"));
    DocxBuilder().body(p("L") + sect("200")).write(dir.file("b.docx"));
    const std::string b = dir.file("b.docx");
    merge_documents({dir.file("a.docx"), b, b}, dir.file("out.docx"));
    EXPECT_EQ(test::body_summary(test::read_file(dir.file("out.docx"))),
              (std::vector<std::string>{"p:M", "p:L", "p:L", "sectPr:100"}));
}

TEST(Merge, OutputMayReplaceTheMaster)
{
    TempDir dir;
    DocxBuilder().body(p("M") + sect("100")).write(dir.file("a.docx"));
    DocxBuilder().body(p("L") + sect("200")).write(dir.file("b.docx"));
    const std::string a = dir.file("a.docx");
    merge_documents({a, dir.file("b.docx"), a}, a);
    EXPECT_EQ(test::body_summary(test::read_file(a)),
              (std::vector<std::string>{"p:M", "p:L", "p:M", "sectPr:100"}));
}

TEST(Merge, UnchangedPartsKeepTheirCompressedBytes)
{
    TempDir dir;
    const std::string styles(5000, 'x');
    DocxBuilder()
        .body(p("M") + sect("100"))
        .part("word/styles.xml", "<?xml version=\"1.0\"?><w:styles xmlns:w=\"http://schemas.openxmlformats.org/"
                                 "wordprocessingml/2006/main\"><!--" + styles + "--></w:styles>")
        .write(dir.file("a.docx"));
    DocxBuilder().body(p("L")).write(dir.file("b.docx"));
    merge_documents({dir.file("a.docx"), dir.file("b.docx")}, dir.file("out.docx"));
    const std::string in = test::read_file(dir.file("a.docx"));
    const std::string out = test::read_file(dir.file("out.docx"));
    EXPECT_EQ(test::zip_entry_names(in), test::zip_entry_names(out));
    for (const char* name : {"word/styles.xml", "_rels/.rels"}) {
        SCOPED_TRACE(name);
        int in_method = -1;
        int out_method = -2;
        EXPECT_EQ(test::zip_raw_entry(in, name, &in_method), test::zip_raw_entry(out, name, &out_method));
        EXPECT_EQ(in_method, out_method);
    }
}

TEST(Merge, TemplatesAndMacroDocumentsBecomePlainDocuments)
{
    const std::string vba_rel = "http://schemas.microsoft.com/office/2006/relationships/vbaProject";
    const struct
    {
        const char* type;
        bool macros;
    } kinds[] = {
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml", false},
        {"application/vnd.ms-word.document.macroEnabled.main+xml", true},
        {"application/vnd.ms-word.template.macroEnabledTemplate.main+xml", true},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.type);
        TempDir dir;
        DocxBuilder master;
        master.main_content_type(kind.type).body(p("M") + sect("100"));
        if (kind.macros) {
            master.part("word/vbaProject.bin", "macro bytes", "application/vnd.ms-office.vbaProject")
                .part("word/vbaData.xml", "<wne:vbaSuppData xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\"/>",
                      "application/vnd.ms-word.vbaData+xml")
                .relationship("word/document.xml", "rId9", vba_rel, "vbaProject.bin")
                .relationship("word/vbaProject.bin", "rId1",
                              "http://schemas.microsoft.com/office/2006/relationships/wordVbaData",
                              "vbaData.xml");
        }
        master.write(dir.file("a.docm"));
        DocxBuilder().body(p("L")).write(dir.file("b.docx"));
        merge_documents({dir.file("a.docm"), dir.file("b.docx")}, dir.file("out.docx"));
        const std::string out = test::read_file(dir.file("out.docx"));
        const std::string types = test::zip_entry(out, "[Content_Types].xml");
        EXPECT_NE(types.find("wordprocessingml.document.main+xml"), std::string::npos) << types;
        EXPECT_EQ(types.find("macroEnabled"), std::string::npos) << types;
        EXPECT_EQ(types.find("vba"), std::string::npos) << types;
        for (const auto& name : test::zip_entry_names(out)) {
            EXPECT_EQ(name.find("vba"), std::string::npos) << name;
        }
        if (kind.macros) {
            EXPECT_EQ(test::zip_entry(out, "word/_rels/document.xml.rels").find("vbaProject"),
                      std::string::npos);
        }
        EXPECT_EQ(test::body_summary(out), (std::vector<std::string>{"p:M", "p:L", "sectPr:100"}));
    }
}

struct FailureCase
{
    const char* name;
    // Writes the failing input into the folder and returns its path.
    std::function<std::string(const TempDir&)> make;
    std::string message; // with {} standing for the failing path
};

TEST(Merge, FailuresNameTheFileAndWriteNothing)
{
    const FailureCase cases[] = {
        {"missing file", [](const TempDir& d) { return d.file("missing.docx"); },
         "cannot open '{}': the file does not exist"},
        {"a folder", [](const TempDir& d) {
             std::filesystem::create_directory(d.file("folder.docx"));
             return d.file("folder.docx");
         },
         "cannot open '{}': it is a folder, not a file"},
        {"not a ZIP", [](const TempDir& d) {
             test::write_file(d.file("text.docx"), "just some text");
             return d.file("text.docx");
         },
         "cannot open '{}': it is not a Word document (not a ZIP package)"},
        {"a ZIP without a main document", [](const TempDir& d) {
             DocxBuilder()
                 .relationship("", "rId1", "http://example.com/other", "word/document.xml")
                 .write(d.file("nomain.docx"));
             return d.file("nomain.docx");
         },
         "cannot open '{}': it is a ZIP archive, but it holds no main document"},
        {"malformed XML", [](const TempDir& d) {
             DocxBuilder()
                 .raw_document("<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                               "wordprocessingml/2006/main\"><w:body></w:document>")
                 .write(d.file("bad.docx"));
             return d.file("bad.docx");
         },
         "cannot read '{}': part 'word/document.xml' is not well-formed XML (line 1: "
         "Opening and ending tag mismatch: body line 1 and document)"},
        {"no body", [](const TempDir& d) {
             DocxBuilder()
                 .raw_document("<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                               "wordprocessingml/2006/main\"/>")
                 .write(d.file("nobody.docx"));
             return d.file("nobody.docx");
         },
         "cannot read '{}': its main document has no body (w:body)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DocxBuilder().body(p("M") + sect("100")).write(dir.file("master.docx"));
        DocxBuilder().body(p("L")).write(dir.file("later.docx"));
        const std::string bad = c.make(dir);
        const std::string out = dir.file("out.docx");
        std::string expected = c.message;
        expected.replace(expected.find("{}"), 2, bad);
        try {
            merge_documents({dir.file("master.docx"), dir.file("later.docx"), bad}, out);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        EXPECT_FALSE(std::filesystem::exists(out));
        // Nothing else was left in the folder either (no temporary file).
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) {
            ++entries;
        }
        EXPECT_EQ(entries, std::filesystem::exists(bad) ? 3u : 2u);
    }
}

TEST(Merge, FailureOnTheThirdOfFiveLeavesTheTargetAsItWas)
{
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        const std::string path = dir.file("in" + std::to_string(i) + ".docx");
        if (i == 2) {
            test::write_file(path, "PK\x03\x04 truncated");
        } else {
            DocxBuilder().body(p("D" + std::to_string(i))).write(path);
        }
        paths.push_back(path);
    }
    const std::string out = dir.file("out.docx");
    test::write_file(out, "the user's earlier file");
    EXPECT_THROW(merge_documents(paths, out), Error);
    EXPECT_EQ(test::read_file(out), "the user's earlier file");
}

TEST(Merge, UnwritableOutput)
{
    TempDir dir;
    DocxBuilder().body(p("M")).write(dir.file("a.docx"));
    DocxBuilder().body(p("L")).write(dir.file("b.docx"));
    const std::string out = dir.file("no such folder/out.docx");
    try {
        merge_documents({dir.file("a.docx"), dir.file("b.docx")}, out);
        ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot write '" + out + "': the folder '" + dir.file("no such folder") +
                      "' does not exist");
    }
}

TEST(Merge, KeepsPermissionsOfAReplacedFile)
{
    TempDir dir;
    DocxBuilder().body(p("M")).write(dir.file("a.docx"));
    DocxBuilder().body(p("L")).write(dir.file("b.docx"));
    const std::string out = dir.file("out.docx");
    test::write_file(out, "old");
    ::chmod(out.c_str(), 0640);
    merge_documents({dir.file("a.docx"), dir.file("b.docx")}, out);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Merge, RealDocumentsFromTheCorpus)
{
    const std::string shared = test::shared_dir();
    if (shared.empty()) {
        GTEST_SKIP() << "the shared corpus is not beside the repository";
    }
    const std::string corpus = shared + "/corpus/";
    const std::vector<std::string> names = {"pandoc__tables.docx", "pandoc__lists.docx",
                                            "python-docx__having-images.docx",
                                            "pandoc__alternate_document_path.docx"};
    std::vector<std::string> paths;
    std::size_t expected_blocks = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        paths.push_back(corpus + names[i]);
        auto summary = test::body_summary(test::read_file(paths.back()));
        for (const auto& line : summary) {
            if (line.rfind("sectPr:", 0) != 0 || i == 0) {
                ++expected_blocks;
            }
        }
    }
    TempDir dir;
    merge_documents(paths, dir.file("out.docx"));
    const auto out = test::body_summary(test::read_file(dir.file("out.docx")));
    EXPECT_EQ(out.size(), expected_blocks);
    EXPECT_EQ(out.back().rfind("sectPr:", 0), 0u);
}

} // namespace
} // namespace quirebind

namespace quirebind {
namespace {

TEST(Merge, ElementLimitsBoundTheMemoryATreeTakes)
{
    // Small limits stand for the real ones: an XML part takes ten to forty times its size as a
    // tree, so what a part may hold is counted in elements, not bytes.
    std::string many_styles;
    for (int i = 0; i < 12; ++i) {
        many_styles += "<w:style/>";
    }
    const std::string styles = "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
                               many_styles + "</w:styles>";
    std::string runs;
    for (int i = 0; i < 6; ++i) {
        runs += "<w:r><w:t>" + std::to_string(i) + "</w:t></w:r>";
    }
    const std::string big_block = "<w:p>" + runs + "</w:p>";
    const struct
    {
        const char* name;
        DocxBuilder later;
        std::string message;
    } cases[] = {
        {"a part read whole",
         DocxBuilder().body(p("L")).part("word/styles.xml", styles,
                                         "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml")
             .relationship("word/document.xml", "rIdS",
                           "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles", "styles.xml"),
         "cannot read '{}': part 'word/styles.xml' holds more than 10 elements, more than any real document holds"},
        {"a block of the body",
         DocxBuilder().body(big_block),
         "cannot read '{}': part 'word/document.xml' has a block that holds more than 10 elements, more than "
         "any real document holds"},
        {"many small blocks (each is counted on its own)",
         DocxBuilder().body(p("1") + p("2") + p("3") + p("4") + p("5")),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DocxBuilder().body(p("M")).write(dir.file("a.docx"));
        c.later.write(dir.file("b.docx"));
        MergeSettings settings;
        settings.limits.max_tree_elements = 10;
        settings.limits.max_block_elements = 10;
        if (c.message.empty()) {
            merge_documents({dir.file("a.docx"), dir.file("b.docx")}, dir.file("out.docx"), settings);
            EXPECT_EQ(test::body_summary(test::read_file(dir.file("out.docx"))).size(), 6u);
            continue;
        }
        std::string expected = c.message;
        expected.replace(expected.find("{}"), 2, dir.file("b.docx"));
        try {
            merge_documents({dir.file("a.docx"), dir.file("b.docx")}, dir.file("out.docx"), settings);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.docx")));
    }
}

TEST(Merge, AReadOnlyTargetIsLeftAlone)
{
    test::PermissionsBind permissions; // even as root
    if (!permissions.binding()) {
        GTEST_SKIP() << "file permissions do not bind here";
    }
    TempDir dir;
    DocxBuilder().body(p("M")).write(dir.file("a.docx"));
    DocxBuilder().body(p("L")).write(dir.file("b.docx"));
    const std::string out = dir.file("out.docx");
    test::write_file(out, "kept");
    ::chmod(out.c_str(), 0444);
    try {
        merge_documents({dir.file("a.docx"), dir.file("b.docx")}, out);
        ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write '" + out + "': the file is read-only");
    }
    EXPECT_EQ(test::read_file(out), "kept");
}

} // namespace
} // namespace quirebind
