#pragma once

#include "merge/output/section_starts.h"
#include "merge/package/package.h"
#include "settings/values.h"

#include <quirebind/document.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quirebind {

// What the merge does beyond the plain merge, each off by default (the plain merge).
struct MergeOptions
{
    // Every later document starts on a new page, unless it starts with a page break already.
    bool page_breaks = false;
    // Every document keeps its own page set-up, headers and footers, page numbering and columns:
    // its closing section properties end its content.
    bool keep_sections = false;
    // Every later document keeps the look of its styles where they differ from the master's.
    bool keep_source_formatting = false;
    // The output asks the word processor to update its fields when it is opened.
    bool update_fields = false;
};

// The settings each later document takes from the merge's options.
DocumentSettings document_settings(const MergeOptions& options);

struct MergeSettings
{
    MergeOptions options;
    // Deflate level of the parts the merge writes anew (the master's other parts keep their
    // compressed bytes). Chosen by bench/compression_level: see the README.
    int compression_level = 6;
    // Called before each document is opened, with its position (0-based) and the count, and
    // with (count, count) once all are merged, before the output is written. One that throws
    // stops the merge; nothing is written.
    std::function<void(std::size_t index, std::size_t count)> progress;
    // Body content that needs nothing but new ids is copied through as it was read, without a
    // tree; off, every block of the body is read into a tree and written out again. Both make
    // the same document (the bytes of a tag may differ: `<a></a>` for `<a/>`).
    bool copy_through = true;
    // What one input may unpack to (the defaults fit any real document).
    PackageLimits limits;
    // Opens entry `index` (defaults to reading the file at that path).
    std::function<std::unique_ptr<Package>(std::size_t index, const std::string& path, bool master)>
        open;
    // Told what the merge did that the user may not expect (a slot no document names, macros
    // left out, a setting of the whole document a later one does not share with the master),
    // one line each; the output is written all the same.
    std::function<void(const std::string& message)> notice;
    // Written to a file: the output may not be one of the documents named themselves (the
    // library's merge asks this unless told to replace an input), and never the recipe
    // (output_guard.h). The core alone replaces an input it is given as the output.
    bool protect_inputs = false;
    std::string recipe;
    // Folder entries that held no document: told through `notice`, and a slot one was to fill
    // counts among those asked for (one no document goes into is told too).
    std::vector<EmptyFolder> empty_folders;
    // Called once the output is complete, as the last thing before it is committed: before it
    // replaces the file, before its first byte goes to a stream. One that throws stops the
    // merge; nothing is written.
    std::function<void()> before_commit;
};

// Joins the documents at `paths` into one: the first is the master, whose package frames the
// output; the body content of every later document follows in order, ahead of the master's
// closing section properties. Every input is read before anything is written; the output
// replaces `save_path` in one step, so a failure leaves no partial file and any file already
// there untouched. Throws Error with a message for the user.
void merge_documents(const std::vector<std::string>& paths, const std::string& save_path,
                     const MergeSettings& settings = {});

// The same merge, handing the output package's bytes to `write` in order, in pieces of bounded
// size, once the package is complete: nothing is handed over when the merge fails.
void merge_paths_to_stream(const std::vector<std::string>& paths, const MergeSettings& settings,
                     const std::function<void(const char* data, std::size_t size)>& write);

// The same merge, returning the output package's bytes instead of writing a file.
std::string merge_to_memory(const std::vector<std::string>& paths,
                            const MergeSettings& settings = {});

// The merge of documents each with its own settings (`settings.options` then serves only for
// what concerns the whole output: update_fields). Documents that go into the same slot of the
// master follow one another there in list order; those without a slot follow the master's
// content, in list order. A slot named that the master lacks, or that stands where content
// cannot be put in its place (in a table, a text box, a header, a note), is an Error.
void assemble_documents(const std::vector<MergeDocument>& documents, const std::string& save_path,
                        const MergeSettings& settings = {});
void assemble_to_stream(const std::vector<MergeDocument>& documents, const MergeSettings& settings,
                        const std::function<void(const char* data, std::size_t size)>& write);
std::string assemble_to_memory(const std::vector<MergeDocument>& documents,
                               const MergeSettings& settings = {});

} // namespace quirebind
