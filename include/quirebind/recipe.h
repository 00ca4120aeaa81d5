#pragma once

#include <quirebind/document.h>
#include <quirebind/error.h>
#include <quirebind/export.h>
#include <quirebind/merge.h>
#include <quirebind/settings.h>

#include <memory>
#include <string>
#include <vector>

namespace quirebind {

// What a recipe asks for: the documents in order (a folder entry read as the documents of the
// folder, see folder_documents), each with its settings, and the output's.
class QUIREBIND_API Recipe
{
public:
    Recipe();
    Recipe(const Recipe& other);
    Recipe(Recipe&& other);
    Recipe& operator=(const Recipe& other);
    Recipe& operator=(Recipe&& other);
    ~Recipe();

    // The output the recipe names; "" when it names none.
    const std::string& output() const;
    void set_output(std::string output);
    // The settings of the whole merge it gives (update-fields).
    const Settings& settings() const;
    Settings& settings();
    const std::vector<MergeDocument>& documents() const;
    std::vector<MergeDocument>& documents();

private:
    struct Members;
    std::unique_ptr<Members> m_;
};

// Reads the recipe at `path` ("-": standard input). Its paths are relative to its folder (to
// the current one for standard input), taken as written: nothing in them is expanded.
// `command_line` is what a caller chooses for every document: a document's own settings win
// over it, and it wins over the recipe's defaults. Throws RecipeError.
QUIREBIND_API Recipe read_recipe(const std::string& path,
                                 const DocumentSettings& command_line = {});

// The same from the recipe's text; `name` names it in messages, `folder` is where its paths
// start ("" for the current folder).
QUIREBIND_API Recipe parse_recipe(const std::string& text, const std::string& name,
                                  const std::string& folder,
                                  const DocumentSettings& command_line = {});

// Merges what the recipe at `path` lists into the output it names, or into `output` when that
// is not empty (it wins over the recipe's). The settings given win over the recipe's own.
// Throws RecipeError for a recipe that cannot be used (one that names no output and no `output`
// given included), Error for a failed merge. Returns the path written.
QUIREBIND_API std::string merge_recipe(const std::string& path, const std::string& output = "",
                                       const Settings& settings = {});

} // namespace quirebind
