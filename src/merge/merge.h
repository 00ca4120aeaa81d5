#pragma once

#include "merge/package/package.h"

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

struct MergeSettings
{
    MergeOptions options;
    // Deflate level of the parts the merge writes anew (the master's other parts keep their
    // compressed bytes). Chosen by bench/compression_level: see the README.
    int compression_level = 6;
    // Called before each document is opened, with its position (0-based) and the count.
    std::function<void(std::size_t index, std::size_t count)> progress;
    // Body content that needs nothing but new ids is copied through as it was read, without a
    // tree; off, every block of the body is read into a tree and written out again. Both make
    // the same document (the bytes of a tag may differ: `<a></a>` for `<a/>`).
    bool copy_through = true;
    // Told, one line each, what a later document loses that the merge cannot keep for it (a
    // setting of the whole document it does not share with the master); unset, nothing is said.
    std::function<void(const std::string& line)> warn;
    // What one input may unpack to (the defaults fit any real document).
    PackageLimits limits;
    // Opens entry `index` (defaults to reading the file at that path).
    std::function<std::unique_ptr<Package>(std::size_t index, const std::string& path, bool master)>
        open;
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
void merge_to_stream(const std::vector<std::string>& paths, const MergeSettings& settings,
                     const std::function<void(const char* data, std::size_t size)>& write);

// The same merge, returning the output package's bytes instead of writing a file.
std::string merge_to_memory(const std::vector<std::string>& paths,
                            const MergeSettings& settings = {});

} // namespace quirebind
