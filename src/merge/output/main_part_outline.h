#pragma once

#include "merge/package/package.h"

#include <string>
#include <unordered_set>

namespace quirebind {

// What the merge may need to know of a later document's main part ahead of the place its body
// has been streamed to: whether a paragraph ends a section there (what precedes the document
// must then be closed by a break of its own, and the document is too long to be kept back until
// its first break shows), and the names of its bookmarks (a link by relationship may come
// before the bookmark it names).
struct MainPartOutline
{
    bool section_break = false;                     // a w:sectPr in a paragraph's properties
    std::unordered_set<std::string> bookmark_names; // lower-case, as Word compares them
};

// Reads the main part's bytes once, as a stream of tags without building any tree: about the
// cost of inflating it again (0.3 s for 95 MB), a fraction of a parse. Throws Error naming the package when the part cannot be
// opened; a part damaged further on is left for the body's reader to report.
MainPartOutline outline_main_part(const Package& package);

} // namespace quirebind
