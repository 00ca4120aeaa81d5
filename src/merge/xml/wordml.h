#pragma once

// Small facts about WordprocessingML shared by every floor above this one: which namespace a
// URI is, what an element of the main namespace asks of the merge, and the helpers that read a
// w: element's usual attributes.

#include "merge/xml/xml.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace quirebind {

// The namespaces whose elements and attributes the merge rewrites.
enum class WordNs : unsigned char { none, w, r, w14, o, wp, other };

// The namespace a URI names ("" gives none).
WordNs word_ns(std::string_view uri);

// What an element asks of the merge, by its namespace and local name (reference_rules.h says
// which attributes each kind carries and what becomes of them).
enum ElementKind : int {
    k_other = 0,
    k_paragraph,
    k_p_style,
    k_r_style,
    k_tbl_style,
    k_num_id,
    k_footnote_reference,
    k_endnote_reference,
    k_comment_mark,  // commentRangeStart, commentRangeEnd, commentReference
    k_comment_entry, // comment, in the comments part
    k_bookmark,      // bookmarkStart, bookmarkEnd
    k_range,         // the start and end of a tracked range: id shared by the pair
    k_revision,      // a tracked change: its own id
    k_permission,    // permStart, permEnd: id shared by the pair
    k_hyperlink,
    k_instr_text,
    k_field_simple,
    k_needs_relationship, // elements that are nothing without the part they point to
    k_run,
    k_table,
    k_drawing, // wp:docPr
    k_kind_count
};

// The kind of a WordprocessingML (main namespace) element by its local name.
ElementKind classify_element(std::string_view local);
// The kind of any element.
ElementKind classify_element(WordNs ns, std::string_view local);

// The pair name of a range mark: "moveFromRangeStart" and "moveFromRangeEnd" share
// "moveFromRange".
std::string range_name(std::string_view local);

bool is_w(const xmlNode* node, const char* local);

// Whether `element` is section properties that make a section: the body's or a paragraph's. A
// tracked change's former properties (w:sectPrChange/w:sectPr) are not.
bool is_section_properties(const xmlNode* element);

// The first style of the chain that starts at style `id` and follows basedOn for which
// `wanted(style)` holds, or nullptr. A chain ends at a style `styles` (by id) lacks, and after
// 20 steps: a damaged document may base styles on each other in a loop.
template <typename Wanted>
xmlNode* find_in_style_chain(const std::unordered_map<std::string, xmlNode*>& styles,
                             std::string id, Wanted wanted)
{
    for (int depth = 0; depth < 20 && !id.empty(); ++depth) {
        const auto found = styles.find(id);
        if (found == styles.end()) {
            break;
        }
        if (wanted(found->second)) {
            return found->second;
        }
        xmlNode* based = first_child_element(found->second, ns::w, "basedOn");
        id = based != nullptr ? attribute_text(based, ns::w, "val") : std::string();
    }
    return nullptr;
}
// An on/off property (w:b, w:bidi, a setting such as w:evenAndOddHeaders): on unless its w:val
// says 0, false or off.
bool is_on(const xmlNode* element);
// The element's w:val, "" when it has none.
std::string w_val(const xmlNode* element);
// Puts `child` first among `parent`'s children.
void prepend_child(xmlNode* parent, xmlNode* child);
// The element's properties w:`group` (a paragraph's pPr, a run's rPr, a table's tblPr); made,
// in namespace `w`, as its first child when it has none: properties come first.
xmlNode* properties_of(xmlNode* element, const char* group, xmlNs* w);
// A decimal attribute value; `ok` false when absent or not a whole number.
long long to_number(const xmlChar* text, bool& ok);
// ASCII letters in lower case: Word compares bookmark and style names, and package part names
// are compared, without regard to case.
std::string lower_ascii(std::string text);

} // namespace quirebind
