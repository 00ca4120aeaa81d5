/*
 * Runs folder_documents on real files: each test gets a new temporary folder, fills it, and
 * compares the returned paths or the message of the thrown Error. Names alone decide what is kept:
 * the ending .docx in lower case counts, a leading ~$ rules a name out, and subfolders are not
 * searched.
 */
#include "filelist/folder_scan.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "quoted.h"

namespace quirebind {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed again at the end of the test.
class FolderScan : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "quirebind-scan-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so pattern has to be writable and
        // holds the real path only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    void touch(const std::string& name) const { std::ofstream(dir / name) << "x"; }

    fs::path dir;
};

TEST_F(FolderScan, KeepsDocumentNamesOfEveryKindInNaturalOrder)
{
    for (const char* name : {"b10.docx", "b9.docx", "REPORT.DOCX", "a.Docx", "~$report.docx",
                             "._report.docx", "notes.txt", "x.docx.bak", "x~$.docx", "~$"}) {
        touch(name);
    }
    // A folder with a document's name, like the dangling link below, is still listed.
    fs::create_directory(dir / "old.docx");
    fs::create_directory(dir / "sub");
    // Needs sub to exist already: touch does not check its stream, so a failed write would go
    // unnoticed.
    touch("sub/inner.docx");
    fs::create_symlink(dir / "missing", dir / "gone.docx");

    const std::string folder = dir.string();
    struct
    {
        const char* name;
        std::string folder;
    } cases[] = {{"joined with a separator", folder}, {"ending in a separator", folder + "/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // REPORT.DOCX and a.Docx are absent because case matters in the ending; x~$.docx stays
        // because its ~$ is not at the start. b9 precedes b10 as 9 < 10.
        const std::vector<std::string> expected = {folder + "/._report.docx", folder + "/b9.docx",
                                                   folder + "/b10.docx",      folder + "/gone.docx",
                                                   folder + "/old.docx",      folder + "/x~$.docx"};
        EXPECT_EQ(folder_documents(c.folder), expected);
    }
}

TEST_F(FolderScan, FolderWithoutDocumentsGivesNothing)
{
    EXPECT_TRUE(folder_documents(dir.string()).empty());
    touch("readme.txt");
    EXPECT_TRUE(folder_documents(dir.string()).empty());
}

TEST_F(FolderScan, UnreadableFolderNamesFolderAndCause)
{
    touch("plain.docx");
    struct
    {
        std::string folder;
        std::string message;
    } cases[] = {
        {(dir / "missing").string(),
         "cannot read folder '" + (dir / "missing").string() + "': no such file or directory"},
        {(dir / "plain.docx").string(),
         "cannot read folder '" + (dir / "plain.docx").string() + "': not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        try {
            folder_documents(c.folder);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

} // namespace
} // namespace quirebind
