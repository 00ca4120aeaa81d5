#pragma once

#include "merge/package.h"

#include <string>
#include <unordered_set>

namespace quirebind {

// What the merge must know of a later document's main part before its body is streamed into
// the output: whether a paragraph ends a section there (the master's content must then be
// closed by a break of its own first), and the names of its bookmarks (links into the document
// name them before the bookmark itself may have been read).
struct MainPartOutline
{
    bool section_break = false;                     // a w:sectPr in a paragraph's properties
    std::unordered_set<std::string> bookmark_names; // lower-case, as Word compares them
};

// Reads the main part's bytes once, as a stream of tags without building any tree, so it costs
// a fraction of the parse that follows. Throws Error naming the package when the part cannot be
// opened; a part damaged further on is left for the body's reader to report.
MainPartOutline outline_main_part(const Package& package);

} // namespace quirebind
