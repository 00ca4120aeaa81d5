// The shared library's entry points: the public model handed to the core's merge.
#include "merge/merge.h"
#include "settings/values.h"

#include <quirebind/merge.h>
#include <quirebind/recipe.h>
#include <quirebind/version.h>

#include <cctype>
#include <filesystem>
#include <string_view>

namespace quirebind {

namespace {

// The core's settings for a merge the public settings describe. The core calls its progress
// hook before each document is opened, in the order they are merged (a document that goes into
// a slot may come before one listed earlier), then once more when all are merged; callers are
// told how many are done, which only grows.
quirebind::MergeSettings core_settings(const Settings& settings,
                                       const std::vector<MergeDocument>& documents)
{
    quirebind::MergeSettings core;
    core.options.update_fields = settings.values().update_fields;
    core.notice = settings.notice();
    core.protect_inputs = !settings.values().replace_input;
    core.recipe = settings.values().recipe;
    core.empty_folders = settings.values().empty_folders;
    core.before_commit = settings.values().before_commit;
    if (settings.progress() || settings.values().reading) {
        core.progress = [progress = settings.progress(), reading = settings.values().reading,
                         &documents,
                         calls = std::size_t{0}](std::size_t index, std::size_t count) mutable {
            const std::size_t done = calls < count ? calls : count;
            ++calls;
            if (progress) {
                progress(done, count);
            }
            if (reading && index < documents.size()) {
                reading(documents[index].path);
            }
        };
    }
    return core;
}

} // namespace

void check_output_path(const std::string& output)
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
            throw SettingError("the output '" + output + "' ends in " + extension +
                               ", but the merge writes only .docx documents");
        }
    }
}

void merge(const std::vector<MergeDocument>& documents, const std::string& output,
           const Settings& settings)
{
    if (output.empty()) {
        throw Error("no output given: the path to write the merged document to is empty");
    }
    check_output_path(output);
    assemble_documents(documents, output, core_settings(settings, documents));
}

void merge_to_stream(const std::vector<MergeDocument>& documents, const Settings& settings,
                     const std::function<void(const char* data, std::size_t size)>& write)
{
    assemble_to_stream(documents, core_settings(settings, documents), write);
}

std::string merge_to_bytes(const std::vector<MergeDocument>& documents, const Settings& settings)
{
    return assemble_to_memory(documents, core_settings(settings, documents));
}

std::string merge_recipe(const std::string& path, const std::string& output,
                         const Settings& settings)
{
    Recipe recipe = read_recipe(path);
    const std::string target = output.empty() ? recipe.output() : output;
    if (target.empty()) {
        throw RecipeError(path + ": the recipe names no output (output: FILE) and none is given",
                          false);
    }
    merge(recipe.documents(), target, settings.or_else(recipe.settings()));
    return target;
}

const char* version() { return QUIREBIND_VERSION_STRING; }

} // namespace quirebind
