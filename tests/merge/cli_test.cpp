// quirebind-merge as a script sees it: exit status, standard output and standard error.
#include "child_process.h"
#include "docx_builder.h"
#include "output_check.h"
#include "package_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pty.h>
#include <regex>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts the built merge program as a child process and compares its status, its printed text and
// the files it leaves behind with exact expected values. Tests build small documents in a
// temporary folder, call `run`, and read back the `Outcome`; larger ones walk a table of cases and
// clear leftovers between them. The child works inside that folder, which is why relative names in
// arguments and in expected messages refer to files the test made. It also inherits this process's
// environment through `environ`, so a `TemporaryFolder` made before `run` decides where its
// temporary files go.
extern char** environ;

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::TempDir;

struct Outcome
{
    // Stays -1 when the program could not be started or was ended by a signal, a value that no
    // test expects, so both show up as a wrong status.
    int status = -1;
    // Filled only for `Stdout::file` and `Stdout::terminal`; for the other targets it stays empty
    // whatever the child tried to write.
    std::string out;
    std::string err;
};

// Where the command's standard output goes: a file the test reads back, a terminal (the test
// holds its other side), a device that refuses every byte, nowhere (descriptor 1 closed) or a
// pipe whose reading end is closed.
enum class Stdout { file, terminal, full_device, closed, closed_pipe };

// Runs the command in `dir` as its working folder.
Outcome run(const TempDir& dir, std::vector<std::string> args, Stdout to = Stdout::file)
{
    // Both capture files sit in the test's folder and are removed before `run` returns, so a test
    // that lists the folder afterwards does not find them.
    const std::string out_file = dir.file("stdout.txt");
    const std::string err_file = dir.file("stderr.txt");
    int terminal = -1;
    int terminal_child_side = -1;
    // -1 marks a descriptor that was never opened; the clean-up after the child has ended goes by
    // it.
    int pipe_ends[2] = {-1, -1};
    // The actions are carried out in the child, in the order they are added, before the program
    // starts. The test's own descriptors 1 and 2 are never touched.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (to) {
    case Stdout::file:
        posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    case Stdout::terminal:
        // Opens both sides of a pseudo-terminal. The child gets one side as descriptor 1, so a
        // check for a terminal there succeeds, and the test reads from the other.
        if (openpty(&terminal, &terminal_child_side, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "cannot open a pseudo-terminal";
            return {};
        }
        posix_spawn_file_actions_adddup2(&actions, terminal_child_side, 1);
        break;
    case Stdout::full_device:
        // Opening /dev/full works, but each write to it fails with "No space left on device",
        // which lets a test reach a write error without filling a disk.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
    case Stdout::closed:
        // The child starts with descriptor 1 free, so the first file it opens would be given that
        // number unless it looks beforehand.
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
    case Stdout::closed_pipe:
        // O_CLOEXEC keeps the pipe's own descriptors from surviving into the program. The copy
        // made on descriptor 1 does not carry the flag, so it is the only one the program holds.
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot make a pipe";
            return {};
        }
        // With the reading end closed before the child exists, its first write already fails. A
        // program that left SIGPIPE at its default would be killed by it and give status -1, not
        // the 1 the tests expect.
        close(pipe_ends[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        break;
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Added last, so the capture files above are opened from the test's own working folder. The
    // program's path is looked up after this step, so a relative one would be taken from `dir`.
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    // `args` is the function's own copy, so the program's name can go in front as argv[0] and
    // callers list only the real arguments.
    args.insert(args.begin(), QUIREBIND_MERGE_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) {
        // These pointers lead into the strings of `args`, which must not be changed or resized
        // from here until the child has been started.
        argv.push_back(a.data());
    }
    // The argument array has to end in a null pointer; without it the system would read on past
    // the last argument.
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome result;
    // Returns 0 on success and an error number otherwise, in which case there is no child to wait
    // for and `result.status` keeps its -1.
    if (posix_spawn(&pid, QUIREBIND_MERGE_PROGRAM, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Waiting before anything is read means the captured output is complete. It also means a
        // child writing to the terminal must fit its output in the terminal's buffer, as nothing
        // drains it meanwhile.
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Holds only for `closed_pipe`, the one target that makes a pipe; its reading end was closed
    // before the start.
    if (pipe_ends[1] >= 0) {
        close(pipe_ends[1]);
    }
    if (terminal >= 0) {
        // What reached the terminal; the child is gone, so nothing more will come.
        close(terminal_child_side);
        // Once the buffered text has been read, a further read returns an error instead of
        // waiting, and the loop below ends on any result that is not above 0.
        fcntl(terminal, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) {
            result.out.append(buffer, static_cast<std::size_t>(n));
        }
        close(terminal);
    } else if (to == Stdout::file) {
        result.out = test::read_file(out_file);
        std::filesystem::remove(out_file);
    }
    result.err = test::read_file(err_file);
    std::filesystem::remove(err_file);
    return result;
}

// The second line of a usage error. Expected texts with status 2 end in it and those with status 1
// do not, so the tests also pin which kind of error a fault counts as.
const std::string try_help = "Try 'quirebind-merge --help' for more information.\n";

// A folder of two documents whose natural order ("part2" before "part10") is not the order of
// their names' bytes.
struct Chapters
{
    // The members are ready before this body runs: `folder` is declared first because `two` and
    // `ten` are built from it. "part10" is written before "part2", so the order of creation does
    // not match the expected order either.
    explicit Chapters(const TempDir& dir) : folder(dir.file("docs"))
    {
        std::filesystem::create_directory(folder);
        DocxBuilder().body(DocxBuilder::paragraph("ten")).write(ten);
        DocxBuilder().body(DocxBuilder::paragraph("two")).write(two);
    }
    std::string folder;
    std::string two = folder + "/part2.docx";
    std::string ten = folder + "/part10.docx";
};

TEST(MergeCommand, ExitStatusAndMessages)
{
    TempDir dir;
    const Chapters chapters(dir);
    const std::string& docs = chapters.folder;
    const std::string& a = chapters.two;
    const std::string& b = chapters.ten;
    const std::string out = dir.file("out.docx");
    const std::string missing = dir.file("missing.docx");
    // A folder with files, none of them a document.
    const std::string empty = dir.file("notes");
    std::filesystem::create_directory(empty);
    test::write_file(empty + "/notes.doc", "not a docx");
    test::write_file(empty + "/~$lock.docx", "a lock file");

    const struct
    {
        const char* name;
        std::vector<std::string> args;
        // 0 for done, 1 for a failure while working, 2 for bad usage or too few documents.
        int status;
        // Compared in full, except in the cases whose name starts with "help". The "list" case
        // shows that arguments are expanded in order and duplicates kept: a folder of a and b
        // followed by a prints a, b, a.
        std::string out;
        // The start of standard error. An empty string is stricter: it demands that nothing at all
        // was printed there. Only "an unreadable folder" stops short of a line's end, leaving the
        // rest of the message open.
        std::string err_starts;
        // Whether the output file must exist after the run. It is false for each failing case, so
        // a refused or failed merge must not leave one.
        bool writes;
    } cases[] = {
        {"merge", {"-o", out, a, b}, 0, "", "", true},
        {"a folder in natural order", {"--output=" + out, "--folder", docs}, 0, "", "", true},
        {"list", {"--list", "--folder", docs, a}, 0, a + "\n" + b + "\n" + a + "\n", "", false},
        {"verbose: each document named as it is merged",
         {"-v", "-o", out, "--folder", docs},
         0,
         "",
         "quirebind-merge: merging '" + a + "' (1 of 2)\nquirebind-merge: merging '" + b +
             "' (2 of 2)\n",
         true},
        {"a page number format the table does not know",
         {"--page-number-format", "arabic", "-o", out, a, b},
         2,
         "",
         "quirebind-merge: unknown --page-number-format 'arabic' (decimal, lowerRoman, "
         "upperRoman, lowerLetter or upperLetter)\n" +
             try_help,
         false},
        // Too few documents: what was found, as a usage error.
        {"one entry",
         {"-o", out, a},
         2,
         "",
         "quirebind-merge: 1 document given; at least 2 are needed\n" + try_help,
         false},
        {"no entry",
         {"-o", out},
         2,
         "",
         "quirebind-merge: no documents given; at least 2 are needed\n" + try_help,
         false},
        {"a folder without documents",
         {"-o", out, a, "--folder", empty},
         2,
         "",
         "quirebind-merge: the folder '" + empty + "' holds no .docx documents\n" + try_help,
         false},
        {"a folder given as a document",
         {"-o", out, a, docs},
         1,
         "",
         "quirebind-merge: cannot open '" + docs + "': it is a folder, not a file (--folder '" +
             docs + "' adds its documents)\n",
         false},
        {"a folder given as a document to list",
         {"--list", docs},
         1,
         "",
         "quirebind-merge: cannot open '" + docs + "': it is a folder, not a file (--folder '" +
             docs + "' adds its documents)\n",
         false},
        // Enough documents elsewhere: the folder adds none, and the merge goes ahead.
        {"a folder without documents beside two",
         {"-o", out, a, b, "--folder", empty},
         0,
         "",
         "quirebind-merge: the folder '" + empty +
             "' holds no .docx documents: it adds nothing to the merge\n",
         true},
        {"a missing input",
         {"-o", out, a, missing},
         1,
         "",
         "quirebind-merge: cannot open '" + missing + "': the file does not exist\n",
         false},
        {"an unreadable folder",
         {"-o", out, "--folder", dir.file("nowhere")},
         1,
         "",
         "quirebind-merge: cannot read folder '" + dir.file("nowhere") + "'",
         false},
        // A usage error is the problem and a pointer to the help, not the help itself.
        {"no output",
         {a, b},
         2,
         "",
         "quirebind-merge: no output given (-o OUT.docx)\n" + try_help,
         false},
        {"both -o and --list",
         {"--list", "-o", out, a, b},
         2,
         "",
         "quirebind-merge: give either -o or --list, not both\n" + try_help,
         false},
        {"an unknown option",
         {"--frobnicate", a, b},
         2,
         "",
         "quirebind-merge: unknown option --frobnicate\n" + try_help,
         false},
        {"a missing value",
         {a, b, "-o"},
         2,
         "",
         "quirebind-merge: -o needs a value\n" + try_help,
         false},
        {"an empty output",
         {"-o", "", a, b},
         2,
         "",
         "quirebind-merge: the output path is empty\n" + try_help,
         false},
        {"the output twice",
         {"-o", out, "--output", out, a, b},
         2,
         "",
         "quirebind-merge: the output is given twice\n" + try_help,
         false},
        {"help", {"--help"}, 0, "", "", false},
        {"help, short", {"-h"}, 0, "", "", false},
        {"version", {"--version"}, 0, "quirebind-merge " QUIREBIND_VERSION "\n", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by an earlier successful case would make the existence check at the end of
        // the loop say nothing about this one. Removing a file that is not there is no error.
        std::filesystem::remove(out);
        const Outcome r = run(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        // `rfind(text, 0)` looks only at position 0, so it tests for a prefix. The help's full
        // text is not in the table; its first words are checked here instead.
        if (std::string(c.name).rfind("help", 0) == 0) {
            EXPECT_EQ(r.out.rfind("usage: quirebind-merge -o OUT.docx", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        // If standard error is shorter than the expected start, `substr` yields the shorter text
        // and the comparison fails, as it should.
        EXPECT_EQ(r.err.substr(0, c.err_starts.size()), c.err_starts) << r.err;
        if (c.err_starts.empty()) {
            EXPECT_EQ(r.err, "");
        }
        if (c.status == 2) {
            // The help begins with "usage:", so finding that here would mean the whole help was
            // printed along with the error.
            EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
        }
        EXPECT_EQ(std::filesystem::exists(out), c.writes);
    }
    // The folder gave part2 before part10.
    const Outcome merged = run(dir, {"-o", out, "--folder", docs});
    // Stops here on failure, since the next check reads the output file.
    ASSERT_EQ(merged.status, 0);
    EXPECT_EQ(test::body_summary(test::read_file(out)),
              (std::vector<std::string>{"p:two", "p:ten"}));
}

// An output that is one of the files the command reads: refused as bad usage, by whatever path
// or link it is named, with nothing written and the file untouched; --replace-input lets it
// replace a document.
TEST(MergeCommand, AnOutputThatIsAnInputIsRefused)
{
    TempDir dir;
    const std::string a = dir.file("a.docx");
    const std::string b = dir.file("b.docx");
    DocxBuilder().body(DocxBuilder::paragraph("one")).write(a);
    DocxBuilder().body(DocxBuilder::paragraph("two")).write(b);
    // "sub" stays empty, but it has to exist for the path "sub/../b.docx" to lead anywhere.
    std::filesystem::create_directory(dir.file("sub"));
    // The hard link shares no part of its path with a.docx and is not a link that can be followed,
    // so comparing cleaned-up paths would miss it; both names lead to the same file.
    std::filesystem::create_hard_link(a, dir.file("hard.docx"));
    std::filesystem::create_symlink(b, dir.file("link.docx"));
    const std::string hint = " (--replace-input replaces it)\n" + try_help;
    const struct
    {
        const char* name;
        std::vector<std::string> args;
        int status;
        // Compared in full. Names appear as they were typed, relative to the working folder, and a
        // document after the master is given its position: "document 2, 'b.docx'".
        std::string err;
        // Each refused case leaves the single paragraph "one". The `--replace-input` case has to
        // stay last, because after it a.docx holds "one" and "two" and the earlier expectations
        // would no longer hold.
        std::vector<std::string> body; // of a.docx afterwards
    } cases[] = {
        {"the master", {"-o", "a.docx", "a.docx", "b.docx"}, 2,
         "quirebind-merge: cannot write 'a.docx': it is the master 'a.docx', which the merge "
         "reads" + hint,
         {"p:one"}},
        {"a later document by another path", {"-o", "sub/../b.docx", "a.docx", "b.docx"}, 2,
         "quirebind-merge: cannot write 'sub/../b.docx': it is document 2, 'b.docx', which the "
         "merge reads" + hint,
         {"p:one"}},
        {"a hard link to the master", {"-o", "hard.docx", "a.docx", "b.docx"}, 2,
         "quirebind-merge: cannot write 'hard.docx': it is the master 'a.docx', which the merge "
         "reads" + hint,
         {"p:one"}},
        {"a symbolic link to a later document", {"-o", "link.docx", "a.docx", "b.docx", "a.docx"},
         2,
         "quirebind-merge: cannot write 'link.docx': it is document 2, 'b.docx', which the "
         "merge reads" + hint,
         {"p:one"}},
        {"--replace-input", {"--replace-input", "-o", "a.docx", "a.docx", "b.docx"}, 0, "",
         {"p:one", "p:two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before each run so that b.docx can be compared byte for byte, including in the
        // case that replaces a.docx.
        const std::string b_before = test::read_file(b);
        const Outcome r = run(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        const std::string master = test::read_file(a);
        EXPECT_EQ(test::body_summary(master), c.body);
        EXPECT_EQ(test::read_file(b), b_before);
        if (c.status == 0) {
            EXPECT_EQ(test::output_problems(master), std::vector<std::string>{});
        }
        // Entries whose names start with ".quirebind" must not be left next to the output, whether
        // the merge was refused or done.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_EQ(entry.path().filename().string().rfind(".quirebind", 0), std::string::npos);
        }
    }
}

// A folder that holds the output: run again, the command does not merge its own earlier output
// in, and says so.
TEST(MergeCommand, AFolderHoldingTheOutputDoesNotMergeItIn)
{
    TempDir dir;
    const Chapters chapters(dir);
    const std::string book = chapters.folder + "/Book.docx";
    // The first run finds no Book.docx and prints nothing. The second finds one and must name it
    // and leave it out; if it were merged, its two paragraphs would join the folder's two and make
    // four. The third checks the same after an output has been replaced.
    for (int run_number = 0; run_number < 3; ++run_number) {
        SCOPED_TRACE(run_number);
        const Outcome r = run(dir, {"--folder", chapters.folder, "-o", book});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, run_number == 0 ? std::string()
                                         : "quirebind-merge: '" + book +
                                               "' is the output, so it is not merged as a "
                                               "document of the folder '" +
                                               chapters.folder + "'\n");
        const std::string output = test::read_file(book);
        EXPECT_EQ(test::body_summary(output), (std::vector<std::string>{"p:two", "p:ten"}));
        EXPECT_EQ(test::output_problems(output), std::vector<std::string>{});
    }
}

TEST(MergeCommand, HelpListsEveryOptionAndTheExitStatuses)
{
    TempDir dir;
    const Outcome long_form = run(dir, {"--help"});
    const Outcome short_form = run(dir, {"-h"});
    ASSERT_EQ(long_form.status, 0);
    EXPECT_EQ(short_form.status, 0);
    EXPECT_EQ(short_form.out, long_form.out);
    const std::string& help = long_form.out;
    // Each entry is tied to the start of a line and ends in a space, so a mention of the option
    // inside another option's description does not count.
    for (const char* option : {"\n  -o, --output OUT ", "\n  --folder DIR ", "\n  --list ",
                               "\n  -h, --help ", "\n  --version ", "\n  --update-fields ",
                               "\n  --page-breaks ", "\n  --keep-sections ",
                               "\n  --keep-source-formatting "}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    // The statuses come last, after the options, one indented line each.
    const std::size_t status = help.find("\n\nExit status:\n");
    ASSERT_NE(status, std::string::npos) << help;
    // If "--version" were absent, `find` would return the largest possible value and this would
    // fail too.
    EXPECT_GT(status, help.find("\n  --version "));
    // Skips the two line breaks that were part of the search, so the block starts at "Exit
    // status:".
    const std::string block = help.substr(status + 2);
    // Both searches give the same position only if the line for status 0 comes directly after the
    // heading.
    EXPECT_EQ(block.find("\n  0  done"), block.find('\n')) << block;
    EXPECT_NE(block.find("\n  1  failed"), std::string::npos) << block;
    EXPECT_NE(block.find("\n  2  bad usage, or fewer than two documents\n"), std::string::npos)
        << block;
    EXPECT_EQ(block.back(), '\n');
}

// Every line of the help fits an 80-column terminal, and the usage lines (the help's first
// paragraph) name every option the help lists.
TEST(MergeCommand, HelpFitsEightyColumnsAndItsUsageNamesEveryOption)
{
    TempDir dir;
    const Outcome r = run(dir, {"--help"});
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::string usage;
    // Turns false at the first empty line and cannot turn true again, which limits `usage` to the
    // help's first paragraph.
    bool in_usage = true;
    // Pairs of short and long name; the short one is empty for an option that has only a long
    // name.
    std::vector<std::pair<std::string, std::string>> listed;
    for (std::string line; std::getline(lines, line);) {
        // Columns, not bytes: UTF-8 continuation bytes take none.
        const auto columns = std::count_if(line.begin(), line.end(), [](char c) {
            // Continuation bytes have the form 10xxxxxx. For "é", bytes C3 A9, the first gives C0
            // and counts, the second gives 80 and does not: one column from two bytes.
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        });
        EXPECT_LE(columns, 80) << line;
        // A tab would be counted as one column above but can take several on a terminal.
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
        in_usage = in_usage && !line.empty();
        if (in_usage) {
            usage += line + "\n";
        }
        // An option's line: "  -o, --output OUT   ..." or "  --list   ...".
        static const std::regex option_line(R"(^  (?:(-\w), )?(--[\w-]+)(?: .*)?$)");
        std::smatch m;
        if (std::regex_match(line, m, option_line)) {
            listed.emplace_back(m[1], m[2]);
        }
    }
    // Nine is the number of options that the test before this one looks for. Without a minimum, a
    // change of layout that stopped the pattern from matching would leave the loop below with
    // nothing to check.
    EXPECT_GE(listed.size(), 9u) << r.out;
    // Either spelling of an option with two ("-o" for "-o, --output").
    for (const auto& [short_name, long_name] : listed) {
        const auto named = [&usage](const std::string& option) {
            // An empty short name is ruled out first, as it would reduce the pattern to two
            // neighbouring separators. The separators on both sides keep a longer name from
            // counting: "--list" is not found in "--listing".
            return !option.empty() &&
                   std::regex_search(usage, std::regex("[ [|]" + option + "[ \\]\n]"));
        };
        EXPECT_TRUE(named(short_name) || named(long_name)) << long_name << " is not in\n" << usage;
    }
}

// The output is always a .docx document: a name in another document type's extension is bad
// usage, and any other name, one without an extension included, is written as given.
TEST(MergeCommand, OutputNames)
{
    TempDir dir;
    const std::string a = dir.file("a.docx");
    DocxBuilder().body(DocxBuilder::paragraph("one")).write(a);
    const struct
    {
        std::string name;
        // Spelled as in the name, because the message repeats it: "REPORT.PDF" is refused as
        // ".PDF". Only the last extension decides, so "tmp.x1.Doc" is refused while "a.pdf.d" is
        // taken; ".pdf" is taken as a name without an extension.
        std::string refused_extension; // "" when the name is taken
    } cases[] = {
        {"report.pdf", ".pdf"},
        {"report.doc", ".doc"},
        {"report.odt", ".odt"},
        {"report.rtf", ".rtf"},
        {"report.txt", ".txt"},
        {"report.html", ".html"},
        {"REPORT.PDF", ".PDF"},
        {"tmp.x1.Doc", ".Doc"},
        {"report", ""},
        {"report.docx", ""},
        {"Report.DOCX", ""},
        {"report.tmp", ""},
        {"a.pdf.d", ""},
        {".pdf", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(c.name);
        // The short and the long form must give the same result. Naming `a` twice meets the
        // minimum of two documents, and the repeated input is merged twice.
        for (const auto& args : {std::vector<std::string>{"-o", out, a, a},
                                 std::vector<std::string>{"--output=" + out, a, a}}) {
            const Outcome r = run(dir, args);
            if (c.refused_extension.empty()) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                ASSERT_TRUE(std::filesystem::exists(out));
                EXPECT_EQ(test::body_summary(test::read_file(out)),
                          (std::vector<std::string>{"p:one", "p:one"}));
            } else {
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.err, "quirebind-merge: the output '" + out + "' ends in " +
                                     c.refused_extension +
                                     ", but the merge writes only .docx documents\n" + try_help);
                EXPECT_FALSE(std::filesystem::exists(out));
            }
            // Gives the second spelling a clean start; otherwise the first one's file would
            // satisfy the existence check.
            std::filesystem::remove(out);
        }
    }
}

// The spellings getopt_long takes: "-oFILE", "--name=VALUE", a long name shortened to a prefix
// that names one option only, and "--" before operands; and its errors.
TEST(MergeCommand, OptionSpellings)
{
    TempDir dir;
    const Chapters chapters(dir);
    const std::string& docs = chapters.folder;
    const std::string& a = chapters.two;
    const std::string& b = chapters.ten;
    // An operand that starts with a hyphen, reached after "--".
    DocxBuilder().body(DocxBuilder::paragraph("dash")).write(dir.file("-d.docx"));
    const std::string out = dir.file("out.docx");
    const std::string listed = a + "\n" + b + "\n";

    const struct
    {
        const char* name;
        std::vector<std::string> args;
        int status;
        // The word "usage" is a marker, not the expected text: it asks only that the output begins
        // like the help.
        std::string out;
        // Errors in this table are all usage errors; the loop adds the prefix and the pointer to
        // the help. They name an option in full even if it was shortened: "--out" without a value
        // is reported as "--output".
        std::string err; // after "quirebind-merge: ", before the pointer to the help
        // Empty means that no output file may exist afterwards. In the case "-ho" the path is
        // taken as the value of -o, yet help is printed and nothing is written.
        std::vector<std::string> body; // of the output, when one is written
    } cases[] = {
        {"-oFILE", {"-o" + out, a, b}, 0, "", "", {"p:two", "p:ten"}},
        {"--output=FILE", {"--output=" + out, a, b}, 0, "", "", {"p:two", "p:ten"}},
        {"--out=FILE", {"--out=" + out, a, b}, 0, "", "", {"p:two", "p:ten"}},
        {"--out FILE", {"--out", out, a, b}, 0, "", "", {"p:two", "p:ten"}},
        {"--folder=DIR", {"--list", "--folder=" + docs}, 0, listed, "", {}},
        {"--fold DIR", {"--list", "--fold", docs}, 0, listed, "", {}},
        {"--f=DIR", {"--list", "--f=" + docs}, 0, listed, "", {}},
        {"--li", {"--li", a}, 0, a + "\n", "", {}},
        {"-- before operands", {"-o", out, a, "--", "-d.docx"}, 0, "", "", {"p:two", "p:dash"}},
        {"-h in a group", {"-ho", out}, 0, "usage", "", {}},
        {"ambiguous", {"--keep", "-o", out, a, b}, 2, "",
         "option --keep is ambiguous: --keep-sections, --keep-source-formatting", {}},
        {"ambiguous, shortened further", {"--keep-s", "-o", out, a, b}, 2, "",
         "option --keep-s is ambiguous: --keep-sections, --keep-source-formatting", {}},
        {"unknown with a value", {"--frob=1", "-o", out, a, b}, 2, "", "unknown option --frob", {}},
        {"unknown, short", {"-x", "-o", out, a, b}, 2, "", "unknown option -x", {}},
        {"a value given to a flag", {"--list=yes", a}, 2, "", "--list takes no value", {}},
        {"shortened, without its value", {a, b, "--out"}, 2, "", "--output needs a value", {}},
        {"--folder without its value", {"-o", out, a, "--folder"}, 2, "",
         "--folder needs a value", {}},
        {"--output= empty", {"--output=", a, b}, 2, "", "the output path is empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that write nothing follow cases that do, and share the same output path.
        std::filesystem::remove(out);
        const Outcome r = run(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.out == "usage") {
            EXPECT_EQ(r.out.rfind("usage: quirebind-merge ", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        // Covers both outcomes: an empty `err` demands a silent run, anything else must match to
        // the last byte.
        EXPECT_EQ(r.err, c.err.empty() ? "" : "quirebind-merge: " + c.err + "\n" + try_help);
        if (!c.body.empty()) {
            ASSERT_TRUE(std::filesystem::exists(out));
            EXPECT_EQ(test::body_summary(test::read_file(out)), c.body);
        } else {
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
    // "-o --list" wrote a file named "--list", as getopt takes a value whatever it looks like.
    const Outcome named_like_an_option = run(dir, {"-o", "--list", a, b});
    ASSERT_EQ(named_like_an_option.status, 0) << named_like_an_option.err;
    // The name is relative, so the file is found in the child's working folder.
    EXPECT_EQ(test::body_summary(test::read_file(dir.file("--list"))),
              (std::vector<std::string>{"p:two", "p:ten"}));
}

// While one lives, the command's temporary files go to a folder of the test's own (TMPDIR).
struct TemporaryFolder
{
    explicit TemporaryFolder(const TempDir& dir) : path(dir.file("tmp"))
    {
        std::filesystem::create_directory(path);
        // The old value is copied before `setenv`, because the pointer from `getenv` may stop
        // being valid once the variable is changed.
        if (const char* given = std::getenv("TMPDIR")) {
            earlier = given;
        }
        // Changes the environment of the test process itself, which `run` hands to the child.
        setenv("TMPDIR", path.c_str(), 1);
    }
    // Puts the variable back as it was, so later tests in the same process are not affected.
    ~TemporaryFolder()
    {
        if (earlier) {
            setenv("TMPDIR", earlier->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    // A copy would restore the variable a second time when destroyed, possibly while the original
    // still needs its own setting.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    std::string path;
    // Without a value if TMPDIR was not set, which is different from being set to an empty string;
    // the destructor removes the variable only in the first case.
    std::optional<std::string> earlier;
};

TEST(MergeCommand, DashWritesToStandardOutput)
{
    TempDir dir;
    const std::string a = dir.file("a.docx");
    const std::string b = dir.file("b.docx");
    DocxBuilder().body(DocxBuilder::paragraph("one")).write(a);
    DocxBuilder().body(DocxBuilder::paragraph("two")).write(b);
    const std::string missing = dir.file("missing.docx");

    const struct
    {
        const char* name;
        std::vector<std::string> args;
        Stdout to;
        int status;
        std::string err;
        // When true, standard output must be a readable document with both paragraphs; when false,
        // it must be empty. For "a failed merge" that means not even the beginning of a document
        // is printed before the error.
        bool document_out;
    } cases[] = {
        {"to a file", {"-o", "-", a, b}, Stdout::file, 0, "", true},
        {"long form", {"--output=-", a, b}, Stdout::file, 0, "", true},
        {"to a terminal",
         {"-o", "-", a, b},
         Stdout::terminal,
         2,
         "quirebind-merge: standard output is a terminal; redirect it to a file or a pipe\n" +
             try_help,
         false},
        {"a failed merge",
         {"-o", "-", a, missing},
         Stdout::file,
         1,
         "quirebind-merge: cannot open '" + missing + "': the file does not exist\n",
         false},
        {"a device that takes nothing",
         {"-o", "-", a, b},
         Stdout::full_device,
         1,
         "quirebind-merge: cannot write to standard output: No space left on device\n",
         false},
        // Without the check, the merge's temporary file took descriptor 1 and the document
        // went into it.
        {"standard output closed",
         {"-o", "-", a, b},
         Stdout::closed,
         1,
         "quirebind-merge: cannot write to standard output: it was closed when the program "
         "started\n",
         false},
        {"a pipe nothing reads",
         {"-o", "-", a, b},
         Stdout::closed_pipe,
         1,
         "quirebind-merge: cannot write to standard output: Broken pipe\n",
         false},
        {"fewer than two documents",
         {"-o", "-", a},
         Stdout::file,
         2,
         "quirebind-merge: 1 document given; at least 2 are needed\n" + try_help,
         false},
    };
    // Made after `dir`, so it is destroyed first, while the folder it points into still exists.
    const TemporaryFolder temporary(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = run(dir, c.args, c.to);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Checked after failures as well as successes: whatever the command put in its temporary
        // folder must be gone when it exits.
        EXPECT_EQ(test::folder_names(temporary.path), std::vector<std::string>{});
        if (c.document_out) {
            EXPECT_EQ(test::body_summary(r.out), (std::vector<std::string>{"p:one", "p:two"}));
        } else {
            EXPECT_EQ(r.out, "");
        }
        // "-" names standard output, never a file in the working folder.
        EXPECT_FALSE(std::filesystem::exists(dir.file("-")));
    }
}

// Each option reaches the merge: what it changes is in the output, and not without it.
TEST(MergeCommand, OptionsReachTheMerge)
{
    struct Case
    {
        const char* option;
        // "--page-b" has to go that far because "--page-number-format" shares "--page-", and the
        // two "--keep-s" options part only at the next letter. "--u" is enough for
        // "--update-fields".
        const char* shortened; // as few letters as name it
        // Anything but "main" is the kind of related part to look up from the main part, here
        // "settings" or "styles".
        const char* part;      // "main" or the settings
        // Counts what the option adds. Two documents have one boundary between them, so one page
        // break or one kept section is expected with the option, and 0 without it.
        const char* expression;
    };
    const Case cases[] = {
        {"--page-breaks", "--page-b", "main", "count(//w:pageBreakBefore)"},
        {"--keep-sections", "--keep-se", "main", "count(//w:pPr/w:sectPr)"},
        {"--update-fields", "--u", "settings", "count(//w:updateFields)"},
        // The later document's style comes in standing alone, its formatting written out.
        {"--keep-source-formatting", "--keep-so", "styles",
         "count(//w:style[@w:styleId='Big'][not(w:basedOn)])"},
    };
    TempDir dir;
    const std::string a = dir.file("a.docx");
    DocxBuilder().body(DocxBuilder::paragraph("one") + DocxBuilder::section_properties("100"))
        .write(a);
    const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    const std::string b = dir.file("b.docx");
    // The second document brings a style "Big" that builds on "Base". That gives
    // `--keep-source-formatting` a dependency to remove, which the styles expression looks for.
    DocxBuilder()
        .body("<w:p><w:pPr><w:pStyle w:val=\"Big\"/></w:pPr></w:p>" +
              DocxBuilder::section_properties("100"))
        .part("word/styles.xml",
              "<w:styles xmlns:w=\"" + w + "\"><w:style w:type=\"paragraph\" w:styleId=\"Base\">"
              "<w:name w:val=\"Base\"/></w:style><w:style w:type=\"paragraph\" w:styleId=\"Big\">"
              "<w:name w:val=\"Big\"/><w:basedOn w:val=\"Base\"/><w:rPr><w:sz w:val=\"40\"/>"
              "</w:rPr></w:style></w:styles>",
              "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml")
        .relationship("word/document.xml", "rIdSt",
                      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles",
                      "styles.xml")
        .write(b);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // The null pointer stands for a run without the option, the control that shows the option
        // makes the difference. The cast is needed because the three list items must have one type
        // for the loop to accept them.
        for (const char* spelling : {c.option, c.shortened, static_cast<const char*>(nullptr)}) {
            const bool given = spelling != nullptr;
            const std::string out = dir.file("out.docx");
            std::vector<std::string> args = {"-o", out, a, b};
            if (given) {
                args.insert(args.begin(), spelling);
            }
            const Outcome r = run(dir, args);
            ASSERT_EQ(r.status, 0) << r.err;
            test::PackageView pkg(test::read_file(out));
            std::string part = pkg.main_part();
            if (std::string(c.part) != "main") {
                // The merged package may have no such part at all, for instance no settings; that
                // is counted as "0" below instead of being looked up.
                const auto related = pkg.related(part, c.part);
                part = related.empty() ? "" : related.front();
            }
            const std::vector<std::string> count =
                part.empty() ? std::vector<std::string>{"0"} : test::xpath(pkg.xml(part), c.expression);
            EXPECT_EQ(count, (std::vector<std::string>{given ? "1" : "0"})) << (given ? spelling : "");
        }
    }
}

TEST(MergeCommand, AFileNamedDashIsReachedThroughItsFolder)
{
    TempDir dir;
    const std::string a = dir.file("a.docx");
    DocxBuilder().body(DocxBuilder::paragraph("one")).write(a);
    // Only a bare "-" means standard output. With "./" in front it is an ordinary path, so
    // standard output stays empty and the file appears in the working folder.
    const Outcome r = run(dir, {"-o", "./-", a, a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::body_summary(test::read_file(dir.file("-"))),
              (std::vector<std::string>{"p:one", "p:one"}));
}

TEST(MergeCommand, AnotherCompatibilityModeIsNotedOnStandardError)
{
    // Builds a document whose settings declare the given compatibility mode, so the three inputs
    // below differ in nothing else.
    const auto with_mode = [](const std::string& mode) {
        DocxBuilder doc;
        doc.body(DocxBuilder::paragraph("text") + DocxBuilder::section_properties("100"))
            .part("word/settings.xml",
                  "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
                  "main\"><w:compat><w:compatSetting w:name=\"compatibilityMode\" "
                  "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"" +
                      mode + "\"/></w:compat></w:settings>",
                  "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml")
            .relationship("word/document.xml", "rIdS",
                          "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                          "settings",
                          "settings.xml");
        return doc;
    };
    TempDir dir;
    with_mode("15").write(dir.file("master.docx"));
    with_mode("14").write(dir.file("old.docx"));
    with_mode("15").write(dir.file("new.docx"));
    // The first is the master. "new.docx" has the master's mode 15, so the exact comparison below
    // also shows that it is not mentioned.
    const std::vector<std::string> inputs = {"master.docx", "old.docx", "new.docx"};
    std::vector<std::string> args = {"--keep-source-formatting", "-o", "out.docx"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Outcome kept = run(dir, args);
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.err, "quirebind-merge: 'old.docx' was laid out in compatibility mode 14 "
                        "(Word 2010), the master in compatibility mode 15 (Word 2013 and "
                        "later); the merged document keeps the master's, so its layout may "
                        "differ\n");
    // The same inputs without `--keep-source-formatting`: the modes still differ, but the command
    // says nothing.
    std::vector<std::string> plain = {"-o", "out.docx"};
    plain.insert(plain.end(), inputs.begin(), inputs.end());
    const Outcome quiet = run(dir, plain);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// What the command prints (the help, the version, the list) meets the same faults as a document
// written to standard output: each ends with status 1 and one line naming the cause.
TEST(MergeCommand, PrintingToStandardOutputThatCannotBeWrittenFails)
{
    TempDir dir;
    const Chapters chapters(dir);
    const std::string closed =
        "quirebind-merge: cannot write to standard output: it was closed when the program "
        "started\n";
    const std::string full =
        "quirebind-merge: cannot write to standard output: No space left on device\n";
    const std::string broken = "quirebind-merge: cannot write to standard output: Broken pipe\n";
    const struct
    {
        // Neither "--version" nor "--help" is given any documents here, so the failure can only
        // come from the printing.
        std::vector<std::string> args;
        // Only targets that cannot be written appear here. `run` captures no output for them, so
        // the loop checks just the status and the message.
        Stdout to;
        std::string err;
    } cases[] = {
        {{"--help"}, Stdout::full_device, full},
        {{"--help"}, Stdout::closed_pipe, broken},
        {{"--help"}, Stdout::closed, closed},
        {{"--version"}, Stdout::full_device, full},
        {{"--list", "--folder", chapters.folder}, Stdout::full_device, full},
        {{"--list", "--folder", chapters.folder}, Stdout::closed_pipe, broken},
        {{"--list", chapters.two, chapters.ten}, Stdout::closed, closed},
    };
    const TemporaryFolder temporary(dir);
    for (const auto& c : cases) {
        // A `Stdout` value has no printable name, so the trace shows its position counted from 0:
        // "--help 2" is the help sent to the full device.
        SCOPED_TRACE(c.args.front() + " " + std::to_string(static_cast<int>(c.to)));
        const Outcome r = run(dir, c.args, c.to);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // Printing must leave no temporary files either, even when it fails.
        EXPECT_EQ(test::folder_names(temporary.path), std::vector<std::string>{});
    }
    // The same into a file: printed, status 0.
    const Outcome listed = run(dir, {"--list", "--folder", chapters.folder});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, chapters.two + "\n" + chapters.ten + "\n");
}

} // namespace
} // namespace quirebind
