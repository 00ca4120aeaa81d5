// The settings table against everything that describes the settings to people: the command's
// --help, its manual page, the Python module's type hints and the README's table. Each setting
// is one row of the table; these may not drift from it.
#include "child_process.h"

#include <quirebind/settings.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace quirebind {
namespace {

// A file that cannot be opened gives an empty string, not an error. The tests notice it later: the
// README's marker is not found, no manual entry matches, or the stub fails its check for being
// empty.
std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string source_dir = QUIREBIND_SOURCE_DIR;

// The README's settings table as the table gives it.
std::string readme_table()
{
    std::string text = "| recipe | command line | Python | takes | default |\n"
                       "|---|---|---|---|---|\n";
    // Rows follow the order of the table, and the README is compared as exact text, so moving a
    // setting in the table also moves its row there.
    for (const SettingInfo& s : setting_table()) {
        std::string takes;
        switch (s.kind()) {
        case SettingKind::flag:
            takes = "`true` or `false`";
            break;
        case SettingKind::word:
            for (const std::string_view word : s.words()) {
                // The separator goes before each word but the first: words a and b give `a`, `b`,
                // each in its own backquotes.
                takes += (takes.empty() ? "" : ", ") + ("`" + std::string(word) + "`");
            }
            break;
        case SettingKind::number:
            takes = "a number from " + std::to_string(s.minimum()) + " to " +
                    std::to_string(s.maximum());
            break;
        case SettingKind::name:
            takes = "a slot's name";
            break;
        }
        std::string option = s.option().empty() ? "" : "`--" + std::string(s.option()) + "`";
        if (!s.alias().empty()) {
            option += ", `--" + std::string(s.alias()) + "` (" + std::string(s.alias_value()) + ")";
        }
        // per_merge() is asked first, so a setting of the whole merge is marked as such whatever
        // for_every_document() says.
        const std::string where = s.per_merge()            ? " (the merge)"
                                  : s.for_every_document() ? ""
                                                           : " (a document's own)";
        // A setting without a default leaves its last cell blank; quoting the empty string would
        // put a bare pair of backquotes there.
        text += "| `" + std::string(s.key()) + "`" + where + " | " + option + " | `" +
                std::string(s.keyword()) + "` | " + takes + " | " +
                (s.default_value().empty() ? std::string()
                                           : "`" + std::string(s.default_value()) + "`") +
                " |\n";
    }
    return text;
}

TEST(SettingsTable, TheReadmeShowsTheTable)
{
    const std::string readme = file_text(source_dir + "/README.md");
    // The marker includes its line break, so the text cut out below starts at the header row. The
    // end marker has none in front: the last row brings its own, and a blank line on either side
    // would count as a difference.
    const std::string begin =
        "<!-- the settings table: generated, see tests/merge/settings_table_test.cpp -->\n";
    const std::string end = "<!-- end of the settings table -->";
    const auto from = readme.find(begin);
    const auto to = readme.find(end);
    ASSERT_NE(from, std::string::npos) << "the README has no settings table";
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), readme_table())
        << "the README's settings table differs from the settings table; it reads:\n"
        << readme_table();
}

TEST(SettingsTable, TheHelpAndTheManualPageNameEveryOption)
{
    const test::ChildResult help = test::run_program(QUIREBIND_MERGE_PROGRAM, {"--help"});
    ASSERT_EQ(help.exit_code, 0) << help.err;
    const std::string page = file_text(source_dir + "/packaging/quirebind-merge.1");
    // Spells an option as the page's source does, with a backslash before each hyphen: a-b becomes
    // \-\-a\-b.
    const auto man = [](std::string_view option) {
        std::string escaped = "\\-\\-";
        for (const char c : option) {
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        return escaped;
    };
    for (const SettingInfo& s : setting_table()) {
        for (const std::string_view option : {s.option(), s.alias()}) {
            if (option.empty()) {
                continue;
            }
            SCOPED_TRACE(option);
            // The line break and two spaces tie the match to the start of a help line, so a
            // mention of the option inside a description does not count. The space added in the
            // search keeps --a from being found in --a-b.
            std::string shown = "\n  --" + std::string(option);
            // Only the option itself is shown with a value name; an alias stands for one fixed
            // value and takes none.
            if (option == s.option() && !s.value_name().empty()) {
                shown += " " + std::string(s.value_name());
            }
            EXPECT_NE(help.out.find(shown + " "), std::string::npos) << help.out;
            // An entry of its own in the page: the line after a .TP names it.
            bool entry = false;
            for (auto at = page.find("\n.TP\n"); at != std::string::npos && !entry;
                 at = page.find("\n.TP\n", at + 1)) {
                // The five characters skipped are the .TP line with the breaks around it; the tag
                // runs from there to the end of its line.
                const std::string tag = page.substr(at + 5, page.find('\n', at + 5) - at - 5);
                const auto found = tag.find(man(option));
                const auto after = found + man(option).size();
                // The first test must come first: when nothing was found, the position after it
                // means nothing. What follows the option has to end the name, so a longer option
                // with the same beginning does not pass for it.
                entry = found != std::string::npos &&
                        (after == tag.size() || tag[after] == ' ' || tag[after] == '"');
            }
            EXPECT_TRUE(entry) << man(option) << " has no entry of its own in the manual page";
        }
    }
}

TEST(SettingsTable, ThePythonTypeHintsTakeEverySettingAsTheModuleDoes)
{
    const std::string stub = file_text(source_dir + "/src/python/quirebind.pyi");
    ASSERT_FALSE(stub.empty());
    // Keyword arguments: `name: Optional[T] = None,` in merge()'s two overloads and, for the
    // settings of the whole merge, in merge_recipe() as well.
    std::map<std::string, int> keyword_lines;
    std::map<std::string, std::string> annotations;
    // The match starts at the line break before an argument and stops at its comma, leaving the
    // next break for the next argument, so adjacent lines are all found.
    const std::regex keyword(R"(\n    (\w+): Optional\[(\w+)\] = None,)");
    for (std::sregex_iterator it(stub.begin(), stub.end(), keyword), end; it != end; ++it) {
        ++keyword_lines[(*it)[1]];
        annotations[(*it)[1]] = (*it)[2];
    }
    // A document's own settings: the keys of the input dicts.
    std::set<std::string> dict_keys;
    const auto dict = stub.find("class _Settings(TypedDict, total=False):\n");
    ASSERT_NE(dict, std::string::npos);
    std::istringstream lines(stub.substr(dict));
    std::string line;
    // Drops the class line, which is not indented and would end the loop at once. The keys then
    // run to the first line without the indent.
    std::getline(lines, line);
    while (std::getline(lines, line) && line.starts_with("    ")) {
        dict_keys.insert(line.substr(4, line.find(':') - 4));
    }
    // These two are arguments of the functions but not settings; listing them here lets the
    // closing check accept them.
    std::set<std::string> keywords = {"progress", "output"};
    for (const SettingInfo& s : setting_table()) {
        const std::string name(s.keyword());
        SCOPED_TRACE(name);
        keywords.insert(name);
        const int expected = s.per_merge() ? 3 : s.for_every_document() ? 2 : 0;
        // Looking up a missing name adds it with a count of zero. The closing loop then meets it
        // too, but it is already among the keywords.
        EXPECT_EQ(keyword_lines[name], expected);
        EXPECT_EQ(dict_keys.count(name), s.per_document() ? 1u : 0u);
        const std::string type = annotations[name];
        switch (s.kind()) {
        // A setting that is no keyword argument has no type recorded, hence the empty case; the
        // count above has already caught a keyword that is missing.
        case SettingKind::flag:
            EXPECT_TRUE(type.empty() || type == "bool") << type;
            break;
        case SettingKind::number:
            EXPECT_TRUE(type.empty() || type == "int") << type;
            break;
        case SettingKind::name:
            EXPECT_TRUE(type.empty() || type == "str") << type;
            break;
        case SettingKind::word: {
            // Its type is a Literal of exactly the setting's words.
            std::string literal;
            for (const std::string_view word : s.words()) {
                literal += (literal.empty() ? "" : ", ") + ("\"" + std::string(word) + "\"");
            }
            // The words must stand in the table's order, and the closing bracket and line break
            // rule out extra ones: for a type T with words a and b, the line is T = Literal["a",
            // "b"].
            EXPECT_NE(stub.find("\n" + type + " = Literal[" + literal + "]\n"), std::string::npos)
                << type;
            break;
        }
        }
    }
    // And nothing the table lacks.
    for (const auto& [name, count] : keyword_lines) {
        EXPECT_EQ(keywords.count(name), 1u) << name << " is in the stub but not in the table";
    }
    for (const std::string& name : dict_keys) {
        EXPECT_EQ(keywords.count(name), 1u) << name << " is in the stub but not in the table";
    }
}

} // namespace
} // namespace quirebind
