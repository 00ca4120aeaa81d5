// Paragraphs in tables whose style keeps its look: the table style's formatting keeps its place
// between the document defaults and the paragraph style.
#include "merge/carry/styles.h"

#include "merge/carry/markup.h"
#include "merge/carry/parts.h"
#include "merge/carry/property_merge.h"
#include "merge/carry/source_parts.h"
#include "merge/output/output_document.h"

#include <cstring>
#include <utility>
#include <vector>

namespace quirebind {

namespace {

// A property the table style sets and the paragraph style's own chain does not: its key
// ("pPr/spacing") and, for one that inherits attribute by attribute, the slot ("" for the
// whole property).
struct Ceded
{
    std::string group;
    std::string local;
    std::string slot;
};

std::vector<Ceded> ceded_to(const StyleLook& table, const StyleLook& own_chain)
{
    std::vector<Ceded> ceded;
    for (const auto& [key, property] : table.properties) {
        const auto slash = key.find('/');
        const std::string group = key.substr(0, slash);
        const std::string local = key.substr(slash + 1);
        if ((group != "pPr" && group != "rPr") || local.find('{') != std::string::npos ||
            local == "tabs") {
            continue; // table formats, other namespaces' properties, tab stops (which add up)
        }
        const auto mine = own_chain.properties.find(key);
        if (merges_by_attribute(group, local)) {
            for (const std::string& slot : slots_set(property)) {
                if (mine == own_chain.properties.end() || !sets_slot(mine->second, slot)) {
                    ceded.push_back({group, local, slot});
                }
            }
        } else if (mine == own_chain.properties.end()) {
            ceded.push_back({group, local, ""});
        }
    }
    return ceded;
}

// Removes the ceded properties (or slots) from a copy of a style; true when any was there.
bool remove_ceded(xmlNode* style, const std::vector<Ceded>& ceded)
{
    bool removed = false;
    for (const Ceded& c : ceded) {
        xmlNode* group = first_child_element(style, ns::w, c.group.c_str());
        xmlNode* property =
            group != nullptr ? first_child_element(group, ns::w, c.local.c_str()) : nullptr;
        if (property == nullptr) {
            continue;
        }
        if (!c.slot.empty()) {
            if (!sets_slot(property, c.slot)) {
                continue;
            }
            clear_slot(property, c.slot);
            removed = true;
            if (property->properties != nullptr || first_element(property) != nullptr) {
                continue;
            }
        }
        xmlUnlinkNode(property);
        xmlFreeNode(property);
        removed = true;
    }
    return removed;
}

} // namespace

void Styles::cede_to_table(xmlNode* paragraph)
{
    if (!keeping()) {
        return;
    }
    xmlNode* table = nullptr;
    for (xmlNode* up = paragraph->parent; up != nullptr && up->type == XML_ELEMENT_NODE;
         up = up->parent) {
        if (is_w(up, "tbl")) {
            table = up;
            break;
        }
    }
    xmlNode* ppr = first_child_element(paragraph, ns::w, "pPr");
    xmlNode* p_style = ppr != nullptr ? first_child_element(ppr, ns::w, "pStyle") : nullptr;
    if (table == nullptr || p_style == nullptr) {
        return; // a paragraph without a style has the output's default one, defaults unwritten
    }
    xmlNode* tbl_pr = first_child_element(table, ns::w, "tblPr");
    xmlNode* tbl_style =
        tbl_pr != nullptr ? first_child_element(tbl_pr, ns::w, "tblStyle") : nullptr;
    const std::string table_style =
        tbl_style != nullptr ? w_val(tbl_style) : output_default_table_style();
    const std::string id = w_val(p_style);
    if (id.empty() || table_style.empty()) {
        return;
    }
    const std::string variant = table_variant(id, table_style);
    if (!variant.empty()) {
        set_val(p_style, "val", variant);
    }
}

std::string Styles::table_variant(const std::string& id, const std::string& table_style)
{
    // Not a style id a document gives: a value never read, only looked up in map_.
    const std::string variant_key = id + '\n' + table_style;
    const auto key = std::make_pair(variant_key, std::string("kept paragraph"));
    if (const auto known = map_.find(key); known != map_.end()) {
        return known->second.empty() ? std::string() : variant_key;
    }
    map_[key] = "";
    const std::string kept = style(id, "paragraph");
    const auto copy = c_.out.style_index().by_id().find(kept);
    if (kept.empty() || copied_.count(kept) == 0 || copy == c_.out.style_index().by_id().end()) {
        return ""; // the output's own style: the defaults are not written into it
    }
    OutputTree* tree = c_.out.shared(SharedPart::styles, true);
    const StyleLook table = style_look(c_.out.style_index().by_id(), tree->root(), table_style, false);
    SourceTree& source = c_.source.styles();
    const StyleLook own_chain = style_look(source.by_id, source.root(), id, false);
    const std::vector<Ceded> ceded = ceded_to(table, own_chain);
    if (ceded.empty()) {
        return "";
    }
    xmlNode* made = c_.parts.copy_into(copy->second, *tree, tree->root());
    if (!remove_ceded(made, ceded)) {
        xmlUnlinkNode(made);
        xmlFreeNode(made);
        return "";
    }
    // A link is mutual: the linked character style names the kept style, not this one.
    for (xmlNode* c = first_element(made); c != nullptr;) {
        xmlNode* next = next_element(c);
        if (is_w(c, "link")) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
        c = next;
    }
    std::string new_id = kept;
    for (unsigned n = 1; c_.out.style_index().has_id(new_id); ++n) {
        new_id = kept + "_" + std::to_string(n);
    }
    set_val(made, "styleId", new_id);
    xmlNode* name = first_child_element(made, ns::w, "name");
    const std::string base = (name != nullptr ? w_val(name) : kept) + " in table";
    std::string shown = base;
    for (unsigned n = 2; c_.out.style_index().has_name(lower_ascii(shown)); ++n) {
        shown = base + " " + std::to_string(n);
    }
    if (name == nullptr) {
        name = xmlNewDocNode(made->doc, xmlSearchNsByHref(made->doc, made, xchars(ns::w)),
                             xchars("name"), nullptr);
        if (xmlNode* first = first_element(made)) {
            xmlAddPrevSibling(first, name);
        } else {
            xmlAddChild(made, name);
        }
    }
    set_val(name, "val", shown);
    c_.out.style_index().add(new_id, "paragraph", lower_ascii(shown), made);
    copied_.insert(new_id);
    map_[key] = new_id;
    return variant_key;
}

const std::string& Styles::output_default_table_style()
{
    if (!default_table_known_) {
        default_table_known_ = true;
        for (const auto& [id, style] : c_.out.style_index().by_id()) {
            if (attribute_text(style, ns::w, "type") == "table" &&
                (attribute_text(style, ns::w, "default") == "1" ||
                 attribute_text(style, ns::w, "default") == "true")) {
                default_table_style_ = id;
                break;
            }
        }
    }
    return default_table_style_;
}

} // namespace quirebind
