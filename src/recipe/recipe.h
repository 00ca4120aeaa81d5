#pragma once

#include "error.h"
#include "merge/merge.h"

#include <optional>
#include <string>
#include <vector>

namespace quirebind {

// A recipe that cannot be used. Its message names the recipe, the line and the column
// ("book.yaml:7:5: unknown key 'strat'"); `unreadable` tells a file that cannot be read (the
// recipe itself, or a document it names) from a recipe that cannot be understood.
class RecipeError : public Error
{
public:
    RecipeError(const std::string& message, bool unreadable)
        : Error(message), unreadable_(unreadable)
    {
    }
    bool unreadable() const { return unreadable_; }

private:
    bool unreadable_;
};

// Settings a recipe or the command line gives documents; what is left unset falls back to the
// next layer (a document's own, then the command line's, then the recipe's defaults, then the
// plain merge).
struct DocumentChoices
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
std::optional<SectionStart> section_start_named(const std::string& word);

// What a recipe asks for: the documents in order (folders read as the window's ADD FOLDER
// reads them), each with its settings, and the output's.
struct Recipe
{
    std::string output; // "" when the recipe names none
    bool update_fields = false;
    std::vector<MergeDocument> documents;
};

// Reads the recipe at `path` ("-": standard input). Its paths are relative to its folder (to
// the current one for standard input), taken as written: nothing in them is expanded.
// `command_line` is what the command's options choose for every document. Throws RecipeError.
Recipe read_recipe(const std::string& path, const DocumentChoices& command_line = {});

// The same from the recipe's text; `name` names it in messages, `folder` is where its paths
// start ("" for the current folder).
Recipe parse_recipe(const std::string& text, const std::string& name, const std::string& folder,
                    const DocumentChoices& command_line = {});

} // namespace quirebind
