// quirebind-merge: builds the same list the window would (files one by one, folders as ADD
// FOLDER reads them) and merges it, or prints it.
#include "cli/command_line.h"
#include "cli/standard_streams.h"

#include <quirebind/quirebind.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

// A help line's words wrapped to 78 columns, the first line after `lead` (padded to `indent`
// columns, or followed by `gap` spaces when longer), the others indented by `indent`.
std::string wrapped(const std::string& lead, std::string_view words, std::size_t indent,
                    std::size_t gap = 2)
{
    constexpr std::size_t width = 78;
    std::string text = lead;
    std::size_t column = lead.size();
    if (column + 2 > indent) {
        text.append(gap, ' ');
        column += gap;
    } else {
        text.append(indent - column, ' ');
        column = indent;
    }
    bool first = true;
    while (!words.empty()) {
        const std::size_t space = words.find(' ');
        const std::string_view word = words.substr(0, space);
        words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        if (!first && column + 1 + word.size() > width) {
            text += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (!first) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        first = false;
    }
    return text + "\n";
}

// The help: the command's own options, and one line for every setting the settings table gives
// an option.
std::string make_usage_text()
{
    const std::vector<quirebind::SettingInfo> table = quirebind::setting_table();
    std::string synopsis = "-o OUT.docx";
    std::string options =
        wrapped("  -o, --output OUT",
                "write the merged document to OUT, replaced in one step; - for "
                "standard output. OUT may not end in another document type's "
                "extension (.pdf, .doc, .odt, .rtf, .txt, .html); a name "
                "without one is taken as it is",
                21) +
        wrapped("  --folder DIR", "add the documents in DIR", 21) +
        wrapped("  --list", "print the list, one path per line, and merge nothing", 21) +
        wrapped("  -v, --verbose",
                "name each document on standard error as it "
                "is merged",
                21) +
        wrapped("  --recipe FILE",
                "merge the documents a recipe lists, each with its own settings "
                "(man quirebind-merge); - reads standard input",
                21);
    for (const quirebind::SettingInfo& setting : table) {
        if (setting.option().empty()) {
            continue;
        }
        if (!setting.alias().empty()) {
            synopsis += " [--" + std::string(setting.alias()) + "]";
            options += wrapped("  --" + std::string(setting.alias()), setting.alias_help(), 21);
        }
        std::string spelled = "--" + std::string(setting.option());
        if (!setting.value_name().empty()) {
            spelled += " " + std::string(setting.value_name());
        }
        synopsis += " [" + spelled + "]";
        options += wrapped("  " + spelled, setting.help(), 21);
    }
    synopsis += " [-v] [--folder DIR | FILE]...";
    return wrapped("usage: quirebind-merge", synopsis, 9, 1) +
           "       quirebind-merge --recipe RECIPE.yaml [-o OUT.docx] [OPTION]...\n"
           "       quirebind-merge --list [--folder DIR | FILE]...\n"
           "       quirebind-merge -h | --help | --version\n"
           "\n"
           "Joins Word documents into one. The first document is the master: its styles,\n"
           "page set-up, headers and footers frame the output, and the body of every later\n"
           "document follows in order. Each FILE is one entry; each --folder DIR adds the\n"
           "folder's .docx files in natural order (chapter 2 before chapter 10), as the\n"
           "window's ADD FOLDER does.\n"
           "\n" +
           options + wrapped("  -h, --help", "show this help", 21) +
           wrapped("  --version", "show the version", 21) +
           "\n"
           "A long option may be shortened to any prefix no other option starts with, and\n"
           "takes its value after a space or an equals sign; a one-letter option's value\n"
           "may follow it directly.\n"
           "\n"
           "Exit status:\n"
           "  0  done: the document is written, or the list printed\n"
           "  1  failed: the cause is on standard error, and nothing is written\n"
           "  2  bad usage, or fewer than two documents\n"
           "A recipe that cannot be understood is bad usage; one naming a file that\n"
           "cannot be read fails. Either way its line and column are named.\n";
}

// The problem and where to read more, as getopt-based tools do; the whole help would bury the
// one line that matters.
int usage_error(const std::string& message)
{
    std::cerr << "quirebind-merge: " << message << "\n"
              << "Try 'quirebind-merge --help' for more information.\n";
    return 2;
}

// "document k of n" on a terminal, once a merge has run long enough to be worth watching.
class Progress
{
public:
    Progress() : enabled_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}
    ~Progress() { clear(); }

    // `done` of `count` documents are merged.
    void show(std::size_t done, std::size_t count)
    {
        using namespace std::chrono;
        if (!enabled_ || done >= count || steady_clock::now() - start_ < milliseconds(300)) {
            return;
        }
        std::fprintf(stderr, "\r\033[Kquirebind-merge: merging document %zu of %zu", done + 1,
                     count);
        std::fflush(stderr);
        shown_ = true;
    }
    void clear()
    {
        if (shown_) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
            shown_ = false;
        }
    }

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
};

// One FILE or --folder DIR argument.
struct Entry
{
    std::string path;
    bool folder;
};

// What the arguments ask for.
struct Request
{
    std::string output;
    bool list = false;
    bool verbose = false;
    // What the options choose for every later document (over a recipe's defaults), and for the
    // whole merge (over a recipe's own).
    quirebind::DocumentSettings choices;
    quirebind::Settings merge_settings;
    // How each setting given was spelled ("--page-breaks" or "--start"), so that two spellings
    // that disagree are told apart from one given twice.
    std::map<std::string, std::string, std::less<>> spelled;
    std::string recipe;
    // In argument order; a folder is expanded where it stands.
    std::vector<Entry> entries;
    // What to print and stop at once (--help, --version), as soon as the option is read.
    std::string answer;
};

// One option the command knows, with what it sets. The command's own options are rows here;
// every setting of a document or of the merge comes from the settings table (make_options).
struct Option
{
    quirebind::OptionName name;
    std::function<void(Request& request, std::string&& value)> apply;
};

// Gives `setting` the value `value` as the option `spelled` says.
void set_setting(Request& r, const quirebind::SettingInfo& setting, const std::string& spelled,
                 const std::string& value)
{
    const std::string key(setting.key());
    const auto before = r.spelled.find(key);
    if (before != r.spelled.end() && before->second != spelled) {
        // --page-breaks with --start: the same setting by two options, which agree or fail.
        const std::string alias = "--" + std::string(setting.alias());
        const bool agree = std::get<std::string>(setting.per_merge() ? r.merge_settings.get(key)
                                                                     : r.choices.get(key)) == value;
        if (!agree) {
            throw quirebind::UsageError("give either " + alias + " or --" +
                                        std::string(setting.option()));
        }
    }
    r.spelled[key] = spelled;
    try {
        const quirebind::SettingValue given =
            setting.kind() == quirebind::SettingKind::flag && value.empty()
                ? quirebind::SettingValue(true)
                : quirebind::SettingValue(value);
        if (setting.per_merge()) {
            r.merge_settings.set(key, given, spelled);
        } else {
            r.choices.set(key, given, spelled);
        }
    } catch (const quirebind::SettingError& e) {
        throw quirebind::UsageError(e.what());
    }
}

std::vector<Option> make_options()
{
    std::vector<Option> options = {
        {{"output", 'o', true},
         [](Request& r, std::string&& value) {
             if (!r.output.empty()) {
                 throw quirebind::UsageError("the output is given twice");
             }
             if (value.empty()) {
                 throw quirebind::UsageError("the output path is empty");
             }
             r.output = std::move(value);
         }},
        {{"folder", 0, true},
         [](Request& r, std::string&& value) {
             r.entries.push_back({std::move(value), true});
         }},
        {{"list"}, [](Request& r, std::string&&) { r.list = true; }},
        {{"verbose", 'v'}, [](Request& r, std::string&&) { r.verbose = true; }},
        {{"recipe", 0, true},
         [](Request& r, std::string&& value) {
             if (!r.recipe.empty()) {
                 throw quirebind::UsageError("the recipe is given twice");
             }
             if (value.empty()) {
                 throw quirebind::UsageError("the recipe path is empty");
             }
             r.recipe = std::move(value);
         }},
        {{"help", 'h'}, [](Request& r, std::string&&) { r.answer = make_usage_text(); }},
        {{"version"},
         [](Request& r, std::string&&) {
             r.answer = std::string("quirebind-merge ") + quirebind::version() + "\n";
         }},
    };
    for (const quirebind::SettingInfo& setting : quirebind::setting_table()) {
        if (setting.option().empty()) {
            continue;
        }
        const bool flag = setting.kind() == quirebind::SettingKind::flag;
        options.push_back(
            {{setting.option(), 0, !flag}, [setting](Request& r, std::string&& value) {
                 set_setting(r, setting, "--" + std::string(setting.option()), value);
             }});
        if (!setting.alias().empty()) {
            options.push_back({{setting.alias(), 0, false}, [setting](Request& r, std::string&&) {
                                   set_setting(r, setting, "--" + std::string(setting.alias()),
                                               std::string(setting.alias_value()));
                               }});
        }
    }
    return options;
}

// The output's name checked as the library checks it, as bad usage.
void check_output_name(const std::string& output)
{
    try {
        quirebind::check_output_path(output);
    } catch (const quirebind::SettingError& e) {
        throw quirebind::UsageError(e.what());
    }
}

// Reads the arguments. Returns the request, or the exit status when there is nothing more to do
// (help, version, bad usage: printed already).
std::variant<Request, int> read_request(const std::vector<std::string>& args)
{
    const std::vector<Option> options = make_options();
    std::vector<quirebind::OptionName> names;
    for (const Option& option : options) {
        names.push_back(option.name);
    }
    Request request;
    try {
        quirebind::ArgumentReader reader(args, names);
        while (std::optional<quirebind::ReadArgument> arg = reader.next()) {
            if (!arg->option) {
                request.entries.push_back({std::move(arg->value), false});
                continue;
            }
            options[*arg->option].apply(request, std::move(arg->value));
            if (!request.answer.empty()) {
                quirebind::print_standard_output(request.answer);
                return 0;
            }
        }
        if (request.list && !request.output.empty()) {
            throw quirebind::UsageError("give either -o or --list, not both");
        }
        if (!request.recipe.empty() && !request.entries.empty()) {
            throw quirebind::UsageError("give either a recipe or documents, not both");
        }
        if (!request.list && request.output.empty() && request.recipe.empty()) {
            throw quirebind::UsageError("no output given (-o OUT.docx)");
        }
        // "-o -" is standard output, as in most tools; a file named "-" is "-o ./-".
        if (request.output == "-" && isatty(STDOUT_FILENO) == 1) {
            throw quirebind::UsageError(
                "standard output is a terminal; redirect it to a file or a pipe");
        }
        if (request.output != "-" && !request.output.empty()) {
            check_output_name(request.output);
        }
    } catch (const quirebind::UsageError& e) {
        return usage_error(e.what());
    }
    return request;
}

} // namespace

static int run(const std::vector<std::string>& args)
{
    std::variant<Request, int> read = read_request(args);
    if (const int* status = std::get_if<int>(&read)) {
        return *status;
    }
    Request& request = std::get<Request>(read);

    std::vector<quirebind::MergeDocument> documents;
    // The output's path when the recipe gave it: the command says where it wrote.
    bool output_from_recipe = false;
    if (!request.recipe.empty()) {
        try {
            quirebind::Recipe recipe = quirebind::read_recipe(request.recipe, request.choices);
            if (request.output.empty() && !request.list) {
                if (recipe.output().empty()) {
                    return usage_error("no output given (-o OUT.docx, or output: in the recipe)");
                }
                request.output = recipe.output();
                output_from_recipe = true;
                check_output_name(request.output);
            }
            request.merge_settings = request.merge_settings.or_else(recipe.settings());
            documents = std::move(recipe.documents());
        } catch (const quirebind::RecipeError& e) {
            std::cerr << "quirebind-merge: " << e.what() << "\n";
            return e.unreadable() ? 1 : 2;
        } catch (const quirebind::UsageError& e) {
            return usage_error(e.what());
        }
    }
    const quirebind::DocumentSettings& every = request.choices;
    // The first folder that gave nothing: with too few documents, the likely cause.
    const std::string* empty_folder = nullptr;
    for (const Entry& entry : request.entries) {
        if (!entry.folder) {
            std::error_code ignored;
            if (std::filesystem::is_directory(entry.path, ignored)) {
                // The merge's own message, with the option that was likely meant.
                std::cerr << "quirebind-merge: cannot open '" << entry.path
                          << "': it is a folder, not a file (--folder '" << entry.path
                          << "' adds its documents)\n";
                return 1;
            }
            documents.push_back({entry.path, every});
            continue;
        }
        std::vector<std::string> found = quirebind::folder_documents(entry.path);
        if (found.empty()) {
            if (empty_folder == nullptr) {
                empty_folder = &entry.path;
            }
            request.merge_settings.add_empty_folder({entry.path, ""});
        }
        for (std::string& path : found) {
            quirebind::MergeDocument document{std::move(path), every};
            document.folder = entry.path;
            documents.push_back(std::move(document));
        }
    }
    if (request.list) {
        std::string list;
        for (const auto& d : documents) {
            list += d.path + "\n";
        }
        quirebind::print_standard_output(list);
        return 0;
    }
    if (documents.size() < 2) {
        if (empty_folder != nullptr) {
            return usage_error("the folder '" + *empty_folder +
                               "'"
                               " holds no .docx documents");
        }
        return usage_error(std::string(documents.empty() ? "no documents" : "1 document") +
                           " given; at least 2 are needed");
    }
    Progress progress;
    quirebind::Settings settings = request.merge_settings;
    settings.on_progress(
        [&progress](std::size_t done, std::size_t count) { progress.show(done, count); });
    settings.on_notice([&progress](const std::string& message) {
        progress.clear();
        std::cerr << "quirebind-merge: " << message << "\n";
    });
    if (request.verbose) {
        settings.on_reading([&progress, count = documents.size(),
                             done = std::size_t{0}](const std::string& name) mutable {
            progress.clear();
            std::cerr << "quirebind-merge: merging '" << name << "' (" << ++done << " of " << count
                      << ")\n";
        });
    }
    if (request.output == "-") {
        quirebind::check_standard_output();
        // NOTE: the whole package is built (in a temporary file) before its first byte is
        // written, so a failed merge leaves the reader nothing that looks like the start of a
        // document; it is then copied out in pieces, never held whole in memory.
        bool started = false;
        quirebind::merge_to_stream(documents, settings, [&](const char* data, std::size_t size) {
            if (!started) {
                progress.clear();
                started = true;
            }
            quirebind::write_standard_output(data, size);
        });
        return 0;
    }
    try {
        quirebind::merge(documents, request.output, settings);
    } catch (const quirebind::OutputRefused& e) {
        progress.clear();
        return usage_error(std::string(e.what()) +
                           (e.replaceable() ? " (--replace-input replaces it)" : ""));
    }
    if (output_from_recipe) {
        std::cout << "wrote '" << request.output << "'\n";
    }
    return 0;
}

int main(int argc, char** argv)
{
    quirebind::open_standard_streams();
    // Past a file-size limit, writing fails with EFBIG and the merge reports it; left alone,
    // the signal would end the process halfway through the write.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        std::cerr << "quirebind-merge: cannot go on: there is not enough memory\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "quirebind-merge: " << e.what() << "\n";
        return 1;
    }
}
