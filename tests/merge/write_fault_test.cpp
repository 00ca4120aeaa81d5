// Faults while writing the output: a missing or read-only folder, a full disk, a file-size
// limit, a kill in the middle of the write. In every case there is no partial file at the
// target, a file already there is unchanged, and no temporary file is left after an ordinary
// failure; an input that is also the output survives any failure.
#include "child_process.h"
#include "docx_builder.h"
#include "error.h"
#include "merge/merge.h"
#include "zip_forge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::TempDir;
namespace fs = std::filesystem;

const std::string rel_base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const std::string earlier_output = "the user's earlier file";

// Bytes that do not compress, from a fixed seed.
std::string noise(std::size_t size)
{
    std::string data(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(data.data() + i, &x, 8);
    }
    return data;
}

// A master whose picture (stored, `picture_size` bytes of noise) makes the output that large.
std::string master_with_picture(std::size_t picture_size)
{
    const std::string zip =
        DocxBuilder()
            .body(DocxBuilder::paragraph("master") + DocxBuilder::section_properties("100"))
            .part("word/media/image1.png", "placeholder")
            .relationship("word/document.xml", "rId5", rel_base + "image", "media/image1.png")
            .bytes();
    auto entries = test::entries_of(zip);
    test::ForgedEntry& picture = test::entry_named(entries, "word/media/image1.png");
    picture.data = noise(picture_size);
    picture.method = 0;
    return test::forge_zip(entries);
}

// Two documents and a folder for the output.
struct Scene
{
    TempDir dir;
    std::string master = dir.file("master.docx");
    std::string later = dir.file("later.docx");
    std::string folder = dir.file("out");
    std::string out = dir.file("out/merged.docx");

    explicit Scene(std::size_t picture_size = 0)
    {
        if (picture_size > 0) {
            test::write_file(master, master_with_picture(picture_size));
        } else {
            DocxBuilder().body(DocxBuilder::paragraph("master") + DocxBuilder::section_properties("100")).write(master);
        }
        DocxBuilder().body(DocxBuilder::paragraph("later")).write(later);
        fs::create_directory(folder);
    }

    // The names in the output folder.
    std::vector<std::string> output_folder() const
    {
        std::vector<std::string> lines;
        for (const auto& name : test::folder_names(folder)) {
            lines.push_back(name);
        }
        return lines;
    }
};

// Runs the merge; returns its message, or "" when it succeeded.
std::string merge_message(const std::vector<std::string>& paths, const std::string& out)
{
    try {
        merge_documents(paths, out);
        return "";
    } catch (const Error& e) {
        return e.what();
    }
}

// ---------------------------------------------------------------------------------------------

TEST(WriteFaults, MissingFolder)
{
    Scene s;
    const std::string out = s.dir.file("missing/deeper/merged.docx");
    const auto before = test::folder_names(s.dir.path());
    EXPECT_EQ(merge_message({s.master, s.later}, out),
              "cannot write '" + out + "': the folder '" + s.dir.file("missing/deeper") + "' does not exist");
    EXPECT_EQ(test::folder_names(s.dir.path()), before);
}

TEST(WriteFaults, ATargetThatIsAFolder)
{
    Scene s;
    fs::create_directory(s.out);
    test::write_file(s.out + "/inside.txt", earlier_output);
    EXPECT_EQ(merge_message({s.master, s.later}, s.out),
              "cannot write '" + s.out + "': a folder of that name is in the way");
    EXPECT_EQ(s.output_folder(), std::vector<std::string>{"merged.docx"});
    EXPECT_EQ(test::folder_names(s.out), std::vector<std::string>{"inside.txt"});
}

TEST(WriteFaults, ReadOnlyFolder)
{
    for (bool target_exists : {false, true}) {
        SCOPED_TRACE(target_exists ? "over an earlier file" : "to a new file");
        Scene s;
        if (target_exists) {
            test::write_file(s.out, earlier_output);
        }
        fs::permissions(s.folder, fs::perms(0555));
        test::PermissionsBind bind;
        const std::string probe = s.folder + "/probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
            GTEST_SKIP() << "folder permissions do not bind here";
        }
        const auto before = s.output_folder();
        EXPECT_EQ(merge_message({s.master, s.later}, s.out), "cannot write '" + s.out + "': permission denied");
        EXPECT_EQ(s.output_folder(), before);
        if (target_exists) {
            EXPECT_TRUE(test::read_file(s.out) == earlier_output) << "the earlier file changed";
        }
    }
}

// A file-size limit below the output's size: each write past it fails with EFBIG.
TEST(WriteFaults, FileSizeLimit)
{
    const rlim_t limit = 256;
    for (bool target_exists : {false, true}) {
        SCOPED_TRACE(target_exists ? "over an earlier file" : "to a new file");
        Scene s;
        if (target_exists) {
            test::write_file(s.out, earlier_output);
        }
        const auto before = s.output_folder();
        const std::string expected = "cannot write '" + s.out + "': the file is too large for this disk";

        // The library, in a child that ignores the signal as the programs do.
        const test::ChildResult library = test::run_forked([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit cap{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) {
                return std::string("setrlimit failed");
            }
            return merge_message({s.master, s.later}, s.out);
        });
        EXPECT_EQ(library.exit_code, 0);
        EXPECT_EQ(library.report, expected);
        EXPECT_EQ(s.output_folder(), before);

        // The command-line program, which ignores the signal itself.
        const test::ChildResult program =
            test::run_program(QUIREBIND_MERGE_PROGRAM, {"-o", s.out, s.master, s.later}, [limit] {
                const rlimit cap{limit, limit};
                ::setrlimit(RLIMIT_FSIZE, &cap);
            });
        EXPECT_EQ(program.exit_code, 1);
        EXPECT_EQ(program.err, "Something went wrong: " + expected + "\n");
        EXPECT_EQ(s.output_folder(), before);
        if (target_exists) {
            EXPECT_TRUE(test::read_file(s.out) == earlier_output) << "the earlier file changed";
        }
        // Without the limit the same merge succeeds: the limit was the cause.
        EXPECT_EQ(merge_message({s.master, s.later}, s.out), "");
        EXPECT_GT(fs::file_size(s.out), limit);
    }
}

// A disk that fills up: a small file system of the test's own (root only: it needs a mount
// namespace). The output's folder is on it; the inputs are not.
TEST(WriteFaults, FullDisk)
{
    if (!test::can_mount_private_tmpfs()) {
        GTEST_SKIP() << "cannot mount a file system of the test's own here";
    }
    Scene s(512 * 1024); // an output of over 512 KiB
    const test::ChildResult r = test::run_forked([&] {
        const std::string failed = test::mount_private_tmpfs(s.folder, 256 * 1024);
        if (!failed.empty()) {
            return "mount failed: " + failed;
        }
        test::write_file(s.out, earlier_output);
        std::string report = merge_message({s.master, s.later}, s.out) + "\n";
        for (const auto& name : test::folder_names(s.folder)) {
            report += name + "\n";
        }
        report += test::read_file(s.out);
        return report;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.report, "cannot write '" + s.out + "': the disk is full\nmerged.docx\n" + earlier_output);
}

// Killed while it writes: the target keeps its old content; only the temporary file may remain.
TEST(WriteFaults, KilledWhileWriting)
{
    Scene s(64u << 20); // 64 MiB to write
    test::write_file(s.out, earlier_output);
    const std::string temp_prefix = ".quirebind-";

    const pid_t pid = test::start_program(QUIREBIND_MERGE_PROGRAM, {"-o", s.out, s.master, s.later});
    ASSERT_GT(pid, 0);

    // Watch the folder for the temporary file (60 s at most), then for its first bytes.
    std::string temp;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (temp.empty() && std::chrono::steady_clock::now() < give_up) {
        for (const auto& name : s.output_folder()) {
            if (name.rfind(temp_prefix, 0) == 0) {
                temp = s.folder + "/" + name;
            }
        }
        int status = 0;
        if (temp.empty() && ::waitpid(pid, &status, WNOHANG) == pid) {
            FAIL() << "the program ended before its temporary file was seen";
        }
    }
    if (temp.empty()) {
        ::kill(pid, SIGKILL);
        test::wait_for(pid);
        FAIL() << "no temporary file appeared";
    }
    bool writing = false;
    for (;;) {
        struct stat st {};
        if (::stat(temp.c_str(), &st) != 0) {
            break; // renamed already: too late
        }
        if (st.st_size > 0) {
            writing = true;
            break;
        }
    }
    ::kill(pid, SIGKILL);
    const test::ChildResult r = test::wait_for(pid);
    ASSERT_TRUE(writing) << "the write ended before it could be interrupted";
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_TRUE(test::read_file(s.out) == earlier_output) << "the earlier file changed";
    for (const auto& name : s.output_folder()) {
        EXPECT_TRUE(name == "merged.docx" || name.rfind(temp_prefix, 0) == 0) << name;
    }
}

// The output is one of the inputs: whatever fails, that input is as it was.
TEST(WriteFaults, AnInputThatIsTheOutputSurvivesAFailure)
{
    const struct
    {
        const char* name;
        bool over_master;
        bool bad_later; // else a file-size limit
    } cases[] = {
        {"over the master, a later input is damaged", true, true},
        {"over a later input, another later input is damaged", false, true},
        {"over the master, a file-size limit", true, false},
        {"over a later input, a file-size limit", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        const std::string bad = s.dir.file("bad.docx");
        test::write_file(bad, "PK\x03\x04 cut short");
        const std::vector<std::string> paths =
            c.bad_later ? std::vector<std::string>{s.master, s.later, bad} : std::vector<std::string>{s.master, s.later};
        const std::string& target = c.over_master ? s.master : s.later;
        const std::string original = test::read_file(target);
        const auto before = test::folder_names(s.dir.path());
        std::string message;
        if (c.bad_later) {
            message = merge_message(paths, target);
            EXPECT_EQ(message, "cannot open '" + bad + "': the ZIP archive is damaged or truncated");
        } else {
            const test::ChildResult r = test::run_forked([&] {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit cap{512, 512};
                ::setrlimit(RLIMIT_FSIZE, &cap);
                return merge_message(paths, target);
            });
            EXPECT_EQ(r.report, "cannot write '" + target + "': the file is too large for this disk");
        }
        EXPECT_TRUE(test::read_file(target) == original) << "the input changed";
        EXPECT_EQ(test::folder_names(s.dir.path()), before);
    }
}

} // namespace
} // namespace quirebind
