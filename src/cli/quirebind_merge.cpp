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
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

constexpr const char* usage_text =
    "usage: quirebind-merge -o OUT.docx [--page-breaks] [--keep-sections]\n"
    "         [--keep-source-formatting] [--update-fields] [--start KIND]\n"
    "         [--page-numbers restart] [--folder DIR | FILE]...\n"
    "       quirebind-merge --recipe RECIPE.yaml [-o OUT.docx] [OPTION]...\n"
    "       quirebind-merge --list [--folder DIR | FILE]...\n"
    "       quirebind-merge -h | --help | --version\n"
    "\n"
    "Joins Word documents into one. The first document is the master: its styles,\n"
    "page set-up, headers and footers frame the output, and the body of every later\n"
    "document follows in order. Each FILE is one entry; each --folder DIR adds the\n"
    "folder's .docx files in natural order (chapter 2 before chapter 10), as the\n"
    "window's ADD FOLDER does.\n"
    "\n"
    "  -o, --output OUT   write the merged document to OUT, replaced in one step;\n"
    "                     - for standard output. OUT may not end in another\n"
    "                     document type's extension (.pdf, .doc, .odt, .rtf, .txt,\n"
    "                     .html); a name without one is taken as it is\n"
    "  --folder DIR       add the documents in DIR\n"
    "  --list             print the list, one path per line, and merge nothing\n"
    "  --recipe FILE      merge the documents a recipe lists, each with its own\n"
    "                     settings (man quirebind-merge); - reads standard input\n"
    "  --page-breaks      start every later document on a new page\n"
    "  --start KIND       start every later document: continuous, new-page,\n"
    "                     odd-page or even-page\n"
    "  --page-numbers restart  number every later document's pages from 1\n"
    "  --keep-sections    keep each document's page set-up, headers, footers and\n"
    "                     page numbering\n"
    "  --keep-source-formatting  keep later documents' look where styles differ\n"
    "  --update-fields    have the word processor update fields (contents, page\n"
    "                     numbers) on opening\n"
    "  -h, --help         show this help\n"
    "  --version          show the version\n"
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
    bool page_breaks = false;
    bool update_fields = false;
    // What the options choose for every later document (over a recipe's defaults).
    quirebind::DocumentChoices choices;
    std::string recipe;
    // In argument order; a folder is expanded where it stands.
    std::vector<Entry> entries;
    // What to print and stop at once (--help, --version), as soon as the option is read.
    std::string answer;
};

// The command's options, each with what it sets. A new option is a row here, a line in the help
// and an entry in the manual page (a test checks the page against the help).
struct Option
{
    quirebind::OptionName name;
    void (*apply)(Request& request, std::string&& value);
};

const Option options[] = {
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
    {{"page-breaks"},
     [](Request& r, std::string&&) {
         if (r.choices.start && *r.choices.start != quirebind::SectionStart::new_page) {
             throw quirebind::UsageError("give either --page-breaks or --start");
         }
         r.page_breaks = true;
         r.choices.start = quirebind::SectionStart::new_page;
     }},
    {{"start", 0, true},
     [](Request& r, std::string&& value) {
         const auto start = quirebind::section_start_named(value);
         if (!start) {
             throw quirebind::UsageError("unknown --start '" + value +
                                         "' (continuous, new-page, odd-page or even-page)");
         }
         if (r.page_breaks && *start != quirebind::SectionStart::new_page) {
             throw quirebind::UsageError("give either --page-breaks or --start");
         }
         r.choices.start = start;
     }},
    {{"page-numbers", 0, true},
     [](Request& r, std::string&& value) {
         if (value != "restart" && value != "continue") {
             throw quirebind::UsageError("unknown --page-numbers '" + value +
                                         "' (restart or continue)");
         }
         r.choices.restart_page_numbers = value == "restart";
     }},
    {{"keep-sections"}, [](Request& r, std::string&&) { r.choices.keep_sections = true; }},
    {{"keep-source-formatting"},
     [](Request& r, std::string&&) { r.choices.keep_formatting = true; }},
    {{"update-fields"}, [](Request& r, std::string&&) { r.update_fields = true; }},
    {{"help", 'h'}, [](Request& r, std::string&&) { r.answer = usage_text; }},
    {{"version"},
     [](Request& r, std::string&&) {
         r.answer = std::string("quirebind-merge ") + quirebind::version() + "\n";
     }},
};

// The output is always a .docx document. A name that ends in another document type's extension
// would hand the next program a file that is not what its name says; a name without an extension
// is taken as it is (scripts name their temporary files so).
void check_output_name(const std::string& output)
{
    static constexpr std::string_view other_types[] = {".pdf", ".doc", ".odt",
                                                       ".rtf", ".txt", ".html"};
    const std::string extension = std::filesystem::path(output).extension().string();
    std::string lower = extension;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const std::string_view other : other_types) {
        if (lower == other) {
            throw quirebind::UsageError("the output '" + output + "' ends in " + extension +
                                        ", but the merge writes only .docx documents");
        }
    }
}

// Reads the arguments. Returns the request, or the exit status when there is nothing more to do
// (help, version, bad usage: printed already).
std::variant<Request, int> read_request(const std::vector<std::string>& args)
{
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
    if (!request.recipe.empty()) {
        try {
            quirebind::Recipe recipe = quirebind::read_recipe(request.recipe, request.choices);
            if (request.output.empty() && !request.list) {
                if (recipe.output.empty()) {
                    return usage_error("no output given (-o OUT.docx, or output: in the recipe)");
                }
                request.output = recipe.output;
                check_output_name(request.output);
            }
            request.update_fields = request.update_fields || recipe.update_fields;
            documents = std::move(recipe.documents);
        } catch (const quirebind::RecipeError& e) {
            std::cerr << "quirebind-merge: " << e.what() << "\n";
            return e.unreadable() ? 1 : 2;
        } catch (const quirebind::UsageError& e) {
            return usage_error(e.what());
        }
    }
    const quirebind::DocumentSettings every = request.choices.over({});
    // The first folder that gave nothing: with too few documents, the likely cause.
    const std::string* empty_folder = nullptr;
    for (const Entry& entry : request.entries) {
        if (!entry.folder) {
            documents.push_back({entry.path, every});
            continue;
        }
        std::vector<std::string> found = quirebind::folder_documents(entry.path);
        if (found.empty() && empty_folder == nullptr) {
            empty_folder = &entry.path;
        }
        for (std::string& path : found) {
            documents.push_back({std::move(path), every});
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
    quirebind::Settings settings;
    settings.update_fields = request.update_fields;
    settings.progress = [&progress](std::size_t done, std::size_t count) {
        progress.show(done, count);
    };
    settings.notice = [&progress](const std::string& message) {
        progress.clear();
        std::cerr << "quirebind-merge: " << message << "\n";
    };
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
    quirebind::merge(documents, request.output, settings);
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
