#pragma once

#include <string_view>

namespace quirebind {

// What an element of the WordprocessingML namespace asks of the carrier.
enum ElementKind : int {
    k_other = 0,
    k_paragraph,
    k_p_style,
    k_r_style,
    k_tbl_style,
    k_num_id,
    k_footnote_reference,
    k_endnote_reference,
    k_comment_mark, // commentRangeStart, commentRangeEnd, commentReference
    k_bookmark,     // bookmarkStart, bookmarkEnd
    k_range,        // the start and end of a tracked range: id shared by the pair
    k_revision,     // a tracked change: its own id
    k_permission,   // permStart, permEnd
    k_hyperlink,
    k_instr_text,
    k_field_simple,
    k_needs_relationship, // elements that are nothing without the part they point to
    k_run,
    k_table,
};

// The kind of a WordprocessingML element by its local name.
ElementKind classify_element(std::string_view local);

} // namespace quirebind
