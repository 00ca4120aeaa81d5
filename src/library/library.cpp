// The shared library's entry points: the public model handed to the core's merge.
#include "merge/merge.h"
#include "recipe/recipe.h"

#include <quirebind/merge.h>
#include <quirebind/recipe.h>
#include <quirebind/version.h>

namespace quirebind {

namespace {

// The core's settings for a merge the public settings describe. The core calls its progress
// hook before each document is opened, in the order they are merged (a document that goes into
// a slot may come before one listed earlier), then once more when all are merged; callers are
// told how many are done, which only grows.
quirebind::MergeSettings core_settings(const Settings& settings)
{
    quirebind::MergeSettings core;
    core.options.update_fields = settings.update_fields;
    core.notice = settings.notice;
    core.before_commit = settings.before_commit;
    if (settings.progress) {
        core.progress = [progress = settings.progress,
                         calls = std::size_t{0}](std::size_t, std::size_t count) mutable {
            const std::size_t done = calls < count ? calls : count;
            ++calls;
            progress(done, count);
        };
    }
    return core;
}

} // namespace

void merge(const std::vector<MergeDocument>& documents, const std::string& output,
           const Settings& settings)
{
    if (output.empty()) {
        throw Error("no output given: the path to write the merged document to is empty");
    }
    assemble_documents(documents, output, core_settings(settings));
}

void merge_to_stream(const std::vector<MergeDocument>& documents, const Settings& settings,
                     const std::function<void(const char* data, std::size_t size)>& write)
{
    assemble_to_stream(documents, core_settings(settings), write);
}

std::string merge_to_bytes(const std::vector<MergeDocument>& documents, const Settings& settings)
{
    return assemble_to_memory(documents, core_settings(settings));
}

std::string merge_recipe(const std::string& path, const std::string& output,
                         const Settings& settings)
{
    Recipe recipe = read_recipe(path);
    const std::string target = output.empty() ? recipe.output : output;
    if (target.empty()) {
        throw RecipeError(path + ": the recipe names no output (output: FILE) and none is given",
                          false);
    }
    Settings with_recipe = settings;
    with_recipe.update_fields = settings.update_fields || recipe.update_fields;
    merge(recipe.documents, target, with_recipe);
    return target;
}

const char* version() { return QUIREBIND_VERSION_STRING; }

} // namespace quirebind
