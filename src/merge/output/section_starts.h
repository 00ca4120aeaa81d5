#pragma once

#include "merge/xml/xml.h"

#include <quirebind/document.h>
#include "merge/xml/xml_writer.h"

#include <string>

namespace quirebind {

// What a later document's first section is to say about its start: how it begins (when
// `set_type`) and whether its page numbers restart.
struct FirstSection
{
    bool set_type = false;
    SectionStart start = SectionStart::continuous;
    bool restart_numbers = false;
    int first_number = 1;
    // w:pgNumType w:fmt of its pages; "" leaves the section's.
    std::string number_format;

    bool changes_anything() const
    {
        return set_type || restart_numbers || !number_format.empty();
    }
};

// Writes `first` into section properties (w:type, w:pgNumType w:start and w:fmt), each element in its
// place in the schema's order; the rest stays as it was.
void apply_first_section(xmlNode* sect, const FirstSection& first);

// Removes the tracked change of section properties (w:sectPrChange), for a copy of them: its id
// is the original's own.
void drop_tracked_change(xmlNode* sect);

// Section properties that begin a new section as `first` says, with everything else of
// `rendered` (section properties as the output writes them): page set-up, headers, footers.
// Page numbers continue unless `first` restarts them, and a tracked change of the original
// (whose id is its own) is left out.
std::string section_like(const std::string& rendered, OutputNamespaces& namespaces,
                         const FirstSection& first);

} // namespace quirebind
