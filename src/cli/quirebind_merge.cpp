// quirebind-merge: builds the same list the window would (files one by one, folders as ADD
// FOLDER reads them) and merges it, or prints it.
#include <quirebind/quirebind.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* usage_text =
    "usage: quirebind-merge -o OUT.docx [--folder DIR | FILE]...\n"
    "       quirebind-merge --recipe RECIPE.yaml [-o OUT.docx]\n"
    "       quirebind-merge --list [--folder DIR | FILE]...\n"
    "\n"
    "Joins Word documents into one. The first document is the master: its styles, page set-up,\n"
    "headers and footers frame the output, and the body of every later document follows in\n"
    "order. Each FILE is one entry; each --folder DIR adds the folder's .docx files in natural\n"
    "order (chapter 2 before chapter 10), as the window's ADD FOLDER does.\n"
    "\n"
    "  -o, --output OUT   write the merged document to OUT, replaced in one step; - for standard "
    "output\n"
    "  --folder DIR       add the documents in DIR\n"
    "  --list             print the list, one path per line, and merge nothing\n"
    "  --recipe FILE      merge the documents a recipe lists, each with its settings\n"
    "                     (man quirebind-merge); - reads it from standard input\n"
    "  --page-breaks      start every later document on a new page (--start new-page)\n"
    "  --start KIND       start every later document: continuous, new-page, odd-page\n"
    "                     or even-page\n"
    "  --page-numbers restart  number every later document's pages from 1\n"
    "  --keep-sections    keep each document's page set-up, headers, footers and page numbering\n"
    "  --keep-source-formatting  keep later documents' look where their styles differ\n"
    "  --update-fields    have the word processor update fields (contents, page numbers) on "
    "opening\n"
    "  -h, --help         show this help\n"
    "  --version          show the version\n"
    "\n"
    "Exit status:\n"
    "  0  done: the document is written, or the list printed\n"
    "  1  failed: the cause is on standard error, and nothing is written\n"
    "  2  bad usage, or fewer than two documents\n"
    "A recipe that cannot be understood is bad usage; one naming a file that cannot be\n"
    "read fails. Either way its line and column are named.\n";

// The problem and where to read more, as getopt-based tools do; the whole help would bury the
// one line that matters.
int usage_error(const std::string& message)
{
    std::cerr << "quirebind-merge: " << message << "\n"
              << "Try 'quirebind-merge --help' for more information.\n";
    return 2;
}

// Writes all of `bytes` to standard output. Throws Error naming the cause.
void write_standard_output(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw quirebind::Error(std::string("cannot write to standard output: ") +
                                   std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

// "document k of n" on a terminal, once a merge has run long enough to be worth watching.
class Progress
{
public:
    Progress() : enabled_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}
    ~Progress() { clear(); }

    void show(std::size_t done, std::size_t count)
    {
        using namespace std::chrono;
        if (!enabled_ || done >= count || steady_clock::now() - start_ < milliseconds(300)) {
            return;
        }
        std::fprintf(stderr, "\r\033[Kmerging document %zu of %zu", done + 1, count);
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

} // namespace

static int run(const std::vector<std::string>& args)
{
    std::string output;
    bool list = false;
    // The options that mark every later document (the same through `choices`), and the one
    // that concerns the output.
    bool page_breaks = false;
    bool update_fields = false;
    // What the options choose for every later document (they win over a recipe's defaults).
    quirebind::DocumentChoices choices;
    std::string recipe;
    bool options_done = false;
    // Entries in argument order; a folder is expanded where it stands.
    struct Item
    {
        std::string path;
        bool folder;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const std::string& option) -> std::string {
            const std::string prefix = option + "=";
            if (a.rfind(prefix, 0) == 0) {
                return a.substr(prefix.size());
            }
            if (i + 1 >= args.size()) {
                throw std::invalid_argument(option + " needs a value");
            }
            return args[++i];
        };
        try {
            if (options_done || a.empty() || a[0] != '-' || a == "-") {
                items.push_back({a, false});
            } else if (a == "--") {
                options_done = true;
            } else if (a == "--help" || a == "-h") {
                std::cout << usage_text;
                return 0;
            } else if (a == "--version") {
                std::cout << "quirebind-merge " << quirebind::version() << "\n";
                return 0;
            } else if (a == "--list") {
                list = true;
            } else if (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0) {
                if (!output.empty()) {
                    return usage_error("the output is given twice");
                }
                output = value(a == "-o" ? "-o" : "--output");
                if (output.empty()) {
                    return usage_error("the output path is empty");
                }
            } else if (a == "--page-breaks") {
                page_breaks = true;
                if (choices.start && *choices.start != quirebind::SectionStart::new_page) {
                    return usage_error("give either --page-breaks or --start");
                }
                choices.start = quirebind::SectionStart::new_page;
            } else if (a == "--start" || a.rfind("--start=", 0) == 0) {
                const std::string kind = value("--start");
                const auto start = quirebind::section_start_named(kind);
                if (!start) {
                    return usage_error("unknown --start '" + kind +
                                       "' (continuous, new-page, odd-page or even-page)");
                }
                if (page_breaks && *start != quirebind::SectionStart::new_page) {
                    return usage_error("give either --page-breaks or --start");
                }
                choices.start = start;
            } else if (a == "--page-numbers" || a.rfind("--page-numbers=", 0) == 0) {
                const std::string word = value("--page-numbers");
                if (word != "restart" && word != "continue") {
                    return usage_error("unknown --page-numbers '" + word +
                                       "' (restart or continue)");
                }
                choices.restart_page_numbers = word == "restart";
            } else if (a == "--recipe" || a.rfind("--recipe=", 0) == 0) {
                if (!recipe.empty()) {
                    return usage_error("the recipe is given twice");
                }
                recipe = value("--recipe");
                if (recipe.empty()) {
                    return usage_error("the recipe path is empty");
                }
            } else if (a == "--keep-sections") {
                choices.keep_sections = true;
            } else if (a == "--keep-source-formatting") {
                choices.keep_formatting = true;
            } else if (a == "--update-fields") {
                update_fields = true;
            } else if (a == "--folder" || a.rfind("--folder=", 0) == 0) {
                items.push_back({value("--folder"), true});
            } else {
                return usage_error("unknown option " + a);
            }
        } catch (const std::invalid_argument& e) {
            return usage_error(e.what());
        }
    }
    if (list && !output.empty()) {
        return usage_error("give either -o or --list, not both");
    }
    if (!recipe.empty() && !items.empty()) {
        return usage_error("give either a recipe or documents, not both");
    }
    std::vector<quirebind::MergeDocument> documents;
    if (!recipe.empty()) {
        try {
            quirebind::Recipe read = quirebind::read_recipe(recipe, choices);
            if (output.empty() && !list) {
                output = read.output;
            }
            update_fields = update_fields || read.update_fields;
            documents = std::move(read.documents);
        } catch (const quirebind::RecipeError& e) {
            std::cerr << "quirebind-merge: " << e.what() << "\n";
            return e.unreadable() ? 1 : 2;
        }
    }
    if (!list && output.empty()) {
        return usage_error(recipe.empty()
                               ? "no output given (-o OUT.docx)"
                               : "no output given (-o OUT.docx, or output: in the recipe)");
    }
    // "-o -" is standard output, as in most tools; a file named "-" is "-o ./-".
    const bool to_stdout = output == "-";
    if (to_stdout && isatty(STDOUT_FILENO) == 1) {
        return usage_error("standard output is a terminal; redirect it to a file or a pipe");
    }

    try {
        const quirebind::DocumentSettings every = choices.over({});
        for (const auto& item : items) {
            if (!item.folder) {
                documents.push_back({item.path, every});
                continue;
            }
            for (auto& path : quirebind::folder_documents(item.path)) {
                documents.push_back({std::move(path), every});
            }
        }
        if (list) {
            for (const auto& d : documents) {
                std::cout << d.path << "\n";
            }
            return 0;
        }
        if (documents.size() < 2) {
            std::cerr << "Add at least 2 files.\n";
            return 2;
        }
        Progress progress;
        quirebind::Settings settings;
        settings.update_fields = update_fields;
        settings.progress = [&progress](std::size_t index, std::size_t count) {
            progress.show(index, count);
        };
        settings.notice = [&progress](const std::string& message) {
            progress.clear();
            std::cerr << "quirebind-merge: " << message << "\n";
        };
        if (to_stdout) {
            // NOTE: the whole package is built before its first byte is written, so a failed
            // merge leaves the reader nothing that looks like the start of a document.
            const std::string bytes = quirebind::merge_to_bytes(documents, settings);
            progress.clear();
            write_standard_output(bytes);
            return 0;
        }
        quirebind::merge(documents, output, settings);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "Something went wrong: " << e.what() << "\n";
        return 1;
    }
}

int main(int argc, char** argv)
{
    // Past a file-size limit, writing fails with EFBIG and the merge reports it; left alone,
    // the signal would end the process halfway through the write.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "Something went wrong: " << e.what() << "\n";
        return 1;
    }
}
