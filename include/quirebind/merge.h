#pragma once

#include <quirebind/document.h>
#include <quirebind/error.h>
#include <quirebind/export.h>
#include <quirebind/progress.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quirebind {

// What concerns the whole merge rather than one document.
struct Settings
{
    // The output asks the word processor to update its fields (contents, page numbers,
    // cross-references) when it is opened.
    bool update_fields = false;
    Progress progress;
    // Told what the merge did that the user may not expect (a slot no document names, macros
    // left out), one line each; the output is written all the same.
    std::function<void(const std::string& message)> notice;
    // Called on the merge's thread once the output is complete, as the last thing before it is
    // committed: before it replaces the file (it is on the disk by then), before its first byte
    // goes to a stream or into the bytes returned. One that throws stops the merge: nothing is
    // written, and its exception reaches the caller as it was thrown. A host checks here what
    // should stop the merge at the end (a pending interrupt, warnings that are errors).
    std::function<void()> before_commit;
};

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
