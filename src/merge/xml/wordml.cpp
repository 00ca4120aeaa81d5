// Namespaces, element kinds and attribute helpers of WordprocessingML.
#include "merge/xml/wordml.h"

#include <cstdlib>
#include <new>
#include <unordered_map>

namespace quirebind {

// Compares the whole URI, so one that differs in a single character falls to `other`. That stays
// distinct from `none`, which means no namespace at all.
WordNs word_ns(std::string_view uri)
{
    if (uri.empty()) {
        return WordNs::none;
    }
    if (uri == ns::w) {
        return WordNs::w;
    }
    if (uri == ns::r) {
        return WordNs::r;
    }
    if (uri == ns::w14) {
        return WordNs::w14;
    }
    if (uri == ns::o) {
        return WordNs::o;
    }
    if (uri == ns::wp) {
        return WordNs::wp;
    }
    return WordNs::other;
}

// The lookup is case-sensitive, and a name the table lacks becomes k_other. It presumes the caller
// has already established the main namespace; the overload below does that check.
ElementKind classify_element(std::string_view local)
{
    // Built once, on the first call. The keys are views of string literals, which live as long as
    // the program, so nothing here needs to own them.
    static const std::unordered_map<std::string_view, ElementKind> kinds = {
        {"p", k_paragraph},
        {"r", k_run},
        {"tbl", k_table},
        {"pStyle", k_p_style},
        {"rStyle", k_r_style},
        {"tblStyle", k_tbl_style},
        {"numId", k_num_id},
        {"footnoteReference", k_footnote_reference},
        {"endnoteReference", k_endnote_reference},
        {"commentRangeStart", k_comment_mark},
        {"commentRangeEnd", k_comment_mark},
        {"commentReference", k_comment_mark},
        {"comment", k_comment_entry},
        {"bookmarkStart", k_bookmark},
        {"bookmarkEnd", k_bookmark},
        {"moveFromRangeStart", k_range},
        {"moveFromRangeEnd", k_range},
        {"moveToRangeStart", k_range},
        {"moveToRangeEnd", k_range},
        {"customXmlInsRangeStart", k_range},
        {"customXmlInsRangeEnd", k_range},
        {"customXmlDelRangeStart", k_range},
        {"customXmlDelRangeEnd", k_range},
        {"customXmlMoveFromRangeStart", k_range},
        {"customXmlMoveFromRangeEnd", k_range},
        {"customXmlMoveToRangeStart", k_range},
        {"customXmlMoveToRangeEnd", k_range},
        {"ins", k_revision},
        {"del", k_revision},
        {"moveFrom", k_revision},
        {"moveTo", k_revision},
        {"rPrChange", k_revision},
        {"pPrChange", k_revision},
        {"sectPrChange", k_revision},
        {"tblPrChange", k_revision},
        {"trPrChange", k_revision},
        {"tcPrChange", k_revision},
        {"tblGridChange", k_revision},
        {"tblPrExChange", k_revision},
        {"numberingChange", k_revision},
        {"cellIns", k_revision},
        {"cellDel", k_revision},
        {"cellMerge", k_revision},
        {"permStart", k_permission},
        {"permEnd", k_permission},
        {"hyperlink", k_hyperlink},
        {"instrText", k_instr_text},
        {"fldSimple", k_field_simple},
        {"headerReference", k_needs_relationship},
        {"footerReference", k_needs_relationship},
        {"altChunk", k_needs_relationship},
        {"subDoc", k_needs_relationship},
        {"control", k_needs_relationship},
        {"printerSettings", k_needs_relationship},
    };
    const auto it = kinds.find(local);
    return it == kinds.end() ? k_other : it->second;
}

// The table applies to w: names only: a w14 element called "p" is k_other, not a paragraph.
// Outside w:, wp:docPr is the one element with a kind of its own.
ElementKind classify_element(WordNs ns, std::string_view local)
{
    if (ns == WordNs::w) {
        return classify_element(local);
    }
    return ns == WordNs::wp && local == "docPr" ? k_drawing : k_other;
}

// Cuts one suffix at most: "customXmlInsRangeEnd" (20 characters) loses 3 and gives
// "customXmlInsRange". A name without either suffix comes back whole, and the strict size test
// keeps a bare "Start" or "End" from becoming empty.
std::string range_name(std::string_view local)
{
    for (std::string_view suffix : {"Start", "End"}) {
        if (local.size() > suffix.size() &&
            local.compare(local.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return std::string(local.substr(0, local.size() - suffix.size()));
        }
    }
    return std::string(local);
}

bool is_w(const xmlNode* node, const char* local) { return is_element(node, ns::w, local); }

// The grandparent test is what limits w:pPr to a real paragraph: the w:pPr of a style or of a
// w:pPrChange also holds properties, but its parent is not w:p. `element` must not be null.
bool is_section_properties(const xmlNode* element)
{
    const xmlNode* parent = element->parent;
    return parent != nullptr && is_w(element, "sectPr") &&
           (is_w(parent, "body") ||
            (is_w(parent, "pPr") && parent->parent != nullptr && is_w(parent->parent, "p")));
}

std::string w_val(const xmlNode* element) { return attribute_text(element, ns::w, "val"); }

// An element without w:val reads as "", which matches none of the three words, so a bare w:b
// counts as on.
bool is_on(const xmlNode* element)
{
    const std::string value = w_val(element);
    return value != "0" && value != "false" && value != "off";
}

// xmlAddPrevSibling needs a sibling to stand before, so an empty parent takes the other call. Text
// counts as a child too: the new node goes ahead of leading white space.
void prepend_child(xmlNode* parent, xmlNode* child)
{
    if (parent->children != nullptr) {
        xmlAddPrevSibling(parent->children, child);
    } else {
        xmlAddChild(parent, child);
    }
}

// The search goes by namespace URI, while `w` is used just for a new node, which refers to that
// declaration without copying it; it must therefore be one in force at `element`.
xmlNode* properties_of(xmlNode* element, const char* group, xmlNs* w)
{
    xmlNode* properties = first_child_element(element, ns::w, group);
    if (properties == nullptr) {
        properties = xmlNewDocNode(element->doc, w, xchars(group), nullptr);
        if (properties == nullptr) {
            throw std::bad_alloc(); // for the merge's own message, naming the file
        }
        prepend_child(element, properties);
    }
    return properties;
}

// The whole text must be used up for `ok`: "12" gives 12 and true, "12pt" gives 12 and false. As
// strtoll reads it, leading white space and a sign are accepted, and a value out of range comes
// back as the nearest limit of long long with `ok` true.
long long to_number(const xmlChar* text, bool& ok)
{
    ok = false;
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    char* end = nullptr;
    const long long value = std::strtoll(chars(text), &end, 10);
    ok = end != nullptr && *end == '\0';
    return value;
}

// Works on bytes and ignores the locale, so the bytes of a multi-byte UTF-8 character pass through
// unchanged.
std::string lower_ascii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace quirebind
