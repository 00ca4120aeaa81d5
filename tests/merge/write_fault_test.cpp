// Faults while writing the output: a missing or read-only folder, a full disk, a file-size
// limit, a kill or a signal in the middle of the write, a target that is no regular file, memory
// running out. In every case there is no partial file at the
// target, a file already there is unchanged, and no temporary file is left after an ordinary
// failure; an input that is also the output survives any failure.
#include "child_process.h"
#include "docx_builder.h"
#include "quoted.h"
#include "folder_flag.h"
#include "merge/merge.h"
#include "merge/package/atomic_file.h"
#include "zip_forge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <latch>
#include <memory>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/sysmacros.h>
#endif
#include <sys/wait.h>
#include <thread>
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
        EXPECT_EQ(program.err, "quirebind-merge: " + expected + "\n");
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

// A target that is there and is not a regular file (or a link to one) is refused and left as it
// was: as root, replacing a device node would replace the system's.
TEST(WriteFaults, ATargetThatIsNotARegularFileIsLeftAsItWas)
{
    const struct
    {
        const char* name;
        // Makes the node at `path` (in a folder that also holds "pipe"); false when it cannot.
        std::function<bool(const std::string& path, const std::string& folder)> make;
        std::string reason; // "{folder}" stands for the output folder
    } cases[] = {
        {"a named pipe",
         [](const std::string& path, const std::string&) {
             return ::mkfifo(path.c_str(), 0644) == 0;
         },
         "it is a named pipe, not a regular file"},
        {"a character device",
         [](const std::string& path, const std::string&) {
             return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; // as /dev/null
         },
         "it is a device, not a regular file"},
        {"a socket",
         [](const std::string& path, const std::string&) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             if (fd < 0 || path.size() >= sizeof address.sun_path) {
                 return false;
             }
             std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
             const bool bound =
                 ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);
             return bound;
         },
         "it is a socket, not a regular file"},
        {"a symbolic link to a named pipe",
         [](const std::string& path, const std::string& folder) {
             return ::mkfifo((folder + "/pipe").c_str(), 0644) == 0 &&
                    ::symlink("pipe", path.c_str()) == 0;
         },
         "it links to '{folder}/pipe', a named pipe, not a regular file"},
        {"a symbolic link to a device",
         [](const std::string& path, const std::string& folder) {
             return ::mknod((folder + "/pipe").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                    ::symlink((folder + "/pipe").c_str(), path.c_str()) == 0;
         },
         "it links to '{folder}/pipe', a device, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        if (!c.make(s.out, s.folder)) {
            std::cerr << "skipped: cannot make " << c.name << " here\n";
            continue;
        }
        struct stat before = {};
        ASSERT_EQ(::lstat(s.out.c_str(), &before), 0);
        const auto names = s.output_folder();
        std::string reason = c.reason;
        if (const auto at = reason.find("{folder}"); at != std::string::npos) {
            reason.replace(at, 8, s.folder);
        }
        const std::string expected = "cannot write '" + s.out + "': " + reason;
        EXPECT_EQ(merge_message({s.master, s.later}, s.out), expected);
        const test::ChildResult program =
            test::run_program(QUIREBIND_MERGE_PROGRAM, {"-o", s.out, s.master, s.later});
        EXPECT_EQ(program.exit_code, 1);
        EXPECT_EQ(program.err, "quirebind-merge: " + expected + "\n");
        struct stat after = {};
        ASSERT_EQ(::lstat(s.out.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << "the node was replaced";
        EXPECT_EQ(after.st_ino, before.st_ino) << "the node was replaced";
        EXPECT_EQ(s.output_folder(), names);
    }
}

// A symbolic link as the target: the file it names is replaced (or made), the link stays a link,
// as editors do. The temporary file goes beside the file written, so the rename stays on one disk.
TEST(WriteFaults, ASymbolicLinkIsFollowedToTheFileItNames)
{
    const struct
    {
        const char* name;
        const char* link; // what the link at the target holds ("{dir}" the test folder)
        const char* file; // the file that gets the output, under the test folder
        bool file_exists;
        const char* second_link = nullptr; // a link in between: at "{dir}/hop", holding this
    } cases[] = {
        {"a relative link to a file beside it", "real.docx", "out/real.docx", true},
        {"an absolute link to a file in another folder", "{dir}/elsewhere/real.docx",
         "elsewhere/real.docx", true},
        {"a link to a link to a file", "{dir}/hop", "elsewhere/real.docx", true,
         "elsewhere/real.docx"},
        {"a link to a file not yet there", "../elsewhere/new.docx", "elsewhere/new.docx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        fs::create_directory(s.dir.file("elsewhere"));
        auto expand = [&](std::string text) {
            if (const auto at = text.find("{dir}"); at != std::string::npos) {
                text.replace(at, 5, s.dir.path());
            }
            return text;
        };
        const std::string file = s.dir.file(c.file);
        if (c.file_exists) {
            test::write_file(file, earlier_output);
        }
        if (c.second_link != nullptr) {
            ASSERT_EQ(::symlink(c.second_link, s.dir.file("hop").c_str()), 0);
        }
        const std::string link_text = expand(c.link);
        ASSERT_EQ(::symlink(link_text.c_str(), s.out.c_str()), 0);

        EXPECT_EQ(merge_message({s.master, s.later}, s.out), "");
        EXPECT_TRUE(fs::is_symlink(s.out)) << "the link was replaced";
        EXPECT_EQ(fs::read_symlink(s.out).string(), link_text);
        EXPECT_EQ(test::body_summary(test::read_file(file)),
                  (std::vector<std::string>{"p:master", "p:later", "sectPr:100"}));
        for (const auto& folder : {s.folder, s.dir.file("elsewhere")}) {
            for (const auto& name : test::folder_names(folder)) {
                EXPECT_EQ(name.find("quirebind"), std::string::npos) << "left behind: " << name;
            }
        }
    }
}

// The temporary file's name does not grow with the target's: a name of up to 255 bytes is valid.
TEST(WriteFaults, ATargetNameOfUpTo255Bytes)
{
    for (std::size_t length : {238u, 255u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        Scene s;
        const std::string name = std::string(length - 5, 'n') + ".docx";
        const std::string out = s.folder + "/" + name;
        EXPECT_EQ(merge_message({s.master, s.later}, out), "");
        EXPECT_EQ(s.output_folder(), std::vector<std::string>{name});
        EXPECT_EQ(test::body_summary(test::read_file(out)),
                  (std::vector<std::string>{"p:master", "p:later", "sectPr:100"}));
    }
}

// Ctrl-C, Ctrl-\, kill, a closed terminal or pipe, a timer, a CPU limit while the output is
// written: the temporary file goes, the target keeps its old content, and the program ends by
// that signal (its parent can tell).
TEST(WriteFaults, ASignalWhileWritingRemovesTheTemporaryFile)
{
    // QUIT, XCPU and the like dump core by default: none is wanted here.
    struct rlimit core = {};
    ::getrlimit(RLIMIT_CORE, &core);
    const struct rlimit no_core = {0, core.rlim_max};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct RestoreCore
    {
        struct rlimit limit;
        ~RestoreCore() { ::setrlimit(RLIMIT_CORE, &limit); }
    } restore{core};
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
                              SIGPIPE, SIGXCPU, SIGVTALRM}) {
        SCOPED_TRACE(strsignal(signal_number));
        // The library, as the window uses it: a signal arrives with a file half written.
        {
            Scene s;
            test::write_file(s.out, earlier_output);
            const test::ChildResult r = test::run_forked([&] {
                std::signal(signal_number, SIG_DFL);
                AtomicFile file(s.out);
                const std::string block(1 << 20, 'b');
                file.write(block.data(), block.size());
                ::kill(::getpid(), signal_number);
                return std::string("the signal did not end the process");
            });
            EXPECT_EQ(r.signal, signal_number) << r.report;
            EXPECT_EQ(s.output_folder(), std::vector<std::string>{"merged.docx"});
            EXPECT_TRUE(test::read_file(s.out) == earlier_output) << "the earlier file changed";
        }
        // The command, signalled from outside in the middle of a 64 MiB write.
        {
            Scene s(64u << 20);
            test::write_file(s.out, earlier_output);
            // The program starts with the signal's default action, whatever this process has.
            struct sigaction previous = {};
            struct sigaction fallback = {};
            fallback.sa_handler = SIG_DFL;
            struct stat earlier = {};
            ASSERT_EQ(::stat(s.out.c_str(), &earlier), 0);
            // The write to the target is short; on a busy machine this process may not look
            // while it lasts, and the merge then ends first: tried again, three times at most.
            bool writing = false;
            test::ChildResult r;
            for (int attempt = 0; attempt < 3 && !writing; ++attempt) {
                ::sigaction(signal_number, &fallback, &previous);
                const pid_t pid = test::start_program(QUIREBIND_MERGE_PROGRAM,
                                                      {"-o", s.out, s.master, s.later});
                ::sigaction(signal_number, &previous, nullptr);
                ASSERT_GT(pid, 0);
                bool replaced = false;
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!writing && !replaced && std::chrono::steady_clock::now() < give_up) {
                    for (const auto& name : s.output_folder()) {
                        struct stat st = {};
                        if (name.rfind(".quirebind-", 0) == 0 &&
                            ::stat((s.folder + "/" + name).c_str(), &st) == 0 && st.st_size > 0) {
                            writing = true;
                        }
                    }
                    struct stat now = {};
                    replaced = !writing && ::stat(s.out.c_str(), &now) == 0 &&
                               now.st_ino != earlier.st_ino;
                }
                ::kill(pid, writing ? signal_number : SIGKILL);
                r = test::wait_for(pid);
                if (replaced) {
                    test::write_file(s.out, earlier_output);
                    ASSERT_EQ(::stat(s.out.c_str(), &earlier), 0);
                }
            }
            ASSERT_TRUE(writing) << "no temporary file was seen being written";
            EXPECT_EQ(r.signal, signal_number);
            EXPECT_EQ(s.output_folder(), std::vector<std::string>{"merged.docx"});
            EXPECT_TRUE(test::read_file(s.out) == earlier_output) << "the earlier file changed";
        }
    }
}

// A folder where files can be added but not renamed or removed (chattr +a): the merge fails, and
// as its temporary file cannot be removed, the message names it.
TEST(WriteFaults, AnAppendOnlyFolderNamesTheFileItLeaves)
{
#ifndef __linux__
    GTEST_SKIP() << "append-only folders are made with a Linux call";
#else
    Scene s;
    test::FolderFlag append_only(s.folder, FS_APPEND_FL);
    if (!append_only.set()) {
        GTEST_SKIP() << "cannot make an append-only folder here";
    }
    const std::string message = merge_message({s.master, s.later}, s.out);
    const auto names = s.output_folder();
    append_only.clear();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(".quirebind-", 0), 0u) << names[0];
    EXPECT_EQ(message, "cannot write '" + s.out + "': permission denied; the unfinished file '" +
                           s.folder + "/" + names[0] +
                           "' could not be removed (Operation not permitted)");
#endif
}

// Under AddressSanitizer, which cannot run under an address-space limit, and whose leak check
// needs a thread of its own at exit, some of these tests skip.
#if defined(__SANITIZE_ADDRESS__)
#define QUIREBIND_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUIREBIND_TEST_ASAN 1
#endif
#endif

// No thread can be started (a process limit): the merge compresses on its own thread and still
// succeeds. Run as an ordinary user, as the limit does not bind root.
TEST(WriteFaults, NoThreadToSpareStillMerges)
{
#ifdef QUIREBIND_TEST_ASAN
    GTEST_SKIP() << "the leak check cannot start its thread under the limit";
#endif
    Scene s;
    fs::permissions(s.dir.path(), fs::perms::all);
    fs::permissions(s.folder, fs::perms::all);
    const bool root = ::geteuid() == 0;
    const test::ChildResult r =
        test::run_program(QUIREBIND_MERGE_PROGRAM, {"-o", s.out, s.master, s.later}, [root] {
            const rlimit one{1, 1};
            if (::setrlimit(RLIMIT_NPROC, &one) != 0 ||
                (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))) {
                ::_exit(99);
            }
        });
    if (r.exit_code == 99) {
        GTEST_SKIP() << "cannot set a process limit that binds here";
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::body_summary(test::read_file(s.out)),
              (std::vector<std::string>{"p:master", "p:later", "sectPr:100"}));
}

// Memory runs out (an address-space limit, as `ulimit -v` sets): the merge either completes or
// ends with its message naming the document it was reading, with nothing written; never a
// signal, never an output with content missing. A later document with a 40,000-row table needs
// about 190 MB.
TEST(WriteFaults, RunningOutOfMemory)
{
#ifdef QUIREBIND_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
#ifndef __linux__
    GTEST_SKIP() << "the address-space limit binds on Linux only";
#endif
    Scene s;
    const std::string table_doc = s.dir.file("table.docx");
    std::string rows;
    std::string cells_text;
    for (int row = 0; row < 40000; ++row) {
        rows += "<w:tr>";
        for (int cell = 0; cell < 6; ++cell) {
            const std::string text = "c" + std::to_string(cell);
            rows += "<w:tc><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:tc>";
            cells_text += text;
        }
        rows += "</w:tr>";
    }
    DocxBuilder()
        .body(DocxBuilder::paragraph("before") + "<w:tbl><w:tblPr/><w:tblGrid/>" + rows +
              "</w:tbl>" + DocxBuilder::paragraph("last paragraph"))
        .write(table_doc);
    const std::vector<std::string> complete = {"p:master", "p:before", "tbl:" + cells_text,
                                               "p:last paragraph", "sectPr:100"};
    // It runs out while reading the table, or, past that, while writing the output.
    const std::string message_reading =
        "there is not enough memory to merge these documents (it ran out while reading '" +
        table_doc + "')";
    const std::string message_writing =
        "there is not enough memory to merge these documents (it ran out while writing '" + s.out +
        "')";
    auto is_memory_message = [&](const std::string& text) {
        return text == message_reading || text == message_writing;
    };

    // The library, in a child whose address space may grow by `room` past what it holds now.
    const struct
    {
        std::size_t room_mb;
        bool must_fail;
    } library_cases[] = {{8, true}, {24, true}, {64, false}, {128, false}, {192, false}};
    for (const auto& c : library_cases) {
        SCOPED_TRACE("the library with " + std::to_string(c.room_mb) + " MB to spare");
        const test::ChildResult r = test::run_forked([&] {
            if (const std::string failed = test::limit_address_space(c.room_mb);
                !failed.empty()) {
                return failed;
            }
            return merge_message({s.master, table_doc}, s.out);
        });
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 0);
        if (c.must_fail || !r.report.empty()) {
            EXPECT_TRUE(is_memory_message(r.report)) << r.report;
            EXPECT_TRUE(s.output_folder().empty()) << "something was written";
        } else {
            EXPECT_TRUE(test::body_summary(test::read_file(s.out)) == complete)
                << "content is missing";
            fs::remove(s.out);
        }
    }

    // The command under `ulimit -v` as the report had it.
    for (rlim_t limit_mb : {60, 200, 300}) {
        SCOPED_TRACE("the command under ulimit -v " + std::to_string(limit_mb) + "M");
        const test::ChildResult r = test::run_program(
            QUIREBIND_MERGE_PROGRAM, {"-o", s.out, s.master, table_doc}, [limit_mb] {
                const rlimit limit{limit_mb << 20, limit_mb << 20};
                ::setrlimit(RLIMIT_AS, &limit);
            });
        EXPECT_EQ(r.signal, 0);
        if (r.exit_code == 0) {
            EXPECT_TRUE(test::body_summary(test::read_file(s.out)) == complete)
                << "content is missing";
            fs::remove(s.out);
        } else {
            EXPECT_EQ(r.exit_code, 1);
            const std::string prefix = "quirebind-merge: ";
            EXPECT_TRUE(r.err.rfind(prefix, 0) == 0 && r.err.back() == '\n' &&
                        is_memory_message(
                            r.err.substr(prefix.size(), r.err.size() - prefix.size() - 1)))
                << r.err;
            EXPECT_TRUE(s.output_folder().empty()) << "something was written";
        }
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

// However many files are written at once, from however many threads, a signal that ends the
// process removes every temporary file first (there were 4 places for them once).
TEST(WriteFaults, ASignalRemovesEveryTemporaryFileHoweverManyAreWritten)
{
    const struct
    {
        std::size_t files;
        bool threads; // each written by a thread of its own, else all by one
        int signal_number;
    } cases[] = {
        {1, false, SIGTERM}, {4, false, SIGTERM}, {5, false, SIGTERM}, {6, true, SIGTERM},
        {17, false, SIGINT}, {40, true, SIGTERM}, {40, true, SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + (c.threads ? " threads, " : " files, ") +
                     strsignal(c.signal_number));
        Scene s;
        test::write_file(s.out, earlier_output);
        const test::ChildResult r = test::run_forked([&] {
            std::signal(c.signal_number, SIG_DFL);
            const std::string block(64 << 10, 'b');
            const auto open_and_write = [&](std::size_t k) {
                auto file =
                    std::make_unique<AtomicFile>(s.folder + "/part" + std::to_string(k) + ".docx");
                file->write(block.data(), block.size());
                return file;
            };
            std::vector<std::unique_ptr<AtomicFile>> files;
            std::latch written(static_cast<std::ptrdiff_t>(c.files));
            for (std::size_t k = 0; k < c.files; ++k) {
                if (!c.threads) {
                    files.push_back(open_and_write(k));
                    written.count_down();
                    continue;
                }
                std::thread([&, k] {
                    const auto file = open_and_write(k);
                    written.count_down();
                    for (;;) {
                        ::pause(); // the signal ends the process
                    }
                }).detach();
            }
            written.wait();
            if (test::folder_names(s.folder).size() != c.files + 1) {
                return std::string("not every temporary file is there");
            }
            ::kill(::getpid(), c.signal_number);
            for (;;) {
                ::pause();
            }
            return std::string("the signal did not end the process");
        });
        EXPECT_EQ(r.signal, c.signal_number) << r.report;
        EXPECT_EQ(s.output_folder(), std::vector<std::string>{"merged.docx"});
        EXPECT_TRUE(test::read_file(s.out) == earlier_output) << "the earlier file changed";
    }
}

std::atomic<int> host_handler_calls{0};
extern "C" void host_handler(int) { ++host_handler_calls; }

// What handles SIGUSR1 now, in words.
std::string usr1_action()
{
    struct sigaction current = {};
    ::sigaction(SIGUSR1, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) != 0) {
        return "another handler";
    }
    if (current.sa_handler == SIG_DFL) {
        return "the default";
    }
    if (current.sa_handler == host_handler) {
        return "the program's";
    }
    return current.sa_handler == SIG_IGN ? "ignored" : "the clean-up handler";
}

// The library inside a program with handlers of its own (the Python module's host): the clean-up
// handler goes in only where a signal has its default action, and when the last file goes it is
// taken out only where it is still there; a handler the program set meanwhile (from another
// thread, while a merge writes) stays, and the signal then reaches it.
TEST(WriteFaults, AHandlerTheProgramSetsWhileAFileIsWrittenStays)
{
    enum class When { never, before, while_written, between_two };
    const struct
    {
        const char* name;
        When program_sets;
        bool commit; // else the file is dropped
        const char* report;
    } cases[] = {
        {"none set, committed", When::never, true,
         "while written: the clean-up handler; after: the default"},
        {"none set, dropped", When::never, false,
         "while written: the clean-up handler; after: the default"},
        {"set while written, committed", When::while_written, true,
         "while written: the program's; after: the program's; called 1"},
        {"set while written, dropped", When::while_written, false,
         "while written: the program's; after: the program's; called 1"},
        {"set before", When::before, true,
         "while written: the program's; after: the program's; called 1"},
        {"set while two are written, between their ends", When::between_two, true,
         "while written: the clean-up handler; after: the program's; called 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        const test::ChildResult r = test::run_forked([&] {
            struct sigaction host = {};
            host.sa_handler = host_handler;
            sigemptyset(&host.sa_mask);
            std::signal(SIGUSR1, SIG_DFL);
            if (c.program_sets == When::before) {
                ::sigaction(SIGUSR1, &host, nullptr);
            }
            std::string report;
            {
                AtomicFile file(s.out);
                auto second = c.program_sets == When::between_two
                                  ? std::make_unique<AtomicFile>(s.folder + "/second.docx")
                                  : nullptr;
                if (c.program_sets == When::while_written) {
                    ::sigaction(SIGUSR1, &host, nullptr);
                }
                report = "while written: " + usr1_action();
                file.write("x", 1);
                if (second) {
                    second->commit();
                    ::sigaction(SIGUSR1, &host, nullptr);
                }
                if (c.commit) {
                    file.commit();
                } else {
                    (void)file.discard();
                }
            }
            report += "; after: " + usr1_action();
            if (usr1_action() == "the program's") {
                ::raise(SIGUSR1);
                report += "; called " + std::to_string(host_handler_calls.load());
            }
            return report;
        });
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.report, c.report);
    }
}

// The merge's last check (the Python module's: warnings, a pending Ctrl-C) comes once the output
// is complete and on the disk, before it replaces the target or goes to the stream; one that
// throws leaves nothing written.
TEST(WriteFaults, TheLastCheckBeforeTheCommitCanStopIt)
{
    const struct
    {
        const char* name;
        bool to_stream;
        bool check_throws;
    } cases[] = {
        {"to a file", false, false},
        {"to a file, the check throws", false, true},
        {"to a stream", true, false},
        {"to a stream, the check throws", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        test::write_file(s.out, earlier_output);
        std::vector<std::string> seen; // at the check: the target's content, then the folder
        std::string streamed;
        MergeSettings settings;
        settings.before_commit = [&] {
            seen.push_back(test::read_file(s.out) == earlier_output ? "earlier" : "replaced");
            for (const auto& name : s.output_folder()) {
                seen.push_back(name.rfind(".quirebind-", 0) == 0 ? "temporary" : name);
            }
            seen.push_back(std::to_string(streamed.size()) + " bytes streamed");
            if (c.check_throws) {
                throw std::runtime_error("stopped at the end");
            }
        };
        std::string message;
        try {
            if (c.to_stream) {
                merge_paths_to_stream(
                    {s.master, s.later}, settings,
                    [&](const char* data, std::size_t size) { streamed.append(data, size); });
            } else {
                merge_documents({s.master, s.later}, s.out, settings);
            }
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.check_throws ? "stopped at the end" : "");
        const std::vector<std::string> at_check =
            c.to_stream ? std::vector<std::string>{"earlier", "merged.docx", "0 bytes streamed"}
                        : std::vector<std::string>{"earlier", "temporary", "merged.docx",
                                                   "0 bytes streamed"};
        EXPECT_EQ(seen, at_check);
        EXPECT_EQ(s.output_folder(), std::vector<std::string>{"merged.docx"});
        const bool written = !c.check_throws;
        if (c.to_stream) {
            EXPECT_EQ(streamed.empty(), !written);
            EXPECT_TRUE(test::read_file(s.out) == earlier_output);
        } else {
            EXPECT_EQ(test::read_file(s.out) == earlier_output, !written);
            if (written) {
                EXPECT_EQ(test::body_summary(test::read_file(s.out)),
                          (std::vector<std::string>{"p:master", "p:later", "sectPr:100"}));
            }
        }
    }
}

} // namespace
} // namespace quirebind
