// quirebind-merge as a script sees it: exit status, standard output and standard error.
#include "docx_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::TempDir;

struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

Outcome run(const TempDir& dir, std::vector<std::string> args)
{
    const std::string out_file = dir.file("stdout.txt");
    const std::string err_file = dir.file("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), QUIREBIND_MERGE_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome result;
    if (posix_spawn(&pid, QUIREBIND_MERGE_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = test::read_file(out_file);
    result.err = test::read_file(err_file);
    std::filesystem::remove(out_file);
    std::filesystem::remove(err_file);
    return result;
}

TEST(MergeCommand, ExitStatusAndMessages)
{
    TempDir dir;
    const std::string docs = dir.file("docs");
    std::filesystem::create_directory(docs);
    DocxBuilder().body(DocxBuilder::paragraph("ten")).write(docs + "/part10.docx");
    DocxBuilder().body(DocxBuilder::paragraph("two")).write(docs + "/part2.docx");
    const std::string a = docs + "/part2.docx";
    const std::string b = docs + "/part10.docx";
    const std::string out = dir.file("out.docx");
    const std::string missing = dir.file("missing.docx");

    const struct
    {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err_starts;
        bool writes;
    } cases[] = {
        {"merge", {"-o", out, a, b}, 0, "", "", true},
        {"a folder in natural order", {"--output=" + out, "--folder", docs}, 0, "", "", true},
        {"list", {"--list", "--folder", docs, a}, 0, a + "\n" + b + "\n" + a + "\n", "", false},
        {"one entry", {"-o", out, a}, 2, "", "Add at least 2 files.\n", false},
        {"a missing input",
         {"-o", out, a, missing},
         1,
         "",
         "Something went wrong: cannot open '" + missing + "': the file does not exist\n",
         false},
        {"an unreadable folder",
         {"-o", out, "--folder", dir.file("nowhere")},
         1,
         "",
         "Something went wrong: cannot read folder '" + dir.file("nowhere") + "'",
         false},
        {"no output", {a, b}, 2, "", "quirebind-merge: no output given", false},
        {"both -o and --list", {"--list", "-o", out, a, b}, 2, "", "quirebind-merge: give either", false},
        {"an unknown option", {"--frobnicate", a, b}, 2, "", "quirebind-merge: unknown option --frobnicate", false},
        {"a missing value", {a, b, "-o"}, 2, "", "quirebind-merge: -o needs a value", false},
        {"help", {"--help"}, 0, "", "", false},
        {"version", {"--version"}, 0, "quirebind-merge " QUIREBIND_VERSION "\n", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        const Outcome r = run(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        if (std::string(c.name) == "help") {
            EXPECT_EQ(r.out.rfind("usage: quirebind-merge -o OUT.docx", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err.substr(0, c.err_starts.size()), c.err_starts) << r.err;
        if (c.err_starts.empty()) {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(std::filesystem::exists(out), c.writes);
    }
    // The folder gave part2 before part10.
    const Outcome merged = run(dir, {"-o", out, "--folder", docs});
    ASSERT_EQ(merged.status, 0);
    EXPECT_EQ(test::body_summary(test::read_file(out)),
              (std::vector<std::string>{"p:two", "p:ten"}));
}

} // namespace
} // namespace quirebind
