/*
 * Moves list definitions from the later document's numbering tree into the output's numbering part
 * and rewrites the ids that tie them together. A numId enters through num, which has abstract_num
 * bring the abstract definition before the w:num itself goes in; both pass their levels to
 * carry_level, which remaps styles and, through pic_bullet, picture bullets. The three id maps are
 * filled as soon as an output id is chosen, so a reference that leads back finds it, and a
 * definition already moved is not taken again. number_paragraph works ahead of this: it writes
 * later-document ids, which still have to go through num.
 */
#include "merge/carry/lists.h"

#include "merge/carry/parts.h"
#include "merge/carry/source_parts.h"
#include "merge/carry/styles.h"
#include "merge/output/output_document.h"
#include "merge/carry/markup.h"

#include "quoted.h"

#include <algorithm>
#include <cstring>

namespace quirebind {

namespace {

// The numbering a style of the later document gives (numId, ilvl), following basedOn.
std::pair<std::string, std::string>
source_style_numbering(const std::unordered_map<std::string, xmlNode*>& styles,
                       const std::string& id)
{
    // The level and the numId may come from different styles. The first ilvl met is kept, while
    // the search goes on until a style has a numId element. A style with only ilvl 1, based on one
    // with numId 5 and ilvl 0, gives {"5", "1"}.
    std::string level;
    std::string num_id;
    xmlNode* with_num = find_in_style_chain(styles, id, [&](xmlNode* style) {
        xmlNode* ppr = first_child_element(style, ns::w, "pPr");
        xmlNode* num_pr = ppr != nullptr ? first_child_element(ppr, ns::w, "numPr") : nullptr;
        if (num_pr == nullptr) {
            return false;
        }
        xmlNode* ilvl = first_child_element(num_pr, ns::w, "ilvl");
        if (level.empty() && ilvl != nullptr) {
            level = w_val(ilvl);
        }
        xmlNode* found = first_child_element(num_pr, ns::w, "numId");
        num_id = found != nullptr ? w_val(found) : std::string();
        return found != nullptr;
    });
    // An ilvl without a numId anywhere in the chain names no list, so a level picked up on the way
    // is dropped.
    if (with_num == nullptr) {
        return {};
    }
    return {num_id, level};
}

// The numId an output style gives, following basedOn; "" when none.
std::string output_style_num_id(const std::unordered_map<std::string, xmlNode*>& styles,
                                const std::string& id)
{
    // Assigned afresh at each style visited, so a chain without a numId ends with "". A numId of
    // "0" also stops the search and is returned as "0"; the caller treats both as no numbering.
    std::string num_id;
    find_in_style_chain(styles, id, [&](xmlNode* style) {
        xmlNode* ppr = first_child_element(style, ns::w, "pPr");
        xmlNode* num_pr = ppr != nullptr ? first_child_element(ppr, ns::w, "numPr") : nullptr;
        xmlNode* found = num_pr != nullptr ? first_child_element(num_pr, ns::w, "numId") : nullptr;
        num_id = found != nullptr ? w_val(found) : std::string();
        return found != nullptr;
    });
    return num_id;
}

} // namespace

// A paragraph that is a list item through its style keeps its own list when the style it gets
// in the output is the master's: the numbering is written on the paragraph itself. One that is
// not a list item stays one that is not, even where the master's style of that name numbers.
bool Lists::numbering_to_add(const std::string& paragraph_style, std::string& num_id,
                             std::string& level)
{
    // A paragraph without a style is judged by the default paragraph style on each side: the later
    // document's for the list it had, the output's for the list it would get.
    std::string style_id = paragraph_style;
    std::string output_style;
    if (style_id.empty()) {
        if (c_.source.styles().doc == nullptr) {
            return false;
        }
        style_id = c_.source.default_paragraph_style();
        if (style_id.empty()) {
            return false;
        }
        output_style = c_.out.default_paragraph_style();
    } else {
        output_style = c_.styles.style(style_id, "paragraph");
        if (output_style.empty() || c_.styles.copied(output_style)) {
            return false; // a copied style brings its own numbering
        }
    }
    const auto source = source_style_numbering(c_.source.styles().by_id, style_id);
    num_id = source.first;
    level = source.second;
    // The later style gives no list here. If the output style gives none either, nothing is
    // needed; if it gives, say, numId 4, the paragraph needs an explicit "0" to stay unnumbered.
    // On a false return num_id and level may still hold values, so callers must go by the result
    // alone.
    if (num_id.empty() || num_id == "0") {
        const std::string theirs =
            output_style.empty() ? std::string()
                                 : output_style_num_id(c_.out.style_index().by_id(), output_style);
        if (theirs.empty() || theirs == "0") {
            return false;
        }
        num_id = "0";
    }
    return true;
}

// Makes explicit on the paragraph what numbering_to_add finds its style would no longer give it.
// It has to run before the paragraph's numIds are mapped, because the id it writes belongs to the
// later document.
void Lists::number_paragraph(xmlNode* paragraph)
{
    xmlNode* ppr = first_child_element(paragraph, ns::w, "pPr");
    xmlNode* num_pr = ppr != nullptr ? first_child_element(ppr, ns::w, "numPr") : nullptr;
    // A numId on the paragraph itself, "0" included, overrides the style's, so there is nothing to
    // preserve.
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
    // Asked for only once numbering is known to be needed, so a paragraph that returned above is
    // left untouched. Until here ppr may be null.
    ppr = properties_of(paragraph, "pPr", w);
    // An existing numPr has no numId at this point. It stays in place with any ilvl of its own,
    // and just the numId is added below.
    if (num_pr == nullptr) {
        num_pr = xmlNewDocNode(paragraph->doc, w, xchars("numPr"), nullptr);
        // numPr follows these in a paragraph's properties.
        xmlNode* after = nullptr;
        // Finds the last child that must precede numPr: with pStyle, keepNext and jc present,
        // numPr goes between keepNext and jc. With none of the listed elements it becomes the
        // first child.
        for (xmlNode* c = first_element(ppr); c != nullptr; c = next_element(c)) {
            for (const char* name : {"pStyle", "keepNext", "keepLines", "pageBreakBefore",
                                     "framePr", "widowControl"}) {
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
        // ilvl is added before numId because the schema orders them so. With "0" there is no list
        // for a level to apply to.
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

std::string Lists::num(const std::string& id)
{
    // "0" turns numbering off and means the same in both documents, so it is passed through
    // without an entry in the map; numbering_to_add relies on this for paragraphs kept out of the
    // master's list.
    if (id.empty() || id == "0") {
        return id;
    }
    const auto cached = nums_.find(id);
    if (cached != nums_.end()) {
        return cached->second;
    }
    std::string result = "0"; // a list the later document does not define shows no number there
    SourceTree& source = c_.source.numbering();
    const auto found = source.by_id.find(id);
    xmlNode* abstract_ref = found != source.by_id.end()
                                ? first_child_element(found->second, ns::w, "abstractNumId")
                                : nullptr;
    if (abstract_ref != nullptr) {
        // Claimed first: a list style can lead back here through its own definition.
        long long wanted = 0;
        // An id that parses as a number is put forward as the wanted one, so "7" asks for 7; one
        // that does not parse gets a fresh id.
        result = std::to_string(parse_number(id, wanted) ? c_.out.ids().claim(IdKind::num, wanted)
                                                         : c_.out.ids().fresh(IdKind::num));
        nums_[id] = result;
        // Done before the w:num is placed: this call can insert into the same numbering part, so
        // the insertion point below must be looked up after it returns.
        const std::string abstract = abstract_num(w_val(abstract_ref));
        // Without its abstract definition the w:num would point at nothing, so it is not moved and
        // the list shows no number.
        if (abstract.empty()) {
            result = "0";
        } else {
            OutputTree* tree = c_.out.shared(SharedPart::numbering, true);
            c_.parts.align_namespaces(*tree, source.doc.get());
            xmlNode* const before =
                c_.out.numbering_slots().before(tree->root(), NumberingSlots::num);
            xmlNode* num = c_.parts.move_into(found->second, *tree, tree->root(), before);
            c_.out.numbering_slots().inserted(tree->root(), NumberingSlots::num, num, before);
            set_val(num, "numId", result);
            set_val(abstract_ref, "val", abstract);
            // An override may hold a whole level of its own, with the same style and picture
            // bullet references as a level of the abstract definition.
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
    // Also records "0" for an undefined list, and replaces the id claimed early when the abstract
    // definition was not found.
    nums_[id] = result;
    return result;
}

// Returns the output's abstractNumId for the later one, moving the definition on first use, or ""
// when there is none. Several w:num elements can share one abstract definition; the map gives them
// all the same output id.
std::string Lists::abstract_num(const std::string& id)
{
    const auto cached = abstract_nums_.find(id);
    if (cached != abstract_nums_.end()) {
        return cached->second;
    }
    std::string result;
    c_.source.numbering();
    const auto found = c_.source.abstract_num(id);
    if (found != nullptr) {
        OutputTree* tree = c_.out.shared(SharedPart::numbering, true);
        c_.parts.align_namespaces(*tree, c_.source.numbering().doc.get());
        long long wanted = 0;
        const long long new_id = parse_number(id, wanted)
                                     ? c_.out.ids().claim(IdKind::abstract_num, wanted)
                                     : c_.out.ids().fresh(IdKind::abstract_num);
        result = std::to_string(new_id);
        // Recorded before the children are walked: mapping a style link below may bring in a style
        // whose numbering leads back to this definition.
        abstract_nums_[id] = result;
        xmlNode* const before =
            c_.out.numbering_slots().before(tree->root(), NumberingSlots::abstract_num);
        xmlNode* abstract = c_.parts.move_into(found, *tree, tree->root(), before);
        c_.out.numbering_slots().inserted(tree->root(), NumberingSlots::abstract_num, abstract,
                                          before);
        set_val(abstract, "abstractNumId", result);
        for (xmlNode* child = first_element(abstract); child != nullptr;) {
            // Taken first because set_val_or_remove may free the child.
            xmlNode* next = next_element(child);
            if (is_w(child, "nsid")) {
                // The nsid identifies a list definition, so it is claimed among those of the
                // output rather than kept as it is.
                std::uint32_t value = 0;
                HexIdSpace::parse(w_val(child), value);
                set_val(child, "val",
                        HexIdSpace::format(c_.out.ids().claim(HexIdKind::nsid, value)));
            } else if (is_w(child, "numStyleLink") || is_w(child, "styleLink")) {
                set_val_or_remove(child, c_.styles.style(w_val(child), "numbering"));
            } else if (is_w(child, "lvl")) {
                carry_level(child);
            }
            child = next;
        }
    }
    abstract_nums_[id] = result;
    return result;
}

// Remaps what a level refers to, in place. A reference whose style or bullet has no counterpart in
// the output is removed, while the rest of the level stays. The namespaces must be aligned
// already, since pic_bullet moves nodes without doing so; num and abstract_num both see to that
// first.
void Lists::carry_level(xmlNode* level)
{
    for (xmlNode* child = first_element(level); child != nullptr;) {
        xmlNode* next = next_element(child);
        if (is_w(child, "pStyle")) {
            set_val_or_remove(child, c_.styles.style(w_val(child), "paragraph"));
        } else if (is_w(child, "lvlPicBulletId")) {
            set_val_or_remove(child, pic_bullet(w_val(child)));
        } else if (is_w(child, "rPr")) {
            // Just the character style reference is at stake here; direct formatting in the rPr
            // stays even when rStyle is removed.
            xmlNode* r_style = first_child_element(child, ns::w, "rStyle");
            if (r_style != nullptr) {
                set_val_or_remove(r_style, c_.styles.style(w_val(r_style), "character"));
            }
        }
        child = next;
    }
}

// Returns the output's id for a picture bullet, moved in on first use and shared by the levels
// that name it. "" for an undefined one makes carry_level drop the reference.
std::string Lists::pic_bullet(const std::string& id)
{
    const auto cached = pic_bullets_.find(id);
    if (cached != pic_bullets_.end()) {
        return cached->second;
    }
    std::string result;
    c_.source.numbering();
    const auto found = c_.source.pic_bullet(id);
    if (found != nullptr) {
        OutputTree* tree = c_.out.shared(SharedPart::numbering, true);
        long long wanted = 0;
        const long long new_id = parse_number(id, wanted)
                                     ? c_.out.ids().claim(IdKind::pic_bullet, wanted)
                                     : c_.out.ids().fresh(IdKind::pic_bullet);
        result = std::to_string(new_id);
        pic_bullets_[id] = result;
        xmlNode* const before =
            c_.out.numbering_slots().before(tree->root(), NumberingSlots::pic_bullet);
        xmlNode* bullet = c_.parts.move_into(found, *tree, tree->root(), before);
        c_.out.numbering_slots().inserted(tree->root(), NumberingSlots::pic_bullet, bullet, before);
        set_val(bullet, "numPicBulletId", result);
        // The picture is related from the numbering part.
        c_.carrier.carry(bullet, c_.source.numbering().part, tree->part);
    }
    pic_bullets_[id] = result;
    return result;
}

} // namespace quirebind
