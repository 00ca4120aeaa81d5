#pragma once

#include <quirebind/document.h>
#include <quirebind/error.h>
#include <quirebind/export.h>
#include <quirebind/merge.h>

#include <optional>
#include <string>
#include <vector>

namespace quirebind {

// Settings a recipe or a command line gives documents; what is left unset falls back to the
// next layer (a document's own, then the command line's, then the recipe's defaults, then the
// plain merge).
struct QUIREBIND_API DocumentChoices
{
    std::optional<SectionStart> start;
    std::optional<bool> keep_sections;
    std::optional<bool> keep_formatting;
    std::optional<bool> restart_page_numbers;
    std::optional<int> first_page_number;
    std::optional<std::string> into;

    // `base` with these choices made on it.
    DocumentSettings over(DocumentSettings base) const;
    // These choices, with `fallback`'s where these leave one unset.
    DocumentChoices or_else(const DocumentChoices& fallback) const;
};

// "continuous", "new-page", "odd-page", "even-page"; nothing for another word.
QUIREBIND_API std::optional<SectionStart> section_start_named(const std::string& word);

// What a recipe asks for: the documents in order (a folder entry read as the documents of the
// folder, see folder_documents), each with its settings, and the output's.
struct Recipe
{
    std::string output; // "" when the recipe names none
    bool update_fields = false;
    std::vector<MergeDocument> documents;
    // Folder entries that held no document (they add none to `documents`).
    std::vector<EmptyFolder> empty_folders;
};

// Reads the recipe at `path` ("-": standard input). Its paths are relative to its folder (to
// the current one for standard input), taken as written: nothing in them is expanded.
// `command_line` is what a caller chooses for every document, over the recipe's defaults.
// Throws RecipeError.
QUIREBIND_API Recipe read_recipe(const std::string& path, const DocumentChoices& command_line = {});

// The same from the recipe's text; `name` names it in messages, `folder` is where its paths
// start ("" for the current folder).
QUIREBIND_API Recipe parse_recipe(const std::string& text, const std::string& name,
                                  const std::string& folder,
                                  const DocumentChoices& command_line = {});

// Merges what the recipe at `path` lists into the output it names, or into `output` when that
// is not empty (it wins over the recipe's). Throws RecipeError for a recipe that cannot be used
// (one that names no output and no `output` given included), Error for a failed merge.
// Returns the path written.
QUIREBIND_API std::string merge_recipe(const std::string& path, const std::string& output = "",
                                       const Settings& settings = {});

} // namespace quirebind
