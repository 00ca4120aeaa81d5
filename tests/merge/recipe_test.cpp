// Recipes: what each key gives each document, the errors that name the line and column, and the
// command reading one (from a file or standard input) as it reads its options.
#include "child_process.h"
#include "docx_builder.h"
#include "output_check.h"
#include "settings/values.h"

#include <quirebind/recipe.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::TempDir;

// A folder with the documents recipes name: a.docx, b.docx, c.docx and chapters/ holding
// "chapter 10.docx" and "chapter 2.docx".
struct Documents
{
    // The constructor fills this folder, and parse takes a recipe's relative paths from it.
    TempDir dir;
    // Each document holds one paragraph reading its own name, so a merged body shows which
    // documents went in and in what order. The chapters are numbered 10 and 2 because plain text
    // order would put 10 first, while the tests expect 2 before 10.
    Documents()
    {
        for (const char* name : {"a", "b", "c"}) {
            DocxBuilder()
                .body(DocxBuilder::paragraph(name))
                .write(dir.file(std::string(name) + ".docx"));
        }
        std::filesystem::create_directory(dir.file("chapters"));
        for (const char* name : {"chapter 10", "chapter 2"}) {
            DocxBuilder()
                .body(DocxBuilder::paragraph(name))
                .write(dir.file("chapters/" + std::string(name) + ".docx"));
        }
    }
    // The name r.yaml is passed only as text and no such file is written; it is what the error
    // messages begin with. Without a second argument the command line sets nothing, and the
    // recipe's own values and the built-in defaults decide.
    Recipe parse(const std::string& text, const DocumentSettings& command_line = {}) const
    {
        return parse_recipe(text, "r.yaml", dir.path(), command_line);
    }
};

// One line per document: its path below the folder and its settings.
std::vector<std::string> described(const Recipe& recipe, const std::string& folder)
{
    std::vector<std::string> lines;
    for (const auto& d : recipe.documents()) {
        const detail::DocumentValues& s = d.settings.values();
        // Indexed by the numeric value of the start setting, so the order of these names must
        // follow the order of that type's values.
        const char* starts[] = {"continuous", "new-page", "odd-page", "even-page"};
        // Cutting folder.size() + 1 characters removes the folder and the slash after it, so each
        // path must lie below the folder given. For a document in chapters, "chapters/chapter
        // 2.docx" remains.
        std::string line =
            d.path.substr(folder.size() + 1) + " " + starts[static_cast<int>(*s.start)];
        line += s.keep_sections ? " keep-sections" : "";
        line += s.keep_formatting ? " keep-formatting" : "";
        // The number is read just when the document restarts its numbering. A plain "page-numbers:
        // restart" shows up here as 1.
        line += s.restarts_page_numbers() ? " restart-at " + std::to_string(*s.first_page_number)
                                          : "";
        // The slot's name is read without testing that it is set, so it must be present in a
        // parsed recipe, empty for a document that goes into no slot.
        line += s.into->empty() ? "" : " into " + *s.into;
        lines.push_back(line);
    }
    return lines;
}

TEST(Recipe, EachDocumentTakesItsOwnThenTheCommandLinesThenTheDefaults)
{
    const Documents docs;
    const std::string text = "output: out/Book.docx\n"
                             "update-fields: true\n"
                             "defaults:\n"
                             "  start: new-page\n"
                             "  keep-formatting: true\n"
                             "documents:\n"
                             "  - a.docx\n"
                             "  - path: chapters\n"
                             "    start: odd-page\n"
                             "    keep-sections: true\n"
                             "  - path: b.docx\n"
                             "    page-numbers: restart\n"
                             "    keep-formatting: false\n"
                             "  - {path: c.docx, restart-at: 5, into: clause_7}\n";
    Recipe recipe = docs.parse(text);
    // The output path is joined to the recipe's folder. The folder "out" does not exist, and
    // parsing does not need it to.
    EXPECT_EQ(recipe.output(), docs.dir.file("out/Book.docx"));
    EXPECT_TRUE(std::get<bool>(recipe.settings().get("update-fields")));
    EXPECT_EQ(
        described(recipe, docs.dir.path()),
        (std::vector<std::string>{"a.docx new-page keep-formatting",
                                  "chapters/chapter 2.docx odd-page keep-sections keep-formatting",
                                  "chapters/chapter 10.docx odd-page keep-sections keep-formatting",
                                  "b.docx new-page restart-at 1",
                                  "c.docx new-page keep-formatting restart-at 5 into clause_7"}));

    // The command line's options win over the defaults, not over a document's own settings.
    DocumentSettings command_line;
    // Both values differ from the recipe's defaults, so the result shows which layer won. a.docx
    // moves from new-page to even-page and loses keep-formatting, while the chapters stay on
    // odd-page because their entry says so itself.
    command_line.set("start", "even-page").set("keep-formatting", false);
    recipe = docs.parse(text, command_line);
    EXPECT_EQ(described(recipe, docs.dir.path()),
              (std::vector<std::string>{
                  "a.docx even-page", "chapters/chapter 2.docx odd-page keep-sections",
                  "chapters/chapter 10.docx odd-page keep-sections",
                  "b.docx even-page restart-at 1", "c.docx even-page restart-at 5 into clause_7"}));
}

// A folder entry that restarts its page numbers restarts them at its first document only: its
// chapters are numbered on from there, as one part of a book; defaults restart every document.
TEST(Recipe, AFolderRestartsAtItsFirstDocument)
{
    const Documents docs;
    EXPECT_EQ(described(docs.parse("documents:\n  - a.docx\n"
                                   "  - {path: chapters, page-numbers: restart}\n"),
                        docs.dir.path()),
              (std::vector<std::string>{"a.docx continuous",
                                        "chapters/chapter 2.docx continuous restart-at 1",
                                        "chapters/chapter 10.docx continuous"}));
    // A given number behaves like a plain restart: chapter 2 gets the 4, and chapter 10 carries no
    // restart of its own.
    EXPECT_EQ(described(docs.parse("documents:\n  - a.docx\n"
                                   "  - {path: chapters, restart-at: 4}\n"),
                        docs.dir.path()),
              (std::vector<std::string>{"a.docx continuous",
                                        "chapters/chapter 2.docx continuous restart-at 4",
                                        "chapters/chapter 10.docx continuous"}));
    // Here the restart comes from the defaults and not from the folder's entry, so chapter 10
    // starts again at 1 as well.
    EXPECT_EQ(described(docs.parse("defaults: {page-numbers: restart}\n"
                                   "documents: [a.docx, chapters]\n"),
                        docs.dir.path()),
              (std::vector<std::string>{"a.docx continuous restart-at 1",
                                        "chapters/chapter 2.docx continuous restart-at 1",
                                        "chapters/chapter 10.docx continuous restart-at 1"}));
}

TEST(Recipe, PathsAreTakenAsWritten)
{
    const Documents docs;
    // No shell expansion and no environment: "~" and "$HOME" are names like any other.
    ::setenv("QUIREBIND_TEST_FOLDER", docs.dir.path().c_str(), 1);
    // When such a path is not there, the message says how it was taken.
    const std::string as_written = "; a recipe takes its paths as written, so ";
    const std::string folder_hint = "'*' matches no names (a folder's path adds its documents)";
    // The variable set above names the folder that does hold a.docx. If it were expanded, the file
    // would be found and the second case would fail for want of an error.
    const struct
    {
        const char* path;
        std::string hint; // after "there is no such file"
    } cases[] = {
        {"~/a.docx", as_written + "'~' is not the home folder"},
        {"$QUIREBIND_TEST_FOLDER/a.docx", as_written + "'$' starts no variable"},
        {"*.docx", as_written + folder_hint},
        {"~/${BOOK}/*.docx",
         as_written + "'~' is not the home folder, '$' starts no variable and " + folder_hint},
        // Not where a shell would expand them.
        {"notes~/price$5.docx", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            // The path is put in single quotes because an unquoted word starting with "*" is an
            // alias in YAML and would fail before it was taken as a path.
            docs.parse(std::string("documents:\n  - a.docx\n  - '") + c.path + "'\n");
            // Reached when parse returns normally; without it a recipe that was wrongly accepted
            // would pass the test.
            ADD_FAILURE() << "no error";
        } catch (const RecipeError& e) {
            // Position 3:5 is the third line, just after the dash and its space. The path in the
            // message is joined to the folder but otherwise as written, with nothing expanded.
            EXPECT_EQ(std::string(e.what()), "r.yaml:3:5: cannot read '" + docs.dir.file(c.path) +
                                                 "': there is no such file" + c.hint);
            // This flag separates a document that cannot be read from a mistake in the recipe's
            // text, for which the next test expects false.
            EXPECT_TRUE(e.unreadable());
        }
    }
    // An absolute path stays as it is.
    const Recipe recipe = docs.parse("documents: [a.docx, " + docs.dir.file("b.docx") + "]\n");
    // The folder is not put in front of a path that is already absolute; doubled, it would name a
    // file that does not exist.
    EXPECT_EQ(recipe.documents().at(1).path, docs.dir.file("b.docx"));
}

std::string repeated(const std::string& text, std::size_t times)
{
    std::string all;
    // The full size is reserved at once, since some callers build texts of several megabytes from
    // a single character.
    all.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// Each text holds one mistake, and the whole message is compared, position included. The expected
// limits follow from counting. The top map is level 1, so brackets from column 12 on reach level
// 17 with the sixteenth, at column 27. The one-line list has 3 tokens before its entries and 2 for
// each entry with its comma, so the 49999th comma, at column 400003, is token 100001. The
// oversized comment follows a first line of 28 bytes, so column 1048549 is byte 1048577, the first
// past 1 MB.
TEST(Recipe, ABadRecipeIsNamedWithItsLineAndColumn)
{
    const Documents docs;
    const struct
    {
        std::string text;
        // DIR in a message stands for the temporary folder, whose path is not known until the test
        // runs.
        const char* message;
        bool unreadable;
    } cases[] = {
        {"documents:\n  - a.docx\n  - path: b.docx\n    strat: odd-page\n",
         "r.yaml:4:5: unknown key 'strat' (known: path, start, keep-sections, keep-formatting, "
         "page-numbers, restart-at, page-number-format, into)",
         false},
        {"title: Book\ndocuments: [a.docx, b.docx]\n",
         "r.yaml:1:1: unknown key 'title' (known: output, update-fields, replace-input, defaults, documents)",
         false},
        {"documents:\n  - a.docx\n  - path: b.docx\n    keep-sections: sometimes\n",
         "r.yaml:4:20: keep-sections is true or false", false},
        {"documents:\n  - a.docx\n  - path: b.docx\n    start: odd\n",
         "r.yaml:4:12: unknown start 'odd' (continuous, new-page, odd-page or even-page)", false},
        {"documents:\n  - a.docx\n  - path: b.docx\n    page-numbers: again\n",
         "r.yaml:4:19: unknown page-numbers 'again' (continue or restart)", false},
        {"documents:\n  - a.docx\n  - path: b.docx\n    restart-at: -2\n",
         "r.yaml:4:17: restart-at is a page number (0 or more)", false},
        {"documents:\n  - a.docx\n  - path: b.docx\n    into: '{{intro}}'\n",
         "r.yaml:4:11: into '{{intro}}' is not a slot's name (the master's paragraph reads "
         "{{name}}; give the name without braces or spaces)",
         false},
        {"defaults:\n  into: intro\ndocuments: [a.docx, b.docx]\n",
         "r.yaml:2:3: unknown key 'into' (known: start, keep-sections, keep-formatting, "
         "page-numbers, restart-at, page-number-format)",
         false},
        {"documents:\n  - a.docx\n  - path: b.docx\n    page-number-format: arabic\n",
         "r.yaml:4:25: unknown page-number-format 'arabic' (decimal, lowerRoman, upperRoman, "
         "lowerLetter or upperLetter)",
         false},
        {"documents:\n  - a.docx\n",
         "r.yaml:2:3: documents lists 1 entry; a merge needs at least "
         "2 (the master first)",
         false},
        {"documents: a.docx\n", "r.yaml:1:12: documents is a list, the master first", false},
        {"output: x.docx\n",
         "r.yaml:1:1: no documents: a recipe lists them under 'documents', "
         "the master first",
         false},
        {"documents:\n  - a.docx\n  - [b.docx]\n",
         "r.yaml:3:5: a document is a path, or a map with a path and its settings", false},
        {"documents:\n  - a.docx\n  - start: odd-page\n", "r.yaml:3:5: a document without a path",
         false},
        {"documents: [a.docx, b.docx]\ndocuments: [a.docx, c.docx]\n",
         "r.yaml:2:1: 'documents' is given twice", false},
        {"documents:\n  - a.docx\n  - path: [b.docx\n",
         "r.yaml:4:1: end of sequence flow not found", false},
        {"- a.docx\n- b.docx\n",
         "r.yaml:1:1: a recipe is a map with the keys output, update-fields, replace-input, defaults, documents "
         "(documents is needed)",
         false},
        {"documents:\n  - a.docx\n  - path: b.docx\n    page-numbers: continue\n    restart-at: "
         "3\n",
         "r.yaml:4:19: page-numbers: continue and restart-at do not go together", false},
        {"documents:\n  - a.docx\n  - missing.docx\n",
         "r.yaml:3:5: cannot read 'DIR/missing.docx': there is no such file", true},
        {"documents:\n  - a.docx\n  - path: no-folder/\n",
         "r.yaml:3:11: cannot read 'DIR/no-folder/': there is no such file", true},
        // Refused before the YAML reader sees them: it took 240 bytes a character for these.
        {"documents: " + repeated("[", 900000),
         "r.yaml:1:27: nested more than 16 levels deep, which no recipe is", false},
        {"documents: " + repeated("{a: ", 900),
         "r.yaml:1:72: nested more than 16 levels deep, "
         "which no recipe is",
         false},
        {"documents:\n  - a.docx\n  - " + repeated("- ", 40) + "b.docx\n",
         "r.yaml:3:33: nested more than 16 levels deep, which no recipe is", false},
        {"documents:\n" +
             [] {
                 std::string stairs;
                 for (int i = 1; i < 40; ++i) {
                     stairs += std::string(static_cast<std::size_t>(i), ' ') + "key:\n";
                 }
                 return stairs;
             }(),
         "r.yaml:17:17: nested more than 16 levels deep, which no recipe is", false},
        {"documents: [" + repeated("a.docx, ", 60000) + "b.docx]\n",
         "r.yaml:1:400003: more than 100000 YAML tokens, which no recipe has", false},
        {"documents:\n" + repeated("  - a.docx\n", 60000),
         "r.yaml:50001:3: more than 100000 YAML tokens, which no recipe has", false},
        {"documents: [a.docx, b.docx]\n# " + repeated("x", 1 << 20) + "\n",
         "r.yaml:2:1048549: the recipe is over 1 MB, which no recipe is", false},
        {std::string("\xff\xfe"
                     "d\0o\0c\0",
                     8),
         "r.yaml:1:1: the recipe is UTF-16 or UTF-32 text; save it as UTF-8", false},
    };
    for (const auto& c : cases) {
        // Some of these texts are about a megabyte long, so the trace shows just their beginning.
        SCOPED_TRACE(c.text.substr(0, 120));
        try {
            docs.parse(c.text);
            ADD_FAILURE() << "no error";
        } catch (const RecipeError& e) {
            std::string expected = c.message;
            // Replaces the first DIR, which is enough because no message here holds more than one.
            if (const auto at = expected.find("DIR"); at != std::string::npos) {
                expected.replace(at, 3, docs.dir.path());
            }
            EXPECT_EQ(std::string(e.what()), expected);
            EXPECT_EQ(e.unreadable(), c.unreadable);
        }
    }
}

// Brackets, braces and dashes inside text (comments, quoted, plain and block scalars) are not
// nesting, and a long list is no more than a list: such recipes are read as before.
TEST(Recipe, WhatOnlyLooksNestedIsRead)
{
    const Documents docs;
    // Eighty opening brackets with none closed, far past the 16 levels allowed, so counting them
    // as nesting anywhere would refuse the recipe.
    const std::string deep = repeated("[", 40) + repeated("{", 40);
    // Each case hides the brackets in another kind of text and checks how it is read. In single
    // quotes a doubled quote stands for one; in double quotes a line break folds into a space; a
    // plain word may hold brackets after its first letter; a literal block keeps its blank line
    // and final line break. The last case starts with a byte order mark and has 5000 entries of
    // about 10 tokens, some 50000 in all, which stays under the limit of 100000.
    const struct
    {
        std::string text;
        std::string output;
        std::size_t documents;
    } cases[] = {
        {"# " + deep + "\noutput: '" + deep + "''s.docx'\ndocuments: [a.docx, b.docx]  # " + deep +
             "\n",
         deep + "'s.docx", 2},
        {"output: \"" + deep + "\\\"\n  " + deep + "\"\ndocuments:\n  - a.docx\n  - b.docx\n",
         deep + "\" " + deep, 2},
        {"output: out" + deep +
             ".docx\ndocuments:\n- a.docx # - - - - - - - - - - - - - - - - - -\n"
             "- b.docx\n",
         "out" + deep + ".docx", 2},
        {"output: |\n  " + deep + "\n\n  " + deep + "\ndocuments:\r\n  - a.docx\r\n  - b.docx\r\n",
         deep + "\n\n" + deep + "\n", 2},
        {"\xEF\xBB\xBF"
         "documents:\n" +
             repeated("  - {path: a.docx, start: odd-page}\n", 5000),
         "", 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 120));
        try {
            const Recipe recipe = docs.parse(c.text);
            // A recipe that names no output must give an empty path, not the folder itself.
            EXPECT_EQ(recipe.output(), c.output.empty() ? "" : docs.dir.file(c.output));
            EXPECT_EQ(recipe.documents().size(), c.documents);
        } catch (const RecipeError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// Under ASan, which cannot run under an address-space limit, the memory test skips.
#if defined(__SANITIZE_ADDRESS__)
#define QUIREBIND_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature. The inner test stands
// on a line of its own because a compiler without __has_feature could not parse it as part of the
// first condition.
#define QUIREBIND_TEST_ASAN 1
#endif
#endif

// Memory that runs out while a recipe is read (an address-space limit) is named as such, never
// passed on as std::bad_alloc. A list at the limit of tokens needs some 25 MB to read.
TEST(Recipe, RunningOutOfMemoryIsNamed)
{
#ifdef QUIREBIND_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    const Documents docs;
    // Each entry costs two tokens, the x and its comma, so 49000 of them make about 98000: close
    // to the limit of 100000, but not refused for it.
    const std::string text = "documents: [" + repeated("x, ", 49000) + "x]\n";
    // With 4 MB to spare the reading runs out of memory. With 256 MB it gets through the whole
    // list and then fails on the first entry, because there is no file named x, which shows that
    // the limit itself does not break the reading.
    const struct
    {
        std::size_t room_mb;
        std::string report;
    } cases[] = {
        {4, "r.yaml: there is not enough memory to read the recipe (unreadable)"},
        {256, "r.yaml:1:13: cannot read '" + docs.dir.file("x") + "': there is no such file " +
                  "(unreadable)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.room_mb) + " MB to spare");
        // The limit holds for a whole process, so it is set in a forked child and the test program
        // keeps its own memory. The string the function returns comes back as the child's report.
        const test::ChildResult r = test::run_forked([&] {
            // If the limit cannot be set, the reason becomes the report, which then matches no
            // expected text and is printed by the failure.
            if (const std::string failed = test::limit_address_space(c.room_mb);
                !failed.empty()) {
                return failed;
            }
            try {
                docs.parse(text);
                return std::string("read");
            } catch (const RecipeError& e) {
                // The marker puts the flag into the same string, as that is what the child hands
                // back.
                return std::string(e.what()) + (e.unreadable() ? " (unreadable)" : "");
            }
        });
        // A child ended by a signal, such as the abort that follows an uncaught exception, fails
        // here even before its report is compared.
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.report, c.report);
    }
}

// ---------------------------------------------------------------------------------------------
// The command

// Runs quirebind-merge in `folder`, with `input` on its standard input (a file's path, or "").
test::ChildResult run(const std::string& folder, const std::vector<std::string>& args,
                      const std::string& input = "")
{
    // The function passed last runs in the child before the program starts, so changing the folder
    // and standard input there leaves the test process as it was.
    return test::run_program(QUIREBIND_MERGE_PROGRAM, args, [&folder, &input]() {
        if (::chdir(folder.c_str()) != 0) {
            // The statuses 120 and 121 are not among those the tests expect from the command (0, 1
            // and 2), so a failed preparation cannot pass for its answer. _exit ends the child
            // without running the exit handlers it inherited from the test program.
            _exit(120);
        }
        // The file is opened after the change of folder, so a relative path would be looked up
        // there; the callers pass full paths. With an empty input, standard input stays as it was
        // inherited.
        if (!input.empty()) {
            const int fd = ::open(input.c_str(), O_RDONLY);
            if (fd < 0 || ::dup2(fd, 0) < 0) {
                _exit(121);
            }
        }
    });
}

// A package's entries and their contents (the archive's own bytes may differ in time stamps).
std::vector<std::string> contents(const std::string& path)
{
    return test::zip_contents(test::read_file(path));
}

// Merges the same documents once by options and once by recipe, then compares the entries of the
// two packages. The options --page-breaks, --keep-sections and --update-fields correspond to
// start: new-page, keep-sections: true and update-fields: true. The second half does the same for
// --start and --page-numbers.
TEST(RecipeCommand, ARecipeThatSaysWhatTheFlagsSayMakesTheSameOutput)
{
    const Documents docs;
    const auto flags =
        run(docs.dir.path(), {"--page-breaks", "--keep-sections", "--update-fields", "-o",
                              "flags.docx", "a.docx", "--folder", "chapters", "b.docx"});
    ASSERT_EQ(flags.exit_code, 0) << flags.err;
    // The recipe lies one folder below the place the command runs in, so its paths need "../".
    // They would not be found if they were taken from the working folder.
    std::filesystem::create_directory(docs.dir.file("recipes"));
    test::write_file(docs.dir.file("recipes/book.yaml"),
                     "output: ../recipe.docx\nupdate-fields: true\n"
                     "defaults: {start: new-page, keep-sections: true}\n"
                     "documents: [../a.docx, ../chapters/, ../b.docx]\n");
    const auto recipe = run(docs.dir.path(), {"--recipe", "recipes/book.yaml"});
    ASSERT_EQ(recipe.exit_code, 0) << recipe.err;
    EXPECT_EQ(recipe.err, "");
    // The output's path was not typed: the command says where it wrote.
    EXPECT_EQ(recipe.out, "wrote 'recipes/../recipe.docx'\n");
    EXPECT_EQ(contents(docs.dir.file("recipe.docx")), contents(docs.dir.file("flags.docx")));

    // The flags' new options, and a recipe on standard input whose paths start where the
    // command runs; -o wins over the recipe's output.
    const auto start = run(docs.dir.path(), {"--start", "odd-page", "--page-numbers", "restart",
                                             "-o", "start-flags.docx", "a.docx", "b.docx"});
    ASSERT_EQ(start.exit_code, 0) << start.err;
    // This text names an output of its own, so the later check that ignored.docx does not exist
    // shows that -o replaced it and did not add a second file.
    test::write_file(docs.dir.file("stdin.yaml"),
                     "output: ignored.docx\n"
                     "documents:\n  - a.docx\n  - {path: b.docx, start: odd-page, "
                     "page-numbers: restart}\n");
    const auto piped = run(docs.dir.path(), {"--recipe", "-", "-o", "start-recipe.docx"},
                           docs.dir.file("stdin.yaml"));
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_FALSE(std::filesystem::exists(docs.dir.file("ignored.docx")));
    EXPECT_EQ(contents(docs.dir.file("start-recipe.docx")),
              contents(docs.dir.file("start-flags.docx")));
}

// Runs the command on inputs it must refuse. Status 2 stands for a mistake in the recipe or the
// options, including an output that would overwrite what is read; status 1 is for files that
// cannot be read and for a slot the master does not have. All the cases share one folder, so after
// each run the files that must not change are checked again.
TEST(RecipeCommand, ExitStatusesAndNothingWritten)
{
    const Documents docs;
    test::write_file(docs.dir.file("bad.yaml"),
                     "output: out.docx\ndocuments:\n  - a.docx\n  - path: b.docx\n    strat: x\n");
    test::write_file(docs.dir.file("missing.yaml"),
                     "output: out.docx\ndocuments:\n  - a.docx\n  - gone.docx\n");
    test::write_file(docs.dir.file("slot.yaml"),
                     "output: out.docx\ndocuments:\n  - a.docx\n  - {path: b.docx, into: intro}\n");
    // Names no output, so the same recipe serves for the missing-output error and for the cases
    // that give one with -o.
    test::write_file(docs.dir.file("good.yaml"), "documents: [a.docx, b.docx]\n");
    // The recipe names itself as its output. It is also the text fed to standard input in the "-"
    // case, where the command has to recognise the file without having been given its name as the
    // recipe.
    const std::string self_text = "output: self.yaml\ndocuments: [a.docx, b.docx]\n";
    test::write_file(docs.dir.file("self.yaml"), self_text);
    const std::string master_before = test::read_file(docs.dir.file("a.docx"));
    // Once 3.5 GB and 49 s of yaml-cpp before exit 2, std::bad_alloc under `ulimit -v 1G`.
    test::write_file(docs.dir.file("deep.yaml"), "documents: " + repeated("[", 900000));
    // At 15 MB this is refused for its size while being read, with status 1. deep.yaml holds the
    // same kind of text but stays under 1 MB, so it is read and then refused for its nesting, with
    // status 2.
    test::write_file(docs.dir.file("huge.yaml"), "documents: " + repeated("[", 15 << 20));
    const struct
    {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--recipe", "bad.yaml"}, 2, "bad.yaml:5:5: unknown key 'strat'"},
        {{"--recipe", "missing.yaml"},
         1,
         "missing.yaml:4:5: cannot read 'gone.docx': there is no such file"},
        {{"--recipe", "nowhere.yaml", "-o", "out.docx"},
         1,
         "cannot read the recipe 'nowhere.yaml': there is no such file"},
        {{"--recipe", "slot.yaml"},
         1,
         "cannot put a document into the slot {{intro}}: 'a.docx' has no paragraph reading "
         "{{intro}}"},
        {{"--recipe", "good.yaml"}, 2, "no output given (-o OUT.docx, or output: in the recipe)"},
        {{"--recipe", "good.yaml", "-o", "out.docx", "c.docx"},
         2,
         "give either a recipe or documents, not both"},
        {{"--start", "sideways", "-o", "out.docx", "a.docx", "b.docx"},
         2,
         "unknown --start 'sideways' (continuous, new-page, odd-page or even-page)"},
        {{"--page-numbers", "again", "-o", "out.docx", "a.docx", "b.docx"},
         2,
         "unknown --page-numbers 'again' (continue or restart)"},
        // The recipe is never the output, nor, unless asked, one of its documents.
        {{"--recipe", "self.yaml"},
         2,
         "quirebind-merge: cannot write 'self.yaml': it is the recipe 'self.yaml', which the "
         "merge reads\n"},
        {{"--recipe", "good.yaml", "-o", "./good.yaml", "--replace-input"},
         2,
         "quirebind-merge: cannot write './good.yaml': it is the recipe 'good.yaml', which the "
         "merge reads\n"},
        {{"--recipe", "-", "-o", "self.yaml"},
         2,
         "quirebind-merge: cannot write 'self.yaml': it is the recipe read from standard input, "
         "which the merge reads\n"},
        {{"--recipe", "good.yaml", "-o", "a.docx"},
         2,
         "quirebind-merge: cannot write 'a.docx': it is the master 'a.docx', which the merge "
         "reads (--replace-input replaces it)\n"},
        {{"--recipe", "deep.yaml", "-o", "out.docx"},
         2,
         "quirebind-merge: deep.yaml:1:27: nested more than 16 levels deep, which no recipe is\n"},
        {{"--recipe", "huge.yaml", "-o", "out.docx"},
         1,
         "quirebind-merge: cannot read the recipe 'huge.yaml': it is over 1 MB, which no recipe "
         "is\n"},
    };
    for (const auto& c : cases) {
        // The second argument is read without a check, so each case must have at least two.
        SCOPED_TRACE(c.args.front() + " " + c.args.at(1));
        const bool piped = c.args.at(1) == "-";
        const auto result =
            run(docs.dir.path(), c.args, piped ? docs.dir.file("self.yaml") : std::string());
        EXPECT_EQ(result.exit_code, c.status);
        // Looks for the text anywhere in the error output, because some cases give just the part
        // that matters, without the program's name or the list of known keys.
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        // No case may leave out.docx behind. Since the folder is shared, a file written by one
        // case would make the ones after it fail too.
        EXPECT_FALSE(std::filesystem::exists(docs.dir.file("out.docx")));
        // Several cases aim the output at the recipe or at the master, so both are compared byte
        // for byte with what they held before the first run.
        EXPECT_EQ(test::read_file(docs.dir.file("self.yaml")), self_text);
        EXPECT_EQ(test::read_file(docs.dir.file("a.docx")), master_before);
    }
}

// A folder entry that holds the output does not merge it in again, and an empty one is told,
// with the slot it was to fill.
TEST(RecipeCommand, FolderEntriesHoldingTheOutputOrNothing)
{
    const Documents docs;
    // The master has a paragraph for the slot, so the slot itself is found and the message about
    // it comes from having no document to fill it.
    DocxBuilder()
        .body(DocxBuilder::paragraph("master") + DocxBuilder::paragraph("{{appendix}}"))
        .write(docs.dir.file("slots.docx"));
    std::filesystem::create_directory(docs.dir.file("empty"));
    test::write_file(docs.dir.file("book.yaml"),
                     "output: chapters/Book.docx\n"
                     "documents:\n  - slots.docx\n  - chapters\n"
                     "  - {path: empty, into: appendix}\n");
    const std::string empty_told = "quirebind-merge: the folder 'empty' holds no .docx documents: "
                                   "it adds nothing to the merge\n";
    const std::string slot_told = "quirebind-merge: the slot {{appendix}} of 'slots.docx' is left "
                                  "as it is: no document goes into it\n";
    const std::string output_told = "quirebind-merge: 'chapters/Book.docx' is the output, so it "
                                    "is not merged as a document of the folder 'chapters'\n";
    // The first run writes Book.docx into the chapters folder that it also merges. The second run
    // finds it there and must leave it out, or the book would contain its own earlier version.
    for (int run_number = 0; run_number < 2; ++run_number) {
        SCOPED_TRACE(run_number);
        const auto result = run(docs.dir.path(), {"--recipe", "book.yaml"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // The message about the output appears in the second run alone, and comes before the two
        // about the empty folder and its slot, which both runs give.
        EXPECT_EQ(result.err,
                  (run_number == 0 ? std::string() : output_told) + empty_told + slot_told);
        const std::string output = test::read_file(docs.dir.file("chapters/Book.docx"));
        // The same four paragraphs are expected both times. The slot's paragraph stays in the text
        // as it was, and chapter 2 comes before chapter 10.
        EXPECT_EQ(test::body_summary(output),
                  (std::vector<std::string>{"p:master", "p:{{appendix}}", "p:chapter 2",
                                            "p:chapter 10"}));
        EXPECT_EQ(test::output_problems(output), std::vector<std::string>{});
    }
}

} // namespace
} // namespace quirebind
