#pragma once

#include "merge/output/output_document.h"

#include <string>

namespace quirebind {

// What keeping each document's sections needs for the whole merge. A section without a header
// or footer reference of some kind shows the previous section's, so a document's first section
// that lacks one is given an empty one, the same empty part for every document. Whether even
// pages have headers of their own is a setting of the whole document: the master's.
class KeptSections
{
public:
    explicit KeptSections(OutputDocument& out);

    // The main part's relationship id for the empty header (or footer), made on first use.
    std::string empty_story(bool header);
    bool even_and_odd() const { return even_and_odd_; }

private:
    OutputDocument& out_;
    bool even_and_odd_ = false;
    std::string header_part_;
    std::string footer_part_;
};

} // namespace quirebind
