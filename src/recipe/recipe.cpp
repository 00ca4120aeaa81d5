/*
 * Turns a recipe, a YAML map, into the list of documents to merge, each with its settings worked
 * out. read_recipe() loads the text from a file or standard input and parse_recipe() hands it to a
 * Reader, which checks the map key by key and then expands its entries, folders included. Settings
 * travel as DocumentChoices, where an unset field means "not said", so that or_else() can layer
 * them and over() can fill in the defaults last. The first mistake ends the reading with a
 * RecipeError, placed by line and column where the text has one.
 */
#include "recipe/recipe.h"

#include "filelist/folder_scan.h"
#include "merge/output/slots.h"
#include "recipe/recipe_limits.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <new>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quirebind {

namespace {

// These lists appear only in messages; the keys that are really taken are the branches of read()
// and choices(), so a new key has to be added in both places. path and into are missing from the
// defaults because they make sense for a single document only.
const char* const document_keys = "path, start, keep-sections, keep-formatting, page-numbers, "
                                  "restart-at, into";
const char* const default_keys = "start, keep-sections, keep-formatting, page-numbers, restart-at";
const char* const top_keys = "output, update-fields, defaults, documents";

std::string reason_of(int error)
{
    // Common failures get a fixed wording; the rest use the system's own text.
    switch (error) {
    case ENOENT:
        return "there is no such file";
    case EACCES:
        return "permission denied";
    default:
        return std::strerror(error);
    }
}

// Reads one recipe. In the errors thrown here the flag is false when the recipe's text is wrong,
// and true when something it names cannot be read.
class Reader
{
public:
    Reader(std::string name, std::string folder, DocumentChoices command_line)
        : name_(std::move(name)), folder_(std::move(folder)), command_line_(std::move(command_line))
    {
    }

    Recipe read(const std::string& text)
    {
        YAML::Node root;
        // Comes before the parser, so the size is checked before any nodes are built from the
        // text.
        check_recipe_size(text, name_);
        try {
            root = YAML::Load(text);
        } catch (const YAML::ParserException& e) {
            throw RecipeError(at(e.mark) + e.msg, false);
        }
        // An empty recipe ends up here too: the parser gives a null node for it, which is not a
        // map.
        if (!root.IsMap()) {
            throw RecipeError(at(root.Mark()) + "a recipe is a map with the keys " + top_keys +
                                  " (documents is needed)",
                              false);
        }
        Recipe recipe;
        DocumentChoices defaults;
        YAML::Node documents;
        // Kept apart from the node itself, so that "documents:" with nothing after it is told that
        // it must be a list, not that it is missing.
        bool documents_given = false;
        std::set<std::string> seen;
        for (auto it = root.begin(); it != root.end(); ++it) {
            const YAML::Node key_node = it->first;
            const std::string key = key_of(key_node, seen);
            const YAML::Node value = it->second;
            if (key == "output") {
                recipe.output = path_of(value, "output");
            } else if (key == "update-fields") {
                recipe.update_fields = boolean(value, key);
            } else if (key == "defaults") {
                if (!value.IsMap()) {
                    throw RecipeError(at(value.Mark()) + "defaults is a map of settings (" +
                                          default_keys + ")",
                                      false);
                }
                defaults = choices(value, false);
            } else if (key == "documents") {
                // Only remembered here. The entries are read after the loop, because defaults may
                // stand below documents in the file and must still apply to them.
                documents = value;
                documents_given = true;
            } else {
                throw RecipeError(at(key_node.Mark()) + "unknown key '" + key +
                                      "' (known: " + top_keys + ")",
                                  false);
            }
        }
        if (!documents_given) {
            throw RecipeError(at(root.Mark()) + "no documents: a recipe lists them under "
                                                "'documents', the master first",
                              false);
        }
        if (!documents.IsSequence()) {
            throw RecipeError(at(documents.Mark()) + "documents is a list, the master first",
                              false);
        }
        // Counts the entries as written, so a folder is one entry however many files it adds.
        if (documents.size() < 2) {
            throw RecipeError(at(documents.Mark()) + "documents lists " +
                                  std::to_string(documents.size()) +
                                  (documents.size() == 1 ? " entry" : " entries") +
                                  "; a merge needs at least 2 (the master first)",
                              false);
        }
        // A document's own settings, then the command line's, then the recipe's defaults.
        const DocumentChoices fallback = command_line_.or_else(defaults);
        // The order of the entries is the order of the merge. If the defaults say odd-page and the
        // command line new-page, an entry that names no start gets new-page, and one that says
        // even-page keeps it.
        for (const YAML::Node& entry : documents) {
            add_entry(entry, fallback, recipe.documents);
        }
        return recipe;
    }

private:
    std::string at(const YAML::Mark& mark) const
    {
        if (mark.is_null()) {
            return name_ + ":1:1: "; // an empty recipe
        }
        return name_ + ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1) +
               ": ";
    }

    std::string key_of(const YAML::Node& key, std::set<std::string>& seen) const
    {
        if (!key.IsScalar()) {
            throw RecipeError(at(key.Mark()) + "a key is a word", false);
        }
        // yaml-cpp does not refuse a repeated key, so it is caught here. `seen` belongs to one
        // map, which lets the same key appear in every document's entry.
        if (!seen.insert(key.Scalar()).second) {
            throw RecipeError(at(key.Mark()) + "'" + key.Scalar() + "' is given twice", false);
        }
        return key.Scalar();
    }

    std::string scalar(const YAML::Node& value, const std::string& key, const char* what) const
    {
        // A key with nothing after it holds a null, not a scalar, and is refused here as well.
        // `what` ends the sentence, as in "output is a path".
        if (!value.IsScalar()) {
            throw RecipeError(at(value.Mark()) + key + " is " + what, false);
        }
        return value.Scalar();
    }

    bool boolean(const YAML::Node& value, const std::string& key) const
    {
        bool b = false;
        // yaml-cpp's own reading of a boolean applies, so yes, no, on and off are taken as well.
        if (!value.IsScalar() || !YAML::convert<bool>::decode(value, b)) {
            throw RecipeError(at(value.Mark()) + key + " is true or false", false);
        }
        return b;
    }

    // A path as written, from the recipe's folder.
    std::string path_of(const YAML::Node& value, const std::string& key) const
    {
        const std::string path = scalar(value, key, "a path");
        if (path.empty()) {
            throw RecipeError(at(value.Mark()) + key + " is an empty path", false);
        }
        // Without a folder the path stays relative to the working directory, as for a recipe from
        // standard input. Otherwise "a.docx" in a recipe in "books" becomes "books/a.docx".
        if (path.front() == '/' || folder_.empty()) {
            return path;
        }
        return folder_ + "/" + path;
    }

    // Reads the settings of one entry (`document` true) or of the defaults. For an entry both
    // pointers must be given, as the path key writes through them without a test.
    DocumentChoices choices(const YAML::Node& map, bool document, std::string* path = nullptr,
                            YAML::Mark* path_mark = nullptr) const
    {
        DocumentChoices c;
        std::set<std::string> seen;
        // Remembers where "continue" was written, since restart-at may stand before or after it
        // and the clash can be judged only once the whole map is read.
        std::optional<YAML::Mark> continue_mark;
        for (auto it = map.begin(); it != map.end(); ++it) {
            const YAML::Node key_node = it->first;
            const std::string key = key_of(key_node, seen);
            const YAML::Node value = it->second;
            if (key == "path" && document) {
                *path = path_of(value, key);
                *path_mark = value.Mark();
            } else if (key == "start") {
                const std::string word = scalar(value, key, "a word");
                c.start = section_start_named(word);
                if (!c.start) {
                    throw RecipeError(at(value.Mark()) + "unknown start '" + word +
                                          "' (continuous, new-page, odd-page or even-page)",
                                      false);
                }
            } else if (key == "keep-sections") {
                c.keep_sections = boolean(value, key);
            } else if (key == "keep-formatting") {
                c.keep_formatting = boolean(value, key);
            } else if (key == "page-numbers") {
                const std::string word = scalar(value, key, "a word");
                if (word != "continue" && word != "restart") {
                    throw RecipeError(at(value.Mark()) + "unknown page-numbers '" + word +
                                          "' (continue or restart)",
                                      false);
                }
                c.restart_page_numbers = word == "restart";
                if (word == "continue") {
                    continue_mark = value.Mark();
                }
            } else if (key == "restart-at") {
                int n = 0;
                // The whole value must be a number that fits an int, so "3a" and "2.5" are
                // refused; 0 is allowed.
                if (!value.IsScalar() || !YAML::convert<int>::decode(value, n) || n < 0) {
                    throw RecipeError(at(value.Mark()) + "restart-at is a page number (0 or more)",
                                      false);
                }
                c.first_page_number = n;
            } else if (key == "into" && document) {
                const std::string name = scalar(value, key, "the name of a slot");
                if (!valid_slot_name(name)) {
                    throw RecipeError(at(value.Mark()) + "into '" + name +
                                          "' is not a slot's name (the master's paragraph "
                                          "reads {{name}}; give the name without braces or "
                                          "spaces)",
                                      false);
                }
                c.into = name;
            } else {
                throw RecipeError(at(key_node.Mark()) + "unknown key '" + key + "' (known: " +
                                      (document ? document_keys : default_keys) + ")",
                                  false);
            }
        }
        if (c.first_page_number && continue_mark) {
            throw RecipeError(at(*continue_mark) +
                                  "page-numbers: continue and restart-at do not go together",
                              false);
        }
        // restart-at: 5 alone gives a restart at page 5, with no need for page-numbers: restart
        // beside it.
        if (c.first_page_number) {
            c.restart_page_numbers = true; // a first number is a restart
        }
        return c;
    }

    void add_entry(const YAML::Node& entry, const DocumentChoices& fallback,
                   std::vector<MergeDocument>& out) const
    {
        std::string path;
        // Points at the entry until choices() moves it to the value of path, so an error about the
        // file shows the place where its name was written.
        YAML::Mark mark = entry.Mark();
        DocumentChoices own;
        if (entry.IsScalar()) {
            path = path_of(entry, "a document");
        } else if (entry.IsMap()) {
            own = choices(entry, true, &path, &mark);
            // path_of() refuses an empty path, so an empty string here means that the key was
            // never given.
            if (path.empty()) {
                throw RecipeError(at(entry.Mark()) + "a document without a path", false);
            }
        } else {
            throw RecipeError(at(entry.Mark()) +
                                  "a document is a path, or a map with a path and its settings",
                              false);
        }
        // The entry's choices win, then the fallback's, and whatever is still unset takes the
        // value of a fresh DocumentSettings. The files of a folder all share the result.
        const DocumentSettings settings = own.or_else(fallback).over(DocumentSettings{});
        struct stat st = {};
        // When stat fails the path is treated as a file, and check_readable() then reports why it
        // cannot be opened.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::vector<std::string> files;
            try {
                files = folder_documents(path);
            } catch (const Error& e) {
                throw RecipeError(at(mark) + e.what(), true);
            }
            for (auto& file : files) {
                out.push_back({std::move(file), settings});
            }
            return;
        }
        check_readable(path, mark);
        out.push_back({path, settings});
    }

    // A document the recipe names is there and can be read, so the mistake is shown where it
    // was made rather than as a failed merge.
    void check_readable(const std::string& path, const YAML::Mark& mark) const
    {
        // Opening really asks the system for permission to read. O_NONBLOCK matters for a named
        // pipe, where the open would otherwise wait until someone writes to it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            throw RecipeError(at(mark) + "cannot read " + quoted(path) + ": " + reason_of(errno),
                              true);
        }
        ::close(fd);
    }

    std::string name_;
    std::string folder_;
    DocumentChoices command_line_;
};

std::string folder_of(const std::string& path)
{
    // "books/a.yaml" gives "books", "/a.yaml" gives "/", and "a.yaml" gives "", which path_of()
    // takes as the working directory.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string read_all(std::FILE* file, const std::string& name)
{
    std::string text;
    char buffer[65536];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        text.append(buffer, n);
        // Tested after each block, so input without an end is given up at most one block past the
        // limit instead of filling the memory.
        if (text.size() > max_recipe_size) {
            throw RecipeError("cannot read the recipe " + name +
                                  ": it is over 1 MB, which no "
                                  "recipe is",
                              true);
        }
        // A short block means the end or an error, and only ferror tells them apart. A text of
        // exactly 65536 bytes fills the first block, and a second read of 0 bytes ends the loop.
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

// Lays the choices that were made over `base`; fields that were not set leave it as it was.
DocumentSettings DocumentChoices::over(DocumentSettings base) const
{
    if (start) {
        base.start = *start;
    }
    if (keep_sections) {
        base.keep_sections = *keep_sections;
    }
    if (keep_formatting) {
        base.keep_formatting = *keep_formatting;
    }
    if (restart_page_numbers) {
        base.restart_page_numbers = *restart_page_numbers;
    }
    if (first_page_number) {
        base.first_page_number = *first_page_number;
    }
    if (into) {
        base.into = *into;
    }
    return base;
}

// This object's choices win field by field, and the fallback fills only what is unset.
DocumentChoices DocumentChoices::or_else(const DocumentChoices& fallback) const
{
    DocumentChoices c = *this;
    if (!c.start) {
        c.start = fallback.start;
    }
    if (!c.keep_sections) {
        c.keep_sections = fallback.keep_sections;
    }
    if (!c.keep_formatting) {
        c.keep_formatting = fallback.keep_formatting;
    }
    if (!c.restart_page_numbers) {
        c.restart_page_numbers = fallback.restart_page_numbers;
        // The fallback's first number is taken only along with its restart choice. An entry that
        // says page-numbers: continue under defaults with restart-at: 5 therefore stays at
        // continue and gets no 5.
        if (!c.first_page_number) {
            c.first_page_number = fallback.first_page_number;
        }
    }
    if (!c.into) {
        c.into = fallback.into;
    }
    return c;
}

// Matches the exact spelling, capitals included, and gives nothing for any other word, so the
// caller can report it with its place.
std::optional<SectionStart> section_start_named(const std::string& word)
{
    static const std::pair<const char*, SectionStart> names[] = {
        {"continuous", SectionStart::continuous},
        {"new-page", SectionStart::new_page},
        {"odd-page", SectionStart::odd_page},
        {"even-page", SectionStart::even_page},
    };
    for (const auto& [name, start] : names) {
        if (word == name) {
            return start;
        }
    }
    return std::nullopt;
}

Recipe parse_recipe(const std::string& text, const std::string& name, const std::string& folder,
                    const DocumentChoices& command_line)
{
    // Parsing can run out of memory anywhere below, so it is turned into a RecipeError once, here,
    // and callers have one kind of error to handle.
    try {
        return Reader(name, folder, command_line).read(text);
    } catch (const std::bad_alloc&) {
        throw RecipeError(name + ": there is not enough memory to read the recipe", true);
    }
}

Recipe read_recipe(const std::string& path, const DocumentChoices& command_line)
{
    if (path == "-") {
        // Standard input has no folder, so relative paths in such a recipe start from the working
        // directory.
        return parse_recipe(read_all(stdin, "on standard input"), "(standard input)", "",
                            command_line);
    }
    struct stat st = {};
    // On Linux fopen opens a folder for reading without complaint and only the read fails, so it
    // is named as a folder beforehand.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw RecipeError("cannot read the recipe " + quoted(path) + ": it is a folder", true);
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw RecipeError("cannot read the recipe " + quoted(path) + ": " + reason_of(errno), true);
    }
    // Closes the file when read_all() throws as well.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
    const std::string text = read_all(file, quoted(path));
    // The name goes on without quotes here, because it now heads positions such as "book.yaml:3:5:
    // ".
    return parse_recipe(text, path, folder_of(path), command_line);
}

} // namespace quirebind
