#pragma once

#include <quirebind/settings.h>

#include <string>
#include <string_view>

namespace quirebind {

// One input of a merge: the first is the master, whose settings are not used.
struct MergeDocument
{
    // The file to read; with `data`, only the name messages give the document.
    std::string path;
    DocumentSettings settings;
    // The document's bytes, when it is in memory rather than in a file. They are read where
    // they are, not copied, so they must stay alive and unchanged until the merge returns.
    // A null data() means "read `path`".
    std::string_view data{};
    // The folder entry it was found in ("" when it was named itself). A document found in a
    // folder is never the output: the output's own file, found there, is left out.
    std::string folder{};
};

// A folder entry that held no document: the merge says so, and a slot it was to fill is told
// as one no document goes into.
struct EmptyFolder
{
    std::string path;
    std::string into; // the slot its documents were to go into ("" for none)
};

} // namespace quirebind
