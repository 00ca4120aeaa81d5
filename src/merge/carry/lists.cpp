#include "merge/carry/document_carrier.h"
#include "merge/carry/markup.h"

#include "error.h"

#include <algorithm>
#include <cstring>

namespace quirebind {

// A paragraph that is a list item through its style keeps its own list when the style it gets
// in the output is the master's: the numbering is written on the paragraph itself. One that is
// not a list item stays one that is not, even where the master's style of that name numbers.
bool DocumentCarrier::numbering_to_add(const std::string& paragraph_style, std::string& num_id,
                                       std::string& level)
{
    std::string style_id = paragraph_style;
    std::string output_style;
    if (style_id.empty()) {
        if (source_.styles().doc == nullptr) {
            return false;
        }
        style_id = source_.default_paragraph_style();
        if (style_id.empty()) {
            return false;
        }
        output_style = out_.default_paragraph_style();
    } else {
        output_style = map_style(style_id, "paragraph");
        if (output_style.empty() || styles_.styles_copied.count(output_style) != 0) {
            return false; // a copied style brings its own numbering
        }
    }
    const auto source = source_style_numbering(style_id);
    num_id = source.first;
    level = source.second;
    if (num_id.empty() || num_id == "0") {
        const std::string theirs = output_style.empty() ? std::string() : output_style_num_id(output_style);
        if (theirs.empty() || theirs == "0") {
            return false;
        }
        num_id = "0";
    }
    return true;
}

void DocumentCarrier::carry_paragraph_numbering(xmlNode* paragraph)
{
    xmlNode* ppr = first_child_element(paragraph, ns::w, "pPr");
    xmlNode* num_pr = ppr != nullptr ? first_child_element(ppr, ns::w, "numPr") : nullptr;
    if (num_pr != nullptr && first_child_element(num_pr, ns::w, "numId") != nullptr) {
        return;
    }
    xmlNode* p_style = ppr != nullptr ? first_child_element(ppr, ns::w, "pStyle") : nullptr;
    std::string wanted;
    std::string level;
    if (!numbering_to_add(p_style != nullptr ? w_val(p_style) : std::string(), wanted, level)) {
        return;
    }
    xmlNs* w = paragraph->ns;
    ppr = properties_of(paragraph, "pPr", w);
    if (num_pr == nullptr) {
        num_pr = xmlNewDocNode(paragraph->doc, w, xchars("numPr"), nullptr);
        // numPr follows these in a paragraph's properties.
        xmlNode* after = nullptr;
        for (xmlNode* c = first_element(ppr); c != nullptr; c = next_element(c)) {
            for (const char* name : {"pStyle", "keepNext", "keepLines", "pageBreakBefore", "framePr",
                                     "widowControl"}) {
                if (is_w(c, name)) {
                    after = c;
                }
            }
        }
        if (after != nullptr) {
            xmlAddNextSibling(after, num_pr);
        } else if (ppr->children != nullptr) {
            xmlAddPrevSibling(ppr->children, num_pr);
        } else {
            xmlAddChild(ppr, num_pr);
        }
        if (!level.empty() && wanted != "0") {
            xmlNode* ilvl = xmlNewChild(num_pr, w, xchars("ilvl"), nullptr);
            xmlNewNsProp(ilvl, w, xchars("val"), xchars(level.c_str()));
        }
    }
    // The later document's numId: the walk that follows maps it like any other.
    xmlNode* id = xmlNewChild(num_pr, w, xchars("numId"), nullptr);
    xmlNewNsProp(id, w, xchars("val"), xchars(wanted.c_str()));
}

// ---------------------------------------------------------------------------------------------
// Lists: each later document's lists get definitions of their own, so they keep their format
// and their counting and never continue another document's list.

std::string DocumentCarrier::map_num(const std::string& id)
{
    if (id.empty() || id == "0") {
        return id;
    }
    const auto cached = lists_.num_map.find(id);
    if (cached != lists_.num_map.end()) {
        return cached->second;
    }
    std::string result = "0"; // a list the later document does not define shows no number there
    SourceTree& source = source_.numbering();
    const auto found = source.by_id.find(id);
    xmlNode* abstract_ref =
        found != source.by_id.end() ? first_child_element(found->second, ns::w, "abstractNumId") : nullptr;
    if (abstract_ref != nullptr) {
        // Claimed first: a list style can lead back here through its own definition.
        long long wanted = 0;
        result = std::to_string(parse_number(id, wanted) ? out_.num_ids.claim(wanted) : out_.num_ids.fresh());
        lists_.num_map[id] = result;
        const std::string abstract = map_abstract_num(w_val(abstract_ref));
        if (abstract.empty()) {
            result = "0";
        } else {
            OutputTree* tree = out_.shared(SharedPart::numbering, true);
            align_namespaces(*tree, source.doc.get());
            xmlNode* const before = out_.numbering_slots.before(tree->root(), NumberingSlots::num);
            xmlNode* num = move_into(found->second, *tree, tree->root(), before);
            out_.numbering_slots.inserted(tree->root(), NumberingSlots::num, num, before);
            set_val(num, "numId", result);
            set_val(abstract_ref, "val", abstract);
            for (xmlNode* o = first_element(num); o != nullptr; o = next_element(o)) {
                if (is_w(o, "lvlOverride")) {
                    xmlNode* lvl = first_child_element(o, ns::w, "lvl");
                    if (lvl != nullptr) {
                        carry_level(lvl);
                    }
                }
            }
        }
    }
    lists_.num_map[id] = result;
    return result;
}

std::string DocumentCarrier::map_abstract_num(const std::string& id)
{
    const auto cached = lists_.abstract_num_map.find(id);
    if (cached != lists_.abstract_num_map.end()) {
        return cached->second;
    }
    std::string result;
    source_.numbering();
    const auto found = source_.abstract_num(id);
    if (found != nullptr) {
        OutputTree* tree = out_.shared(SharedPart::numbering, true);
        align_namespaces(*tree, source_.numbering().doc.get());
        long long wanted = 0;
        const long long new_id =
            parse_number(id, wanted) ? out_.abstract_num_ids.claim(wanted) : out_.abstract_num_ids.fresh();
        result = std::to_string(new_id);
        lists_.abstract_num_map[id] = result;
        xmlNode* const before =
            out_.numbering_slots.before(tree->root(), NumberingSlots::abstract_num);
        xmlNode* abstract = move_into(found, *tree, tree->root(), before);
        out_.numbering_slots.inserted(tree->root(), NumberingSlots::abstract_num, abstract, before);
        set_val(abstract, "abstractNumId", result);
        for (xmlNode* child = first_element(abstract); child != nullptr;) {
            xmlNode* next = next_element(child);
            if (is_w(child, "nsid")) {
                std::uint32_t value = 0;
                HexIdSpace::parse(w_val(child), value);
                set_val(child, "val", HexIdSpace::format(out_.nsids.claim(value)));
            } else if (is_w(child, "numStyleLink") || is_w(child, "styleLink")) {
                set_val_or_remove(child, map_style(w_val(child), "numbering"));
            } else if (is_w(child, "lvl")) {
                carry_level(child);
            }
            child = next;
        }
    }
    lists_.abstract_num_map[id] = result;
    return result;
}

void DocumentCarrier::carry_level(xmlNode* level)
{
    for (xmlNode* child = first_element(level); child != nullptr;) {
        xmlNode* next = next_element(child);
        if (is_w(child, "pStyle")) {
            set_val_or_remove(child, map_style(w_val(child), "paragraph"));
        } else if (is_w(child, "lvlPicBulletId")) {
            set_val_or_remove(child, map_pic_bullet(w_val(child)));
        } else if (is_w(child, "rPr")) {
            xmlNode* r_style = first_child_element(child, ns::w, "rStyle");
            if (r_style != nullptr) {
                set_val_or_remove(r_style, map_style(w_val(r_style), "character"));
            }
        }
        child = next;
    }
}

std::string DocumentCarrier::map_pic_bullet(const std::string& id)
{
    const auto cached = lists_.pic_bullet_map.find(id);
    if (cached != lists_.pic_bullet_map.end()) {
        return cached->second;
    }
    std::string result;
    source_.numbering();
    const auto found = source_.pic_bullet(id);
    if (found != nullptr) {
        OutputTree* tree = out_.shared(SharedPart::numbering, true);
        long long wanted = 0;
        const long long new_id =
            parse_number(id, wanted) ? out_.pic_bullet_ids.claim(wanted) : out_.pic_bullet_ids.fresh();
        result = std::to_string(new_id);
        lists_.pic_bullet_map[id] = result;
        xmlNode* const before =
            out_.numbering_slots.before(tree->root(), NumberingSlots::pic_bullet);
        xmlNode* bullet = move_into(found, *tree, tree->root(), before);
        out_.numbering_slots.inserted(tree->root(), NumberingSlots::pic_bullet, bullet, before);
        set_val(bullet, "numPicBulletId", result);
        // The picture is related from the numbering part.
        carry(bullet, source_.numbering().part, tree->part);
    }
    lists_.pic_bullet_map[id] = result;
    return result;
}

} // namespace quirebind
