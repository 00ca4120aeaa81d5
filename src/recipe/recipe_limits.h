#pragma once

#include <cstddef>
#include <string>

namespace quirebind {

// How deep a recipe may nest and how many YAML tokens it may hold. A recipe is a map holding a
// list of documents, each a path or a map of settings: four levels and some twenty tokens a
// document. yaml-cpp keeps some 240 bytes per token of text it reads, so these bound what
// reading a recipe costs, whatever the text is.
constexpr std::size_t max_recipe_depth = 16;
constexpr std::size_t max_recipe_tokens = 100000;
// A thousand documents take some 50 KB; yaml-cpp needs about six times a scalar's length.
constexpr std::size_t max_recipe_size = std::size_t{1} << 20;

// Looks over the text of a recipe without building anything, as the YAML reader would split it
// (collections in brackets and braces, indentation, quoted and block text, comments). Throws
// RecipeError (not unreadable) naming `name`, the line and the column where the text nests
// deeper than max_recipe_depth, passes max_recipe_tokens or max_recipe_size, so that the YAML
// reader is never given such a text.
void check_recipe_size(const std::string& text, const std::string& name);

} // namespace quirebind
