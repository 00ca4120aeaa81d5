// The walk over moved content: each element is classified once per name and what it refers to
// is handed to the room that carries it; references that cannot be resolved are dropped.
#include "merge/carry/document_carrier.h"
#include "merge/carry/element_kinds.h"
#include "merge/carry/markup.h"

#include "error.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace quirebind {

ElementKind classify_element(std::string_view local)
{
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

DocumentCarrier::NsKind DocumentCarrier::ns_kind(const xmlNs* ns)
{
    if (ns == nullptr || ns->href == nullptr) {
        return NsKind::none;
    }
    for (std::size_t i = 0; i < ns_cache_size_; ++i) {
        if (ns_cache_[i].first == ns) {
            return ns_cache_[i].second;
        }
    }
    const char* href = chars(ns->href);
    NsKind kind = NsKind::other;
    if (std::strcmp(href, ns::w) == 0) {
        kind = NsKind::w;
    } else if (std::strcmp(href, ns::r) == 0) {
        kind = NsKind::r;
    } else if (std::strcmp(href, ns::w14) == 0) {
        kind = NsKind::w14;
    } else if (std::strcmp(href, ns::o) == 0) {
        kind = NsKind::o;
    } else if (std::strcmp(href, ns::wp) == 0) {
        kind = NsKind::wp;
    }
    if (ns_cache_size_ < ns_cache_.size()) {
        ns_cache_[ns_cache_size_++] = {ns, kind};
    }
    return kind;
}

bool DocumentCarrier::carry(xmlNode* subtree, const std::string& source_part, const std::string& target_part)
{
    const bool keep = carry_walk(subtree, source_part, target_part);
    carry_pending_parts();
    return keep;
}

bool DocumentCarrier::carry_walk(xmlNode* subtree, const std::string& source_part,
                         const std::string& target_part)
{
    // Both caches hold addresses that stay valid only while this subtree is walked; a walk that
    // starts inside another (a note met in the body) leaves the outer one's caches as they were.
    struct CacheScope
    {
        DocumentCarrier& self;
        decltype(element_kinds_) kinds;
        decltype(ns_cache_) ns;
        std::size_t ns_size;
        decltype(marks_.emptied_instructions) emptied;
        explicit CacheScope(DocumentCarrier& c)
            : self(c), kinds(std::move(c.element_kinds_)), ns(c.ns_cache_), ns_size(c.ns_cache_size_),
              emptied(std::move(c.marks_.emptied_instructions))
        {
            self.element_kinds_.clear();
            self.ns_cache_size_ = 0;
            self.marks_.emptied_instructions.clear();
        }
        ~CacheScope()
        {
            self.element_kinds_ = std::move(kinds);
            self.ns_cache_ = ns;
            self.ns_cache_size_ = ns_size;
            self.marks_.emptied_instructions = std::move(emptied);
        }
    } scope(*this);
    const Context context{source_part, target_part};
    if (subtree->type != XML_ELEMENT_NODE) {
        return true;
    }
    if (!carry_element(subtree, context)) {
        return false;
    }
    xmlNode* node = subtree->children;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE) {
            if (!carry_element(node, context)) {
                xmlNode* after = next_in_subtree(node, subtree);
                xmlUnlinkNode(node);
                xmlFreeNode(node);
                node = after;
                continue;
            }
            if (node->children != nullptr) {
                node = node->children;
                continue;
            }
        }
        node = next_in_subtree(node, subtree);
    }
    return true;
}

void DocumentCarrier::begin_subtree()
{
    // Addresses of the last block's nodes, which are freed: a new node may get one of them.
    sections_.made.clear();
    direction_.paragraphs.clear();
    element_kinds_.clear();
    ns_cache_size_ = 0;
    marks_.emptied_instructions.clear();
}

bool DocumentCarrier::enter(xmlNode* element)
{
    if (sections_.kept != nullptr) {
        if (!sections_.made.empty() && sections_.made.count(element) != 0) {
            return true;
        }
        if (is_w(element, "sectPr")) {
            carry_section(element);
        }
    }
    const Context context{later_.main_part(), out_.main_part()};
    const bool keep = carry_element(element, context);
    carry_pending_parts();
    return keep;
}

bool DocumentCarrier::carry_element(xmlNode* element, const Context& context)
{
    const NsKind element_ns = ns_kind(element->ns);
    bool is_word = false;
    if (element_ns == NsKind::w) {
        is_word = true;
        int kind;
        const auto cached = element_kinds_.find(element->name);
        if (cached != element_kinds_.end()) {
            kind = cached->second;
        } else {
            kind = classify_element(chars(element->name));
            element_kinds_.emplace(element->name, kind);
        }
        switch (kind) {
        case k_other:
            if (styles_.keeping() && element->properties != nullptr) {
                themes().resolve(element); // a theme font or colour of its own document
            }
            break;
        case k_needs_relationship:
            break;
        case k_paragraph:
            if (styles_.keeping()) {
                keep_default_style(element);
            }
            carry_paragraph_numbering(element);
            keep_direction(element);
            break;
        case k_run:
        case k_table:
            keep_direction(element);
            break;
        case k_p_style:
        case k_r_style:
        case k_tbl_style: {
            const std::string type = kind == k_p_style ? "paragraph" : kind == k_r_style ? "character" : "table";
            const std::string mapped = map_style(w_val(element), type);
            if (mapped.empty()) {
                return false; // the later document does not define it either
            }
            set_w_attribute(element, "val", mapped);
            break;
        }
        case k_num_id:
            if (element->parent != nullptr && is_w(element->parent, "numPr")) {
                set_w_attribute(element, "val", map_num(w_val(element)));
            }
            break;
        case k_footnote_reference:
        case k_endnote_reference: {
            const std::string mapped =
                map_note(kind == k_footnote_reference, attribute_text(element, ns::w, "id"));
            if (mapped.empty()) {
                return false; // Word refuses a reference to a note that is not there
            }
            set_w_attribute(element, "id", mapped);
            break;
        }
        case k_comment_mark: {
            const std::string mapped = map_comment(attribute_text(element, ns::w, "id"));
            if (mapped.empty()) {
                return false;
            }
            set_w_attribute(element, "id", mapped);
            break;
        }
        case k_bookmark: {
            const xmlChar* id = attribute(element, ns::w, "id");
            const xmlChar* name = attribute(element, ns::w, "name");
            // Word's own "last edit" mark: the output keeps the master's. (Only one directly in
            // the body stays, renamed, as a block of its own.)
            if (name != nullptr && std::strcmp(chars(name), "_GoBack") == 0 &&
                !(element->parent != nullptr && is_w(element->parent, "body"))) {
                if (id != nullptr) {
                    marks_.dropped_bookmarks.insert(chars(id));
                }
                return false;
            }
            if (name == nullptr && id != nullptr && marks_.dropped_bookmarks.count(chars(id)) != 0) {
                return false;
            }
            if (id != nullptr) {
                set_w_attribute(element, "id", ids_.annotation("bookmark", chars(id)));
            }
            if (name != nullptr) {
                const std::string mapped = map_bookmark_name(chars(name));
                if (mapped != chars(name)) {
                    set_w_attribute(element, "name", mapped);
                }
            }
            break;
        }
        case k_range:
        case k_revision:
        case k_permission: {
            const xmlChar* id = attribute(element, ns::w, "id");
            if (id != nullptr) {
                const std::string key = kind == k_revision ? std::string(chars(element->name))
                                                           : range_name(chars(element->name));
                const std::string mapped = ids_.annotation(key, chars(id));
                if (mapped != chars(id)) {
                    set_w_attribute(element, "id", mapped);
                }
            }
            break;
        }
        case k_hyperlink: {
            const xmlChar* anchor = attribute(element, ns::w, "anchor");
            if (anchor != nullptr) {
                const std::string mapped = map_bookmark_name(chars(anchor));
                if (mapped != chars(anchor)) {
                    set_w_attribute(element, "anchor", mapped);
                }
            }
            break;
        }
        case k_instr_text:
            carry_field_instruction(element);
            break;
        case k_field_simple: {
            const xmlChar* instr = attribute(element, ns::w, "instr");
            if (instr != nullptr) {
                carry_document_properties(chars(instr));
                const std::string rewritten = rewrite_field(chars(instr));
                if (rewritten != chars(instr)) {
                    set_w_attribute(element, "instr", rewritten);
                }
            }
            break;
        }
        default:
            break;
        }
    } else if (element_ns == NsKind::wp && std::strcmp(chars(element->name), "docPr") == 0) {
        for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
            if (a->ns == nullptr && std::strcmp(chars(a->name), "id") == 0) {
                const std::string old = attribute_text(element, nullptr, "id");
                char* end = nullptr;
                const unsigned long long value = std::strtoull(old.c_str(), &end, 10);
                const unsigned long long claimed =
                    out_.drawing_ids.claim(end != nullptr && *end == '\0' && !old.empty() ? value : 0);
                if (std::to_string(claimed) != old) {
                    set_attribute(element, a, std::to_string(claimed));
                }
                break;
            }
        }
    }

    // Relationship references, and the ids Word wants unique.
    std::vector<xmlAttr*> dropped;
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        const NsKind attr_ns = ns_kind(a->ns);
        if (attr_ns == NsKind::none || attr_ns == NsKind::w || attr_ns == NsKind::other) {
            continue;
        }
        const char* local = chars(a->name);
        if (attr_ns == NsKind::r || (attr_ns == NsKind::o && std::strcmp(local, "relid") == 0)) {
            const std::string id = attribute_text(element, chars(a->ns->href), local);
            if (id.empty()) {
                continue;
            }
            const std::string mapped = carry_relationship(context, id);
            if (mapped.empty()) {
                dropped.push_back(a);
            } else if (mapped != id) {
                set_attribute(element, a, mapped);
            }
        } else if (attr_ns == NsKind::w14 &&
                   (std::strcmp(local, "paraId") == 0 || std::strcmp(local, "textId") == 0)) {
            const bool para = local[0] == 'p';
            const std::string value = attribute_text(element, ns::w14, local);
            const std::string mapped = para ? ids_.para(value) : ids_.text(value);
            if (mapped != value) {
                set_attribute(element, a, mapped);
            }
        }
    }
    if (!dropped.empty()) {
        // A reference the later document itself cannot resolve is dropped, never left to
        // point at something of the output's.
        if ((is_word && classify_element(chars(element->name)) == k_needs_relationship) ||
            needs_its_relationship(chars(element->name))) {
            return false;
        }
        for (xmlAttr* a : dropped) {
            xmlRemoveProp(a);
        }
    }
    return true;
}

// A field's instruction may be split over several runs (" REF " in one, "_Ref123 \\h" in the
// next): the pieces up to the field's separator are read together, and when a bookmark it names
// is renamed, the whole instruction goes into the first piece and the others are emptied.
void DocumentCarrier::carry_field_instruction(xmlNode* instr)
{
    const auto emptied = marks_.emptied_instructions.find(instr);
    if (emptied != marks_.emptied_instructions.end()) {
        marks_.emptied_instructions.erase(emptied);
        xmlNodeSetContent(instr, nullptr);
        return;
    }
    xmlNode* top = instr;
    while (top->parent != nullptr && top->parent->type == XML_ELEMENT_NODE && !is_w(top->parent, "body") &&
           !is_w(top->parent, "hdr") && !is_w(top->parent, "ftr") && !is_w(top->parent, "footnote") &&
           !is_w(top->parent, "endnote") && !is_w(top->parent, "comment")) {
        top = top->parent;
    }
    std::vector<xmlNode*> pieces{instr};
    std::string text = text_content(instr);
    for (xmlNode* n = next_in_subtree(instr, top); n != nullptr;) {
        if (n->type == XML_ELEMENT_NODE && is_w(n, "fldChar")) {
            break; // the separator, the end, or a field nested in this one
        }
        if (n->type == XML_ELEMENT_NODE && is_w(n, "instrText")) {
            pieces.push_back(n);
            text += text_content(n);
        }
        n = n->type == XML_ELEMENT_NODE && n->children != nullptr ? n->children : next_in_subtree(n, top);
    }
    carry_document_properties(text);
    const std::string rewritten = rewrite_field(text);
    if (rewritten == text) {
        return;
    }
    xmlNodeSetContent(instr, nullptr);
    xmlNodeAddContent(instr, xchars(rewritten.c_str()));
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        marks_.emptied_instructions.insert(pieces[i]);
    }
}

} // namespace quirebind
