#pragma once

#include <quirebind/document.h>

#include <functional>
#include <string>
#include <vector>

namespace quirebind {

// The documents a merge into the file `output` reads, kept apart from the file it writes. Files
// are compared by device and inode, so another path or a link to the same file counts as the
// same. A document found in a folder entry that is the output is left out (told through
// `notice`): a folder that holds its own merge does not merge it in again. Throws
// OutputRefused when the output is the recipe (`recipe`, "-" for standard input, "" for none),
// or a document named itself and `replace_input` is false. An output that does not exist yet
// is none of them.
std::vector<MergeDocument> guard_output(const std::vector<MergeDocument>& documents,
                                        const std::string& output, bool replace_input,
                                        const std::string& recipe,
                                        const std::function<void(const std::string&)>& notice);

} // namespace quirebind
