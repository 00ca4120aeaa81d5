/*
 * Turns the text of a YAML recipe into a Recipe: an output path, merge settings and an ordered
 * list of documents. read_recipe fetches the text from a file or standard input and hands it to
 * parse_recipe, which runs a Reader over it. The Reader checks size and shape first, lets yaml-cpp
 * build the node tree, then walks the top map and adds the documents last, once the defaults are
 * known. Mistakes in the text surface as RecipeError with the position in the recipe, its flag
 * telling whether something could not be read (true) or the recipe itself is wrong (false).
 */
#include <quirebind/recipe.h>

#include "filelist/folder_scan.h"
#include "quoted.h"
#include "recipe/recipe_limits.h"
#include "settings/setting_table.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quirebind {

namespace {

// The keys a document's entry, the defaults and the recipe itself take: the table's, and the
// recipe's own.
std::string document_keys() { return "path, " + detail::listed_keys(detail::document); }
std::string default_keys() { return detail::listed_keys(detail::every_document); }
std::string top_keys()
{
    return "output, " + detail::listed_keys(detail::merge) + ", defaults, documents";
}

std::string reason_of(int error)
{
    switch (error) {
    case ENOENT:
        return "there is no such file";
    case EACCES:
        return "permission denied";
    default:
        return std::strerror(error);
    }
}

// For a path the recipe names that is not there: what in it a shell would have expanded, which a
// recipe takes as written ("" when nothing).
std::string literal_hint(const std::string& written)
{
    // Up to three clauses are gathered first, so that the joining words can depend on how many
    // there are.
    std::vector<std::string> clauses;
    if (written.starts_with('~')) {
        clauses.emplace_back("'~' is not the home folder");
    }
    // A '$' counts only before a letter, '_' or '{', so "cost$5.pdf" gets no clause. The cast
    // matters because isalpha is undefined for negative char values, which bytes of UTF-8 text can
    // be.
    const auto dollar = written.find('$');
    if (dollar != std::string::npos && dollar + 1 < written.size() &&
        (std::isalpha(static_cast<unsigned char>(written[dollar + 1])) != 0 ||
         written[dollar + 1] == '{' || written[dollar + 1] == '_')) {
        clauses.emplace_back("'$' starts no variable");
    }
    if (written.find('*') != std::string::npos) {
        clauses.emplace_back("'*' matches no names (a folder's path adds its documents)");
    }
    std::string hint;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        hint += (i == 0                    ? "; a recipe takes its paths as written, so "
                 : i + 1 == clauses.size() ? " and "
                                           : ", ") +
                clauses[i];
    }
    return hint;
}

// Holds what stays the same through one reading: the name for messages, the folder that relative
// paths start from and the command line's settings. Its methods are const; the recipe being built
// is passed along instead of stored.
class Reader
{
public:
    Reader(std::string name, std::string folder, DocumentSettings command_line)
        : name_(std::move(name)), folder_(std::move(folder)), command_line_(std::move(command_line))
    {
    }

    Recipe read(const std::string& text)
    {
        YAML::Node root;
        // Must come before YAML::Load: it throws on text that is too large or too deeply nested,
        // so the parser never builds a tree from it.
        check_recipe_size(text, name_);
        try {
            root = YAML::Load(text);
        } catch (const YAML::ParserException& e) {
            fail(e.mark, e.msg, false);
        }
        if (!root.IsMap()) {
            fail(root.Mark(),
                 "a recipe is a map with the keys " + top_keys() + " (documents is needed)", false);
        }
        Recipe recipe;
        DocumentSettings defaults;
        YAML::Node documents;
        bool documents_given = false;
        std::set<std::string> seen;
        for (auto it = root.begin(); it != root.end(); ++it) {
            // Keys may come in any order, so nothing in this loop may depend on a key that could
            // stand further down.
            const YAML::Node key_node = it->first;
            const std::string key = key_of(key_node, seen);
            const YAML::Node value = it->second;
            if (key == "output") {
                recipe.set_output(path_of(value, "output"));
            } else if (const detail::SettingRow* row = detail::find_row(key, detail::merge)) {
                set_from(*row, value,
                         [&](const SettingValue& v) { recipe.settings().set(key, v); });
            } else if (key == "defaults") {
                if (!value.IsMap()) {
                    fail(value.Mark(), "defaults is a map of settings (" + default_keys() + ")",
                         false);
                }
                defaults = choices(value, false);
            } else if (key == "documents") {
                // Only kept here. The entries need the defaults, and a "defaults" key may follow
                // "documents", so they are read after the loop.
                documents = value;
                documents_given = true;
            } else {
                fail(key_node.Mark(), "unknown key '" + key + "' (known: " + top_keys() + ")",
                     false);
            }
        }
        // A missing key and a key with the wrong kind of value get different messages:
        // "documents:" with nothing after it passes this test and is refused by the next one.
        if (!documents_given) {
            fail(root.Mark(),
                 "no documents: a recipe lists them under "
                 "'documents', the master first",
                 false);
        }
        if (!documents.IsSequence()) {
            fail(documents.Mark(), "documents is a list, the master first", false);
        }
        // Counts entries, not files: one folder holding ten files is a single entry and is
        // refused, while two folders pass whatever they hold.
        if (documents.size() < 2) {
            fail(documents.Mark(),
                 "documents lists " + std::to_string(documents.size()) +
                     (documents.size() == 1 ? " entry" : " entries") +
                     "; a merge needs at least 2 (the master first)",
                 false);
        }
        // A document's own settings, then the command line's, then the recipe's defaults.
        const DocumentSettings fallback = command_line_.or_else(defaults);
        // Entries are added in the order written, which keeps the master first.
        for (const YAML::Node& entry : documents) {
            add_entry(entry, fallback, recipe);
        }
        return recipe;
    }

private:
    // A recipe that cannot be used, at `mark`.
    [[noreturn]] void fail(const YAML::Mark& mark, const std::string& what, bool unreadable) const
    {
        // yaml-cpp counts lines and columns from 0 and people count from 1. A null mark has no
        // position, so it is given as 1:1, the same as in the text that at() builds.
        const int line = mark.is_null() ? 1 : mark.line + 1;
        const int column = mark.is_null() ? 1 : mark.column + 1;
        throw RecipeError(at(mark) + what, unreadable, name_, line, column);
    }

    std::string at(const YAML::Mark& mark) const
    {
        if (mark.is_null()) {
            return name_ + ":1:1: "; // an empty recipe
        }
        return name_ + ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1) +
               ": ";
    }

    // `seen` belongs to one map, so a key may stand both in the defaults and in an entry, but not
    // twice in either. A repeat is refused, so neither value silently wins.
    std::string key_of(const YAML::Node& key, std::set<std::string>& seen) const
    {
        if (!key.IsScalar()) {
            fail(key.Mark(), "a key is a word", false);
        }
        if (!seen.insert(key.Scalar()).second) {
            fail(key.Mark(), "'" + key.Scalar() + "' is given twice", false);
        }
        return key.Scalar();
    }

    // `what` completes the message, as in "output is a path". A key with nothing after it holds a
    // null node, which is not a scalar and is refused here.
    std::string scalar(const YAML::Node& value, const std::string& key, const char* what) const
    {
        if (!value.IsScalar()) {
            fail(value.Mark(), key + " is " + what, false);
        }
        return value.Scalar();
    }

    // Gives `set` the value of `row` the node holds, as the table takes it; a value the row
    // does not take is refused at the node.
    void set_from(const detail::SettingRow& row, const YAML::Node& value,
                  const std::function<void(const SettingValue&)>& set) const
    {
        // Both a value of the wrong kind and one that `set` rejects arrive as SettingError;
        // catching them together gives each the position of the value. Numbers and yes/no words
        // are passed on as their text.
        try {
            if (!value.IsScalar()) {
                detail::refuse_kind(row, row.key);
            }
            set(SettingValue(value.Scalar()));
        } catch (const SettingError& e) {
            fail(value.Mark(), e.what(), false);
        }
    }

    // A path as written, from the recipe's folder.
    std::string path_of(const YAML::Node& value, const std::string& key) const
    {
        // With the folder "/books", "a.pdf" becomes "/books/a.pdf" and "/x/a.pdf" stays as it is.
        // With an empty folder the path is left relative, so it counts from the current directory.
        const std::string path = scalar(value, key, "a path");
        if (path.empty()) {
            fail(value.Mark(), key + " is an empty path", false);
        }
        if (path.front() == '/' || folder_.empty()) {
            return path;
        }
        return folder_ + "/" + path;
    }

    // Reads one map of settings, either the defaults or a document's entry. With `document` true,
    // `path` and `path_mark` must both be set, since they are written through as soon as a "path"
    // key appears; `path` is left alone when there is none. The result holds just what this map
    // gives, before any fallback is applied.
    DocumentSettings choices(const YAML::Node& map, bool document, std::string* path = nullptr,
                             YAML::Mark* path_mark = nullptr) const
    {
        DocumentSettings c;
        std::set<std::string> seen;
        std::map<std::string, YAML::Mark> marks;
        // The scope decides which rows of the table are found, so a key meant for single documents
        // is unknown inside the defaults, as "path" is.
        const unsigned scope = document ? detail::document : detail::every_document;
        for (auto it = map.begin(); it != map.end(); ++it) {
            const YAML::Node key_node = it->first;
            const std::string key = key_of(key_node, seen);
            const YAML::Node value = it->second;
            if (key == "path" && document) {
                *path = path_of(value, key);
                *path_mark = value.Mark();
            } else if (const detail::SettingRow* row = detail::find_row(key, scope)) {
                set_from(*row, value, [&](const SettingValue& v) { c.set(key, v); });
                marks.emplace(key, value.Mark());
            } else {
                fail(key_node.Mark(),
                     "unknown key '" + key +
                         "' (known: " + (document ? document_keys() : default_keys()) + ")",
                     false);
            }
        }
        // Settings that are each valid may still clash, so they are checked together once the map
        // has been read.
        try {
            c.check();
        } catch (const SettingError& e) {
            // Said where the first of the settings that contradict each other stands.
            YAML::Mark first = map.Mark();
            // The setting is recognised by the message starting with its key. The map is sorted,
            // so when one key begins another, as "ab" does "abc", the longer one comes later and
            // its mark wins.
            for (const auto& [key, mark] : marks) {
                if (std::string(e.what()).starts_with(key)) {
                    first = mark;
                }
            }
            fail(first, e.what(), false);
        }
        return c;
    }

    // One entry may add one document (a file), several (a folder) or none (an empty folder).
    void add_entry(const YAML::Node& entry, const DocumentSettings& fallback, Recipe& recipe) const
    {
        std::string path;
        // Starts at the entry and is moved by choices() to the path's value, so a file that cannot
        // be read is reported at its path, not at the top of its map.
        YAML::Mark mark = entry.Mark();
        DocumentSettings own;
        if (entry.IsScalar()) {
            path = path_of(entry, "a document");
        } else if (entry.IsMap()) {
            own = choices(entry, true, &path, &mark);
            // path_of refuses empty paths, so an empty one here means that the map had no "path"
            // key.
            if (path.empty()) {
                fail(entry.Mark(), "a document without a path", false);
            }
        } else {
            fail(entry.Mark(), "a document is a path, or a map with a path and its settings",
                 false);
        }
        const DocumentSettings settings = own.or_else(fallback);
        struct stat st = {};
        // A failed stat is not reported here; the path goes on to check_readable, which gives the
        // reason.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::vector<std::string> files;
            try {
                files = folder_documents(path);
            } catch (const Error& e) {
                fail(mark, e.what(), true);
            }
            // A folder of chapters restarted by its entry restarts at its first chapter; the
            // others go on from it, as the chapters of one part do.
            DocumentSettings going_on = settings;
            // Asks the entry's own settings, not the merged ones. Only the copy is changed: for
            // files a, b and c, a keeps `settings` with the restart, and b and c take `going_on`.
            if (own.values().restarts_page_numbers()) {
                going_on.values().restart_page_numbers = false;
                going_on.values().first_page_number = detail::Choice<int>(1);
            }
            // Not an error at this point: the folder adds no document and is noted in the recipe's
            // settings instead.
            if (files.empty()) {
                recipe.settings().add_empty_folder({path, *settings.values().into});
            }
            for (std::size_t i = 0; i < files.size(); ++i) {
                MergeDocument found{std::move(files[i]), i == 0 ? settings : going_on};
                found.folder = path;
                recipe.documents().push_back(std::move(found));
            }
            return;
        }
        check_readable(path, mark);
        recipe.documents().push_back({path, settings});
    }

    // A document the recipe names is there and can be read, so the mistake is shown where it
    // was made rather than as a failed merge.
    void check_readable(const std::string& path, const YAML::Mark& mark) const
    {
        // Opened only to learn whether it can be. O_NONBLOCK keeps a named pipe without a writer
        // from hanging the open.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            // Saved at once, since building the strings below may change errno.
            const int error = errno;
            // The hint should judge only what the recipe says: without this, a '$' in the name of
            // the recipe's own folder would be blamed on the path.
            const std::string from_folder = folder_ + "/";
            const std::string written = !folder_.empty() && path.starts_with(from_folder)
                                            ? path.substr(from_folder.size())
                                            : path;
            fail(mark,
                 "cannot read " + quoted(path) + ": " + reason_of(error) +
                     (error == ENOENT ? literal_hint(written) : ""),
                 true);
        }
        ::close(fd);
    }

    std::string name_;
    std::string folder_;
    DocumentSettings command_line_;
};

// "a/r.yaml" gives "a", "/r.yaml" gives "/", and "r.yaml" gives "", which path_of takes as no
// folder to add.
std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads to the end without closing the file, which stays the caller's.
std::string read_all(std::FILE* file, const std::string& name)
{
    std::string text;
    char buffer[65536];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        text.append(buffer, n);
        // Checked after each block, so an endless input stops at most one buffer past the limit. A
        // text of exactly the limit is accepted.
        if (text.size() > max_recipe_size) {
            throw RecipeError("cannot read the recipe " + name +
                                  ": it is over 1 MB, which no "
                                  "recipe is",
                              true);
        }
        // A short read means the end or an error, and only ferror tells them apart.
        if (n < sizeof buffer) {
            if (std::ferror(file) != 0) {
                throw RecipeError("cannot read the recipe " + name + ": " + std::strerror(errno),
                                  true);
            }
            return text;
        }
    }
}

} // namespace

// The recipe's data, held through a pointer that each constructor fills, so the accessors can use
// it without a null check.
struct Recipe::Members
{
    std::string output;
    Settings settings;
    std::vector<MergeDocument> documents;
};

Recipe::Recipe() : m_(std::make_unique<Members>()) {}
Recipe::Recipe(const Recipe& other) : m_(std::make_unique<Members>(*other.m_)) {}
// Moves the contents into new Members and leaves the other recipe its own, so a moved-from recipe
// can still be read or assigned to. Taking over the pointer would leave it null there.
Recipe::Recipe(Recipe&& other) : m_(std::make_unique<Members>(std::move(*other.m_))) {}
Recipe& Recipe::operator=(const Recipe& other)
{
    *m_ = *other.m_;
    return *this;
}
// Moves the contents, not the pointer, for the same reason as the move constructor.
Recipe& Recipe::operator=(Recipe&& other)
{
    *m_ = std::move(*other.m_);
    return *this;
}
// Defaulted here, where Members is complete, as unique_ptr needs in order to delete it.
Recipe::~Recipe() = default;

const std::string& Recipe::output() const { return m_->output; }
void Recipe::set_output(std::string output) { m_->output = std::move(output); }
const Settings& Recipe::settings() const { return m_->settings; }
Settings& Recipe::settings() { return m_->settings; }
const std::vector<MergeDocument>& Recipe::documents() const { return m_->documents; }
std::vector<MergeDocument>& Recipe::documents() { return m_->documents; }

Recipe parse_recipe(const std::string& text, const std::string& name, const std::string& folder,
                    const DocumentSettings& command_line)
{
    // Only running out of memory is translated; a RecipeError from the Reader passes through with
    // its position.
    try {
        return Reader(name, folder, command_line).read(text);
    } catch (const std::bad_alloc&) {
        throw RecipeError(name + ": there is not enough memory to read the recipe", true);
    }
}

Recipe read_recipe(const std::string& path, const DocumentSettings& command_line)
{
    // Standard input has no folder, so the recipe's relative paths count from the current
    // directory.
    if (path == "-") {
        Recipe recipe = parse_recipe(read_all(stdin, "on standard input"), "(standard input)", "",
                                     command_line);
        recipe.settings().read_from_recipe("-");
        return recipe;
    }
    struct stat st = {};
    // fopen may succeed on a folder and fail only when it is read, so folders are caught first,
    // with a clear message.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw RecipeError("cannot read the recipe " + quoted(path) + ": it is a folder", true);
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw RecipeError("cannot read the recipe " + quoted(path) + ": " + reason_of(errno), true);
    }
    // Closes the file on every way out, including when read_all or parse_recipe throws.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
    const std::string text = read_all(file, quoted(path));
    Recipe recipe = parse_recipe(text, path, folder_of(path), command_line);
    recipe.settings().read_from_recipe(path);
    return recipe;
}

} // namespace quirebind
