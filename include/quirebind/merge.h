#pragma once

#include <quirebind/document.h>
#include <quirebind/error.h>
#include <quirebind/export.h>
#include <quirebind/progress.h>
#include <quirebind/settings.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quirebind {

// The output is always a .docx document: throws SettingError for an output whose name ends in
// another document type's extension (.pdf, .doc, .odt, .rtf, .txt, .html, in any case), which
// would hand the next program a file that is not what its name says. A name without an
// extension is taken as it is (scripts name their temporary files so). merge() checks it too.
QUIREBIND_API void check_output_path(const std::string& output);

// Joins `documents` into one: the first is the master, whose package frames the output (its
// styles, numbering, headers, footers, page set-up); the body of every later one follows in
// list order, or takes the place of the master's slot it names, as its settings say. Every
// input is read before anything is written; the output replaces `output` in one step, so a
// failure leaves no partial file and a file already there untouched. Throws Error (fewer than
// two documents included) with a message for the user.
QUIREBIND_API void merge(const std::vector<MergeDocument>& documents, const std::string& output,
                         const Settings& settings = {});

// The same merge, handing the output document's bytes to `write` in order, in pieces of bounded
// size, once the document is complete (it waits in a temporary file, not in memory): nothing is
// handed over when the merge fails.
QUIREBIND_API void
merge_to_stream(const std::vector<MergeDocument>& documents, const Settings& settings,
                const std::function<void(const char* data, std::size_t size)>& write);

// The same merge, returning the output document's bytes instead of writing a file.
QUIREBIND_API std::string merge_to_bytes(const std::vector<MergeDocument>& documents,
                                         const Settings& settings = {});

} // namespace quirebind
