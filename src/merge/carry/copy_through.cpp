// Body content copied through as it was read. Most of a document's body is text and formatting
// that the merge leaves alone; what it changes are a few attribute values (a style, list, note,
// comment, bookmark or relationship id). A block read as bytes (xml/raw_block.h) is written out
// with just those values replaced, carrying what they refer to exactly as the walk over a tree
// does (walker.cpp), in the same order. A block that needs more than new values (an element to
// drop, a field instruction naming a renamed bookmark, numbering or direction to add, section
// properties) is
// declined, and goes through the tree.
#include "merge/carry/document_carrier.h"
#include "merge/carry/element_kinds.h"
#include "merge/carry/markup.h"

#include <algorithm>
#include <cstring>

namespace quirebind {

DocumentCarrier::NsKind DocumentCarrier::ns_kind_of(const std::string& uri)
{
    if (uri == ns::w) {
        return NsKind::w;
    }
    if (uri == ns::r) {
        return NsKind::r;
    }
    if (uri == ns::w14) {
        return NsKind::w14;
    }
    if (uri == ns::o) {
        return NsKind::o;
    }
    if (uri == ns::wp) {
        return NsKind::wp;
    }
    return NsKind::other;
}

bool DocumentCarrier::carry_raw(const RawBlock& block, const RawScope& scope, std::string& out)
{
    // What keeping the direction of the later document's text adds is written into the tree.
    // (Blocks with section properties, which keeping sections changes, never come here.)
    if (direction().active) {
        return false;
    }
    if (raw_scope_ != &scope || raw_kinds_.size() != scope.size()) {
        raw_scope_ = &scope;
        raw_kinds_.clear();
        for (std::size_t i = 0; i < scope.size(); ++i) {
            raw_kinds_.push_back(ns_kind_of(scope.at(static_cast<int>(i)).uri));
        }
    }
    const auto& elements = block.elements();
    const auto& attributes = block.attributes();
    // The namespace of a prefix used on element i.
    const auto kind_of = [&](std::size_t i, std::string_view prefix) {
        if (prefix.empty()) {
            return NsKind::none;
        }
        if (!block.has_declarations()) {
            const int binding = scope.find(prefix);
            return binding < 0 ? NsKind::none : raw_kinds_[static_cast<std::size_t>(binding)];
        }
        const RawNamespace found = resolve_prefix(block, scope, i, prefix);
        if (found.binding >= 0) {
            return raw_kinds_[static_cast<std::size_t>(found.binding)];
        }
        return found.in_block ? ns_kind_of(std::string(found.uri)) : NsKind::none;
    };
    const auto is_w = [&](std::size_t i, std::string_view local) {
        return elements[i].local == local && kind_of(i, elements[i].prefix) == NsKind::w;
    };
    // The w: attribute `local` of element i, or nullptr.
    const auto w_attribute = [&](std::size_t i,
                                 std::string_view local) -> const RawBlock::Attribute* {
        const RawBlock::Element& e = elements[i];
        for (std::uint32_t a = e.first_attribute; a < e.first_attribute + e.attribute_count; ++a) {
            if (attributes[a].local == local && kind_of(i, attributes[a].prefix) == NsKind::w) {
                return &attributes[a];
            }
        }
        return nullptr;
    };
    // The first child of element i that is w:`local`, or -1. A block's elements are in document
    // order, so i's descendants are those after it whose parent is i or after i.
    const auto child = [&](std::size_t i, std::string_view local) -> std::ptrdiff_t {
        for (std::size_t j = i + 1;
             j < elements.size() && elements[j].parent >= static_cast<int>(i); ++j) {
            if (elements[j].parent == static_cast<int>(i) && is_w(j, local)) {
                return static_cast<std::ptrdiff_t>(j);
            }
        }
        return -1;
    };
    replacements_.clear();
    drawing_ids_.clear();
    const auto replace = [&](const RawBlock::Attribute& a, std::string value) {
        replacements_.push_back(
            {block.offset_of(a.value), a.value.size(), std::move(value), false});
    };
    const Context context{later_.main_part(), out_.main_part()};
    // Puts <w:pStyle w:val="style"/> first in paragraph p's properties (element ppr, or new ones
    // when ppr is -1), under the paragraph's own prefix.
    const auto insert_first_child = [&](std::size_t p, std::ptrdiff_t ppr,
                                        const std::string& style) {
        const RawBlock::Element& paragraph = elements[p];
        const std::string prefix = std::string(paragraph.prefix) + ":";
        std::string markup = "<" + prefix + "pStyle " + prefix + "val=\"";
        XmlWriter::escape_attribute(markup, style.c_str());
        markup += "\"/>";
        const RawBlock::Element& holder =
            ppr >= 0 ? elements[static_cast<std::size_t>(ppr)] : paragraph;
        if (ppr < 0) {
            markup = "<" + prefix + "pPr>" + markup + "</" + prefix + "pPr>";
        }
        if (holder.empty) {
            // "<w:pPr/>" becomes "<w:pPr>...</w:pPr>".
            std::string qname = holder.prefix.empty()
                                    ? std::string(holder.local)
                                    : std::string(holder.prefix) + ":" + std::string(holder.local);
            replacements_.push_back(
                {holder.tag_end - 2, 2, ">" + markup + "</" + qname + ">", true});
        } else {
            replacements_.push_back({holder.tag_end, 0, markup, true});
        }
    };

    const bool theme_differs = styles_.keeping() && themes().active();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const RawBlock::Element& e = elements[i];
        const NsKind element_ns = kind_of(i, e.prefix);
        if (element_ns == NsKind::w) {
            if (theme_differs) {
                // A theme font or colour the output's theme gives otherwise is written out, on
                // the tree.
                for (std::uint32_t a = e.first_attribute; a < e.first_attribute + e.attribute_count;
                     ++a) {
                    if (ThemeResolver::is_theme_attribute(attributes[a].local)) {
                        return false;
                    }
                }
            }
            const ElementKind kind = classify_element(e.local);
            switch (kind) {
            case k_other:
            case k_run:
            case k_table:
                break;
            case k_needs_relationship:
                return false;
            case k_instr_text: {
                // The instruction may go on in the runs that follow, up to the field's next
                // mark. One that names a renamed bookmark is rewritten on the tree.
                bool only_text = false;
                std::string text = block.text_of(i, only_text);
                for (std::size_t j = i + 1; only_text && j < elements.size() && !is_w(j, "fldChar");
                     ++j) {
                    if (is_w(j, "instrText")) {
                        text += block.text_of(j, only_text);
                    }
                }
                if (!only_text) {
                    return false;
                }
                carry_document_properties(text);
                if (rewrite_field(text) != text) {
                    return false;
                }
                break;
            }
            case k_field_simple: {
                const RawBlock::Attribute* instr = w_attribute(i, "instr");
                if (instr != nullptr) {
                    const std::string text = instr->text();
                    carry_document_properties(text);
                    const std::string rewritten = rewrite_field(text);
                    if (rewritten != text) {
                        replace(*instr, rewritten);
                    }
                }
                break;
            }
            case k_paragraph: {
                const std::ptrdiff_t ppr = child(i, "pPr");
                const std::ptrdiff_t p_style =
                    ppr >= 0 ? child(static_cast<std::size_t>(ppr), "pStyle") : -1;
                const RawBlock::Attribute* val =
                    p_style >= 0 ? w_attribute(static_cast<std::size_t>(p_style), "val") : nullptr;
                std::string style = val != nullptr ? val->text() : std::string();
                if (p_style < 0 && styles_.keeping() && !default_style_to_keep().empty()) {
                    // The later document's default style, written on the paragraph.
                    style = default_style_to_keep();
                    const std::string mapped = map_style(style, "paragraph");
                    if (mapped.empty()) {
                        return false;
                    }
                    insert_first_child(i, ppr, mapped);
                }
                const std::ptrdiff_t num_pr =
                    ppr >= 0 ? child(static_cast<std::size_t>(ppr), "numPr") : -1;
                if (num_pr >= 0 && child(static_cast<std::size_t>(num_pr), "numId") >= 0) {
                    break;
                }
                std::string num_id;
                std::string level;
                if (numbering_to_add(style, num_id, level)) {
                    return false;
                }
                break;
            }
            case k_p_style:
            case k_r_style:
            case k_tbl_style: {
                const RawBlock::Attribute* val = w_attribute(i, "val");
                if (val == nullptr) {
                    return false;
                }
                const std::string id = val->text();
                const std::string mapped = map_style(id, kind == k_p_style   ? "paragraph"
                                                         : kind == k_r_style ? "character"
                                                                             : "table");
                if (mapped.empty()) {
                    return false;
                }
                if (mapped != id) {
                    replace(*val, mapped);
                }
                break;
            }
            case k_num_id:
                if (e.parent >= 0 && is_w(static_cast<std::size_t>(e.parent), "numPr")) {
                    const RawBlock::Attribute* val = w_attribute(i, "val");
                    if (val == nullptr) {
                        return false;
                    }
                    const std::string id = val->text();
                    const std::string mapped = map_num(id);
                    if (mapped != id) {
                        replace(*val, mapped);
                    }
                }
                break;
            case k_footnote_reference:
            case k_endnote_reference:
            case k_comment_mark: {
                const RawBlock::Attribute* id = w_attribute(i, "id");
                if (id == nullptr) {
                    return false;
                }
                const std::string old = id->text();
                const std::string mapped = kind == k_comment_mark
                                               ? map_comment(old)
                                               : map_note(kind == k_footnote_reference, old);
                if (mapped.empty()) {
                    return false;
                }
                if (mapped != old) {
                    replace(*id, mapped);
                }
                break;
            }
            case k_bookmark: {
                const RawBlock::Attribute* id = w_attribute(i, "id");
                const RawBlock::Attribute* name = w_attribute(i, "name");
                const std::string name_text = name != nullptr ? name->text() : std::string();
                if (name != nullptr && name_text == "_GoBack" && e.parent >= 0) {
                    return false; // left out, on the tree
                }
                if (name == nullptr && id != nullptr &&
                    marks_.dropped_bookmarks.count(id->text()) != 0) {
                    return false;
                }
                if (id != nullptr) {
                    const std::string old = id->text();
                    const std::string mapped = ids_.annotation("bookmark", old);
                    if (mapped != old) {
                        replace(*id, mapped);
                    }
                }
                if (name != nullptr) {
                    const std::string mapped = map_bookmark_name(name_text);
                    if (mapped != name_text) {
                        replace(*name, mapped);
                    }
                }
                break;
            }
            case k_range:
            case k_revision:
            case k_permission: {
                const RawBlock::Attribute* id = w_attribute(i, "id");
                if (id != nullptr) {
                    const std::string local(e.local);
                    const std::string old = id->text();
                    const std::string mapped = ids_.annotation(
                        kind == k_revision ? local : range_name(local.c_str()), old);
                    if (mapped != old) {
                        replace(*id, mapped);
                    }
                }
                break;
            }
            case k_hyperlink: {
                const RawBlock::Attribute* anchor = w_attribute(i, "anchor");
                if (anchor != nullptr) {
                    const std::string old = anchor->text();
                    const std::string mapped = map_bookmark_name(old);
                    if (mapped != old) {
                        replace(*anchor, mapped);
                    }
                }
                break;
            }
            }
        } else if (element_ns == NsKind::wp && e.local == "docPr") {
            // Claimed once the block is taken: a block declined later is carried on the tree,
            // which claims its own.
            for (std::uint32_t a = e.first_attribute; a < e.first_attribute + e.attribute_count;
                 ++a) {
                if (attributes[a].prefix.empty() && attributes[a].local == "id") {
                    drawing_ids_.push_back(replacements_.size());
                    replace(attributes[a], attributes[a].text());
                    break;
                }
            }
        }

        // Relationship references, and the ids Word wants unique.
        bool carried = false;
        for (std::uint32_t a = e.first_attribute; a < e.first_attribute + e.attribute_count; ++a) {
            const RawBlock::Attribute& attribute = attributes[a];
            const NsKind attr_ns = kind_of(i, attribute.prefix);
            if (attr_ns == NsKind::r || (attr_ns == NsKind::o && attribute.local == "relid")) {
                const std::string id = attribute.text();
                if (id.empty()) {
                    continue;
                }
                const std::string mapped = carry_relationship(context, id);
                carried = true;
                if (mapped.empty()) {
                    return false; // dropped, on the tree
                }
                if (mapped != id) {
                    replace(attribute, mapped);
                }
            } else if (attr_ns == NsKind::w14 &&
                       (attribute.local == "paraId" || attribute.local == "textId")) {
                const std::string value = attribute.text();
                const std::string mapped =
                    attribute.local == "paraId" ? ids_.para(value) : ids_.text(value);
                if (mapped != value) {
                    replace(attribute, mapped);
                }
            }
        }
        if (carried) {
            carry_pending_parts();
        }
    }

    for (const std::size_t r : drawing_ids_) {
        std::string& value = replacements_[r].value;
        char* end = nullptr;
        const unsigned long long old = std::strtoull(value.c_str(), &end, 10);
        const bool number = end != nullptr && *end == '\0' && !value.empty();
        value = std::to_string(out_.drawing_ids.claim(number ? old : 0));
    }

    // Values are replaced in the order they stand (an element's attributes are visited by name).
    std::sort(replacements_.begin(), replacements_.end(),
              [](const Replacement& a, const Replacement& b) { return a.offset < b.offset; });
    const std::string_view bytes = block.bytes();
    std::size_t from = 0;
    for (const Replacement& r : replacements_) {
        out.append(bytes.substr(from, r.offset - from));
        if (r.markup) {
            out += r.value;
        } else {
            XmlWriter::escape_attribute(out, r.value.c_str());
        }
        from = r.offset + r.length;
    }
    out.append(bytes.substr(from));
    return true;
}

} // namespace quirebind
