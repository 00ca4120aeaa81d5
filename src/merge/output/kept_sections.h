#pragma once

#include "merge/output/output_document.h"

#include <string>

namespace quirebind {

// What keeping each document's sections needs for the whole merge. A section without a header
// or footer reference of some kind shows the previous section's, so a document's first section
// that lacks one is given an empty one, the same empty part for every document. Whether even
// pages have headers of their own is a setting of the whole document: on when any document
// uses it.
class KeptSections
{
public:
    explicit KeptSections(OutputDocument& out);

    // The main part's relationship id for the empty header (or footer), made on first use.
    std::string empty_story(bool header);
    bool even_and_odd() const { return even_and_odd_; }
    // Even and odd headers on for the output, as a later document kept with its sections uses
    // them (output/even_headers.h: the other sections show their default ones on even pages).
    void use_even_and_odd() { even_and_odd_ = true; }

private:
    OutputDocument& out_;
    bool even_and_odd_ = false;
    std::string header_part_;
    std::string footer_part_;
};

} // namespace quirebind
