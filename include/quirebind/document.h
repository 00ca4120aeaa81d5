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
};

} // namespace quirebind
