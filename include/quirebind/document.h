#pragma once

#include <string>
#include <string_view>

namespace quirebind {

// How a later document's content begins.
enum class SectionStart {
    continuous, // right after what precedes it (the plain merge)
    new_page,
    odd_page, // on the next odd page (the word processor leaves a blank page where needed)
    even_page,
};

// What the merge does with one later document. Every setting's default is the plain merge's.
struct DocumentSettings
{
    SectionStart start = SectionStart::continuous;
    // Its own page set-up, headers and footers, page numbering and columns: its closing section
    // properties end its content.
    bool keep_sections = false;
    // The look of its styles where they differ from the master's.
    bool keep_formatting = false;
    // Its first page is numbered `first_page_number`; its later sections continue as they did.
    bool restart_page_numbers = false;
    int first_page_number = 1;
    // The master's slot its body replaces (a body paragraph reading "{{into}}"); "" appends it.
    std::string into;
};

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
