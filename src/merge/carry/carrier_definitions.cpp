// The part of the carrier that deals with definitions kept in the later document's shared parts:
// styles, lists, notes and comments, and the ids that must stay unique.
#include "merge/carry/carrier.h"

#include "error.h"

#include <algorithm>
#include <cstring>

namespace quirebind {

namespace {

// Accepts the text only when strtoll stops at its very end, so "12" gives 12 while "12a" and an
// empty string give false. After a false result value may already have been written, so callers
// must test the result first. A number too large for long long is clamped by strtoll rather than
// refused.
bool parse_number(const std::string& text, long long& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

// The namespace is looked up from the element's place in its current tree, so a node that has been
// moved gets the w declaration in scope in the output. An attribute of that name which is already
// there is replaced, not doubled.
void set_val(xmlNode* element, const char* attr, const std::string& value)
{
    xmlNs* w = xmlSearchNsByHref(element->doc, element, xchars(ns::w));
    xmlSetNsProp(element, w, xchars(attr), xchars(value.c_str()));
}

void remove_w_attribute(xmlNode* element, const char* local)
{
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        if (std::strcmp(chars(a->name), local) == 0 && a->ns != nullptr &&
            std::strcmp(chars(a->ns->href), ns::w) == 0) {
            // xmlRemoveProp frees the attribute, so the loop must end here; stepping on to a->next
            // would read freed memory.
            xmlRemoveProp(a);
            return;
        }
    }
}

} // namespace

// Each access to the later document's styles goes through here, because the default paragraph
// style is worked out on the first call. Code that reads default_paragraph_style must have called
// this before.
Carrier::SourceTree& Carrier::styles()
{
    load(source_->styles, reltype::styles, "style", "styleId");
    if (!source_->defaults_read) {
        source_->defaults_read = true;
        for (const auto& [id, style] : source_->styles.by_id) {
            const std::string def = attribute_text(style, ns::w, "default");
            const std::string type = attribute_text(style, ns::w, "type");
            // A style without a type counts as a paragraph style, as it does in map_style.
            // Defaults of other types are passed over, since only paragraphs without a pStyle need
            // this answer.
            if ((def == "1" || def == "true" || def == "on") && (type.empty() || type == "paragraph")) {
                source_->default_paragraph_style = id;
            }
        }
    }
    return source_->styles;
}

// Indexes three kinds of definition from one part: load() takes the num elements by id, and the
// loop adds the abstract definitions and picture bullets. The loop is tied to the first load
// because those nodes are later moved into the output tree and would no longer be found under this
// root.
Carrier::SourceTree& Carrier::numbering()
{
    SourceTree& tree = source_->nums;
    if (!tree.loaded) {
        load(tree, reltype::numbering, "num", "numId");
        for (xmlNode* n = first_element(tree.root()); n != nullptr; n = next_element(n)) {
            if (is_w(n, "abstractNum")) {
                source_->abstracts.emplace(attribute_text(n, ns::w, "abstractNumId"), n);
            } else if (is_w(n, "numPicBullet")) {
                source_->pic_bullets.emplace(attribute_text(n, ns::w, "numPicBulletId"), n);
            }
        }
    }
    return tree;
}

// ---------------------------------------------------------------------------------------------
// Styles, matched by name: Word gives built-in styles ids in the user's language.

std::string Carrier::map_style(const std::string& id, const std::string& type)
{
    // The key holds the type the caller asked for, while the search below uses the type the style
    // itself declares. An empty result means that the later document has no such style; it is
    // cached too, and callers in this file then drop the reference or leave the paragraph alone.
    const auto key = std::make_pair(id, type);
    const auto cached = style_map_.find(key);
    if (cached != style_map_.end()) {
        return cached->second;
    }
    std::string result;
    SourceTree& tree = styles();
    const auto found = tree.by_id.find(id);
    if (found != tree.by_id.end()) {
        xmlNode* style = found->second;
        std::string actual = attribute_text(style, ns::w, "type");
        if (actual.empty()) {
            actual = "paragraph";
        }
        xmlNode* name = first_child_element(style, ns::w, "name");
        // The name joins styles whose ids differ: a later style with id "berschrift1" and name
        // "heading 1" maps to whatever id the output has for the paragraph style "heading 1". A
        // style without a name is matched by its id instead.
        const std::string lower = lower_ascii(name != nullptr ? w_val(name) : id);
        // A list style is a list definition: the later document keeps its own.
        if (actual != "numbering") {
            out_.shared(SharedPart::styles, false);
            const auto same = out_.styles_by_name.find({actual, lower});
            if (same != out_.styles_by_name.end()) {
                result = same->second;
            }
        }
        if (result.empty()) {
            result = copy_style(style, actual);
        }
    }
    style_map_[key] = result;
    return result;
}

// Takes a copy and leaves the original in the later document's tree, because
// source_style_numbering still walks the basedOn chain there after styles have been copied.
std::string Carrier::copy_style(xmlNode* style, const std::string& type)
{
    OutputTree* tree = out_.shared(SharedPart::styles, true);
    align_namespaces(*tree, styles().doc.get());
    const std::string old_id = attribute_text(style, ns::w, "styleId");
    std::string new_id = old_id;
    // Finds a free id by suffix: if "Quote" and "Quote_1" are both in the output, the copy becomes
    // "Quote_2".
    for (unsigned n = 1; out_.styles_by_id.count(new_id) != 0; ++n) {
        new_id = old_id + "_" + std::to_string(n);
    }
    // Recorded before the dependencies are followed. A paragraph style and its linked character
    // style name each other, and a style may name itself as next; without this entry map_style
    // would copy them again without end.
    style_map_[{old_id, type}] = new_id;
    xmlNode* copy = copy_into(style, *tree, tree->root());
    set_val(copy, "styleId", new_id);
    remove_w_attribute(copy, "default"); // the output's defaults are the master's
    xmlNode* name = first_child_element(copy, ns::w, "name");
    std::string shown = name != nullptr ? w_val(name) : old_id;
    // The name can be taken even though map_style found no match, because style_names is not
    // divided by type, and because a list style is copied without looking for a match. "Outline"
    // then becomes "Outline 2", or "Outline 3" if that is taken as well.
    if (out_.style_names.count(lower_ascii(shown)) != 0) {
        const std::string base = shown;
        for (unsigned n = 2; out_.style_names.count(lower_ascii(shown)) != 0; ++n) {
            shown = base + " " + std::to_string(n);
        }
        if (name == nullptr) {
            // xmlNewChild appends at the end, so the new name is then moved to the front, where
            // the schema expects it among a style's children.
            name = xmlNewChild(copy, xmlSearchNsByHref(copy->doc, copy, xchars(ns::w)), xchars("name"), nullptr);
            xmlAddPrevSibling(first_element(copy), name);
        }
        set_val(name, "val", shown);
    }
    // All the output's indexes learn of the copy before its dependencies are mapped, so that
    // styles copied during the recursion see this id and name as taken.
    out_.styles_by_id[new_id] = copy;
    out_.styles_by_name[{type, lower_ascii(shown)}] = new_id;
    out_.style_names.insert(lower_ascii(shown));
    styles_copied_.insert(new_id);

    // What the style depends on comes along.
    for (xmlNode* child = first_element(copy); child != nullptr;) {
        // The next sibling is fetched first because the child may be freed below.
        xmlNode* next = next_element(child);
        const char* dependency_type = nullptr;
        if (is_w(child, "basedOn")) {
            dependency_type = type.c_str();
        } else if (is_w(child, "next")) {
            dependency_type = "paragraph";
        } else if (is_w(child, "link")) {
            // A link crosses between the two kinds: a paragraph style links to a character style,
            // and the other way round. A basedOn stays within the style's own type.
            dependency_type = type == "paragraph" ? "character" : "paragraph";
        }
        if (dependency_type != nullptr) {
            const std::string mapped = map_style(w_val(child), dependency_type);
            if (mapped.empty()) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            } else {
                set_val(child, "val", mapped);
            }
        } else if (is_w(child, "pPr")) {
            xmlNode* num_pr = first_child_element(child, ns::w, "numPr");
            xmlNode* num_id = num_pr != nullptr ? first_child_element(num_pr, ns::w, "numId") : nullptr;
            if (num_id != nullptr) {
                // The copied numId still belongs to the later document, so it is exchanged for the
                // number of the list carried from there, or "0" if that document does not define
                // the list.
                set_val(num_id, "val", map_num(w_val(num_id)));
            }
        }
        child = next;
    }
    return new_id;
}

// Walks from the style up through basedOn until one gives a numId. Level and numId may come from
// different styles: if the style has only ilvl 1 and its base has numId 5 with ilvl 0, the result
// is {"5", "1"}. A numId of "0" also ends the walk, since it switches inherited numbering off.
// Without any numId both strings are empty, even if a level was met.
std::pair<std::string, std::string> Carrier::source_style_numbering(const std::string& id)
{
    SourceTree& tree = styles();
    std::string current = id;
    std::string level;
    // The limit of 20 steps ends the walk when styles are based on each other in a circle.
    for (int depth = 0; depth < 20 && !current.empty(); ++depth) {
        const auto found = tree.by_id.find(current);
        if (found == tree.by_id.end()) {
            break;
        }
        xmlNode* ppr = first_child_element(found->second, ns::w, "pPr");
        xmlNode* num_pr = ppr != nullptr ? first_child_element(ppr, ns::w, "numPr") : nullptr;
        if (num_pr != nullptr) {
            xmlNode* ilvl = first_child_element(num_pr, ns::w, "ilvl");
            if (level.empty() && ilvl != nullptr) {
                level = w_val(ilvl);
            }
            xmlNode* num_id = first_child_element(num_pr, ns::w, "numId");
            if (num_id != nullptr) {
                return {w_val(num_id), level};
            }
        }
        xmlNode* based = first_child_element(found->second, ns::w, "basedOn");
        current = based != nullptr ? w_val(based) : std::string();
    }
    return {};
}

// The same walk over the output's styles, with the same limit of steps. Only the numId is
// returned, since the caller just needs to know whether that style numbers its paragraphs.
std::string Carrier::output_style_num_id(const std::string& id)
{
    std::string current = id;
    for (int depth = 0; depth < 20 && !current.empty(); ++depth) {
        const auto found = out_.styles_by_id.find(current);
        if (found == out_.styles_by_id.end()) {
            break;
        }
        xmlNode* ppr = first_child_element(found->second, ns::w, "pPr");
        xmlNode* num_pr = ppr != nullptr ? first_child_element(ppr, ns::w, "numPr") : nullptr;
        xmlNode* num_id = num_pr != nullptr ? first_child_element(num_pr, ns::w, "numId") : nullptr;
        if (num_id != nullptr) {
            return w_val(num_id);
        }
        xmlNode* based = first_child_element(found->second, ns::w, "basedOn");
        current = based != nullptr ? w_val(based) : std::string();
    }
    return {};
}

// A paragraph that is a list item through its style keeps its own list when the style it gets
// in the output is the master's: the numbering is written on the paragraph itself. One that is
// not a list item stays one that is not, even where the master's style of that name numbers.
void Carrier::carry_paragraph_numbering(xmlNode* paragraph)
{
    xmlNode* ppr = first_child_element(paragraph, ns::w, "pPr");
    xmlNode* num_pr = ppr != nullptr ? first_child_element(ppr, ns::w, "numPr") : nullptr;
    // A numId written on the paragraph overrides its style, so nothing needs adding here. A numPr
    // that holds only a level does not stop the work: the list still comes from the style.
    if (num_pr != nullptr && first_child_element(num_pr, ns::w, "numId") != nullptr) {
        return;
    }
    xmlNode* p_style = ppr != nullptr ? first_child_element(ppr, ns::w, "pStyle") : nullptr;
    std::string style_id = p_style != nullptr ? w_val(p_style) : std::string();
    std::string output_style;
    if (style_id.empty()) {
        // The call to styles() also fills default_paragraph_style, which is read just below, so it
        // has to come first.
        if (styles().doc == nullptr) {
            return;
        }
        style_id = source_->default_paragraph_style;
        if (style_id.empty()) {
            return;
        }
        // A paragraph without a pStyle takes the default style of whichever document it stands in,
        // so the two defaults are compared directly and map_style is not asked.
        output_style = out_.default_paragraph_style();
    } else {
        output_style = map_style(style_id, "paragraph");
        if (output_style.empty() || styles_copied_.count(output_style) != 0) {
            return; // a copied style brings its own numbering
        }
    }
    const auto [num_id, level] = source_style_numbering(style_id);
    std::string wanted = num_id;
    // The paragraph was no list item in its own document. If the output's style does not number
    // either, nothing is written; if it gives, say, numId 3, an explicit "0" on the paragraph
    // cancels it. map_num passes "0" through unchanged, so the cancellation survives the mapping.
    if (wanted.empty() || wanted == "0") {
        const std::string theirs = output_style.empty() ? std::string() : output_style_num_id(output_style);
        if (theirs.empty() || theirs == "0") {
            return;
        }
        wanted = "0";
    }
    // The paragraph's own namespace node is reused, so the new elements need no declaration of
    // their own.
    xmlNs* w = paragraph->ns;
    if (ppr == nullptr) {
        ppr = xmlNewDocNode(paragraph->doc, w, xchars("pPr"), nullptr);
        // pPr has to be the first child of a paragraph, ahead of its runs.
        if (paragraph->children != nullptr) {
            xmlAddPrevSibling(paragraph->children, ppr);
        } else {
            xmlAddChild(paragraph, ppr);
        }
    }
    if (num_pr == nullptr) {
        num_pr = xmlNewDocNode(paragraph->doc, w, xchars("numPr"), nullptr);
        // numPr follows these in a paragraph's properties.
        xmlNode* after = nullptr;
        // The loop ends with the last of these elements that is present, so numPr lands behind all
        // of them. With pStyle and keepNext present it goes after keepNext; with none of them it
        // becomes the first child.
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
        // Applies only to a numPr made here; one that was there without a numId keeps the ilvl it
        // had. The level is written before numId because the schema puts them in that order, and a
        // cancelled list needs no level.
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

std::string Carrier::map_num(const std::string& id)
{
    // "0" is the value for no numbering, not the id of a list, so it must never be given a new
    // number.
    if (id.empty() || id == "0") {
        return id;
    }
    const auto cached = num_map_.find(id);
    if (cached != num_map_.end()) {
        return cached->second;
    }
    std::string result = "0"; // a list the later document does not define shows no number there
    SourceTree& source = numbering();
    const auto found = source.by_id.find(id);
    // Found before the num element is moved. The pointer stays good afterwards because the element
    // itself changes trees, and it is used below to write the new abstract id.
    xmlNode* abstract_ref =
        found != source.by_id.end() ? first_child_element(found->second, ns::w, "abstractNumId") : nullptr;
    if (abstract_ref != nullptr) {
        // Claimed first: a list style can lead back here through its own definition.
        long long wanted = 0;
        // Asks for the list's own number first, and takes a fresh one when the id is not a number.
        // The claimed number can differ from the wanted one, so only the result may be written
        // out.
        result = std::to_string(parse_number(id, wanted) ? out_.num_ids.claim(wanted) : out_.num_ids.fresh());
        num_map_[id] = result;
        // The abstract definition is carried before the insertion point for the num is looked up.
        // That call can insert other definitions into the same tree, including nums reached
        // through styles, and a position found earlier could then be out of date.
        const std::string abstract = map_abstract_num(w_val(abstract_ref));
        if (abstract.empty()) {
            // A num without its abstract definition cannot be shown, so the entry claimed above is
            // overwritten with "0" at the end and the list shows no number.
            result = "0";
        } else {
            OutputTree* tree = out_.shared(SharedPart::numbering, true);
            align_namespaces(*tree, source.doc.get());
            // The numbering part needs its picture bullets first, then the abstract definitions,
            // then the nums. The slots give the place that keeps this order, and must be told of
            // each insertion so that the next lookup is right.
            xmlNode* const before = out_.numbering_slots.before(tree->root(), NumberingSlots::num);
            xmlNode* num = move_into(found->second, *tree, tree->root(), before);
            out_.numbering_slots.inserted(tree->root(), NumberingSlots::num, num, before);
            set_val(num, "numId", result);
            set_val(abstract_ref, "val", abstract);
            for (xmlNode* o = first_element(num); o != nullptr; o = next_element(o)) {
                if (is_w(o, "lvlOverride")) {
                    // An override can hold a whole level definition, with the same references to
                    // styles and picture bullets as a level of the abstract definition.
                    xmlNode* lvl = first_child_element(o, ns::w, "lvl");
                    if (lvl != nullptr) {
                        carry_level(lvl);
                    }
                }
            }
        }
    }
    num_map_[id] = result;
    return result;
}

// Moves the abstract definition into the output on its first use, so several nums of the later
// document that share one go on sharing it. An id that document does not define gives an empty
// string, which map_num turns into "0".
std::string Carrier::map_abstract_num(const std::string& id)
{
    const auto cached = abstract_num_map_.find(id);
    if (cached != abstract_num_map_.end()) {
        return cached->second;
    }
    std::string result;
    numbering();
    const auto found = source_->abstracts.find(id);
    if (found != source_->abstracts.end()) {
        OutputTree* tree = out_.shared(SharedPart::numbering, true);
        align_namespaces(*tree, numbering().doc.get());
        long long wanted = 0;
        const long long new_id =
            parse_number(id, wanted) ? out_.abstract_num_ids.claim(wanted) : out_.abstract_num_ids.fresh();
        result = std::to_string(new_id);
        // Recorded before the children are mapped, because a numStyleLink leads to a list style,
        // whose numId can lead back to this definition.
        abstract_num_map_[id] = result;
        xmlNode* const before =
            out_.numbering_slots.before(tree->root(), NumberingSlots::abstract_num);
        xmlNode* abstract = move_into(found->second, *tree, tree->root(), before);
        out_.numbering_slots.inserted(tree->root(), NumberingSlots::abstract_num, abstract, before);
        set_val(abstract, "abstractNumId", result);
        for (xmlNode* child = first_element(abstract); child != nullptr;) {
            xmlNode* next = next_element(child);
            if (is_w(child, "nsid")) {
                // The value stays 0 unless the parse sets it, and claim() then supplies the id to
                // use. An nsid of its own keeps this definition apart from those already in the
                // output.
                std::uint32_t value = 0;
                HexIdSpace::parse(w_val(child), value);
                set_val(child, "val", HexIdSpace::format(out_.nsids.claim(value)));
            } else if (is_w(child, "numStyleLink") || is_w(child, "styleLink")) {
                // map_style does not match list styles by name, so the link leads to a copy of the
                // later document's own style and not to a list style of the master.
                const std::string mapped = map_style(w_val(child), "numbering");
                if (mapped.empty()) {
                    xmlUnlinkNode(child);
                    xmlFreeNode(child);
                } else {
                    set_val(child, "val", mapped);
                }
            } else if (is_w(child, "lvl")) {
                carry_level(child);
            }
            child = next;
        }
    }
    abstract_num_map_[id] = result;
    return result;
}

// Serves the levels of abstract definitions as well as those inside overrides. A reference that
// cannot be mapped is removed, since its old id could mean something else in the output. Both
// callers have aligned the namespaces of the numbering tree before they come here, which
// map_pic_bullet relies on.
void Carrier::carry_level(xmlNode* level)
{
    for (xmlNode* child = first_element(level); child != nullptr;) {
        xmlNode* next = next_element(child);
        if (is_w(child, "pStyle")) {
            const std::string mapped = map_style(w_val(child), "paragraph");
            if (mapped.empty()) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            } else {
                set_val(child, "val", mapped);
            }
        } else if (is_w(child, "lvlPicBulletId")) {
            const std::string mapped = map_pic_bullet(w_val(child));
            if (mapped.empty()) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            } else {
                set_val(child, "val", mapped);
            }
        } else if (is_w(child, "rPr")) {
            // The character style of the number itself sits one step deeper, so only the rStyle is
            // removed when it has no match; the rest of the number's formatting stays.
            xmlNode* r_style = first_child_element(child, ns::w, "rStyle");
            if (r_style != nullptr) {
                const std::string mapped = map_style(w_val(r_style), "character");
                if (mapped.empty()) {
                    xmlUnlinkNode(r_style);
                    xmlFreeNode(r_style);
                } else {
                    set_val(r_style, "val", mapped);
                }
            }
        }
        child = next;
    }
}

// Moves a picture bullet on its first use and returns its new id, or an empty string when the
// later document has none by that id. The bullet goes through carry() because its picture is named
// by a relationship id that is valid only in the later numbering part.
std::string Carrier::map_pic_bullet(const std::string& id)
{
    const auto cached = pic_bullet_map_.find(id);
    if (cached != pic_bullet_map_.end()) {
        return cached->second;
    }
    std::string result;
    numbering();
    const auto found = source_->pic_bullets.find(id);
    if (found != source_->pic_bullets.end()) {
        OutputTree* tree = out_.shared(SharedPart::numbering, true);
        long long wanted = 0;
        const long long new_id =
            parse_number(id, wanted) ? out_.pic_bullet_ids.claim(wanted) : out_.pic_bullet_ids.fresh();
        result = std::to_string(new_id);
        pic_bullet_map_[id] = result;
        xmlNode* const before =
            out_.numbering_slots.before(tree->root(), NumberingSlots::pic_bullet);
        xmlNode* bullet = move_into(found->second, *tree, tree->root(), before);
        out_.numbering_slots.inserted(tree->root(), NumberingSlots::pic_bullet, bullet, before);
        set_val(bullet, "numPicBulletId", result);
        // The picture is related from the numbering part.
        carry(bullet, numbering().part, tree->part);
    }
    pic_bullet_map_[id] = result;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Notes and comments

std::string Carrier::map_note(bool footnote, const std::string& id)
{
    // Footnotes and endnotes have separate maps and id spaces, so footnote 2 and endnote 2 are
    // independent of each other.
    auto& map = footnote ? footnote_map_ : endnote_map_;
    const auto cached = map.find(id);
    if (cached != map.end()) {
        return cached->second;
    }
    std::string result;
    SourceTree& source = footnote ? source_->footnotes : source_->endnotes;
    load(source, footnote ? reltype::footnotes : reltype::endnotes, footnote ? "footnote" : "endnote", "id");
    const auto found = source.by_id.find(id);
    if (found != source.by_id.end()) {
        OutputTree* tree = out_.shared(footnote ? SharedPart::footnotes : SharedPart::endnotes, true);
        align_namespaces(*tree, source.doc.get());
        IdSpace<long long>& ids = footnote ? out_.footnote_ids : out_.endnote_ids;
        long long wanted = 0;
        // Only positive ids are asked for again. Word uses the lowest ids for separator notes, so
        // an id of 0 or below, or one that is not a number, gets a fresh one.
        result = std::to_string(parse_number(id, wanted) && wanted > 0 ? ids.claim(wanted) : ids.fresh());
        // Stored before carry() walks the note's text, so that a lookup of the same note from
        // within finds its new id and does not move the note twice.
        map[id] = result;
        xmlNode* note = move_into(found->second, *tree, tree->root());
        set_val(note, "id", result);
        carry(note, source.part, tree->part);
    }
    map[id] = result;
    return result;
}

// Moves the comment with its text into the output, then fetches the entries other parts keep about
// it. An empty result says that the later document has no such comment, and the mark referring to
// it is then dropped.
std::string Carrier::map_comment(const std::string& id)
{
    const auto cached = comment_map_.find(id);
    if (cached != comment_map_.end()) {
        return cached->second;
    }
    std::string result;
    SourceTree& source = source_->comments;
    load(source, reltype::comments, "comment", "id");
    const auto found = source.by_id.find(id);
    if (found != source.by_id.end()) {
        OutputTree* tree = out_.shared(SharedPart::comments, true);
        align_namespaces(*tree, source.doc.get());
        // Comment ids are drawn from the same space as the other annotation ids, through the
        // shared map, so they cannot clash with one another in the output.
        result = map_annotation("comment", id);
        comment_map_[id] = result;
        xmlNode* comment = found->second;
        // The old paragraph ids are gathered before carry() works on the comment, because the
        // entries in the other parts are still keyed by them.
        std::vector<std::string> old_para_ids;
        for (xmlNode* p = first_element(comment); p != nullptr; p = next_element(p)) {
            const std::string para = attribute_text(p, ns::w14, "paraId");
            if (!para.empty()) {
                old_para_ids.push_back(para);
            }
        }
        move_into(comment, *tree, tree->root());
        set_val(comment, "id", result);
        carry(comment, source.part, tree->part);
        carry_comment_extras(old_para_ids, comment);
    }
    comment_map_[id] = result;
    return result;
}

// Threads, the resolved state and durable ids live in parts of their own, keyed by the paragraph
// ids of the comment's text. What comes along is renumbered the same way.
std::vector<xmlNode*> Carrier::take_entries(SourceTree& tree, const char* ns_uri,
                                            const char* element, const char* key_attr,
                                            const std::vector<std::string>& keys)
{
    // Indexed once per part: a document's comments each look up their own entries.
    if (!tree.entries_indexed) {
        tree.entries_indexed = true;
        for (xmlNode* n = first_element(tree.root()); n != nullptr; n = next_element(n)) {
            if (is_element(n, ns_uri, element)) {
                // The index stores positions, not nodes: entries.size() is read before the push
                // below, so it is the position this node is about to get. Several entries under
                // one key are all kept.
                tree.entry_index[attribute_text(n, ns_uri, key_attr)].push_back(
                    tree.entries.size());
                tree.entries.push_back(n);
            }
        }
    }
    std::vector<std::size_t> found;
    for (const auto& key : keys) {
        const auto it = tree.entry_index.find(key);
        if (it != tree.entry_index.end()) {
            found.insert(found.end(), it->second.begin(), it->second.end());
        }
    }
    // In the part's order, each entry once.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<xmlNode*> taken;
    for (std::size_t i : found) {
        if (tree.entries[i] != nullptr) {
            taken.push_back(tree.entries[i]);
            // A taken entry is moved out of this tree by the caller. The empty place keeps the
            // other positions valid and stops the entry from being handed out twice.
            tree.entries[i] = nullptr;
        }
    }
    return taken;
}

// Follows a chain of keys: paragraph ids lead to the thread entries and the durable ids, and the
// durable ids lead to the extensible entries. Entries are moved, so each key is read in its old
// form before it is overwritten. The comment's author is looked up last. A comment without
// paragraph ids gets none of this.
void Carrier::carry_comment_extras(const std::vector<std::string>& old_para_ids, xmlNode* comment)
{
    if (old_para_ids.empty()) {
        return;
    }
    for (const auto& p : old_para_ids) {
        // Remembered for finish(), which can tell only then which parent comments came along.
        carried_comment_para_ids_.insert(p);
    }
    load(source_->comments_extended, reltype::comments_extended, nullptr, nullptr);
    for (xmlNode* n :
         take_entries(source_->comments_extended, ns::w15, "commentEx", "paraId", old_para_ids)) {
        const std::string para = attribute_text(n, ns::w15, "paraId");
        OutputTree* tree = out_.shared(SharedPart::comments_extended, true);
        align_namespaces(*tree, source_->comments_extended.doc.get());
        move_into(n, *tree, tree->root());
        xmlNs* w15 = xmlSearchNsByHref(n->doc, n, xchars(ns::w15));
        // The map shared with the comment's paragraphs gives the same new id for the same old one,
        // which keeps the entry tied to its paragraph.
        xmlSetNsProp(n, w15, xchars("paraId"),
                     xchars(map_hex(out_.para_ids, para_id_map_, para).c_str()));
        const std::string parent = attribute_text(n, ns::w15, "paraIdParent");
        if (!parent.empty()) {
            // The parent id is left as it was for now, since the parent comment may be carried
            // after its reply.
            reply_parents_.emplace_back(n, parent);
        }
    }

    std::vector<std::string> old_durable;
    load(source_->comments_ids, reltype::comments_ids, nullptr, nullptr);
    for (xmlNode* n :
         take_entries(source_->comments_ids, ns::w16cid, "commentId", "paraId", old_para_ids)) {
        const std::string para = attribute_text(n, ns::w16cid, "paraId");
        OutputTree* tree = out_.shared(SharedPart::comments_ids, true);
        align_namespaces(*tree, source_->comments_ids.doc.get());
        move_into(n, *tree, tree->root());
        xmlNs* cid = xmlSearchNsByHref(n->doc, n, xchars(ns::w16cid));
        xmlSetNsProp(n, cid, xchars("paraId"),
                     xchars(map_hex(out_.para_ids, para_id_map_, para).c_str()));
        const std::string durable = attribute_text(n, ns::w16cid, "durableId");
        if (!durable.empty()) {
            old_durable.push_back(durable);
            xmlSetNsProp(n, cid, xchars("durableId"),
                         xchars(map_hex(out_.durable_ids, durable_id_map_, durable).c_str()));
        }
    }

    load(source_->comments_extensible, reltype::comments_extensible, nullptr, nullptr);
    // Searched with the old durable ids. The new ones come from the same map as in the entries
    // above, so both parts still agree.
    for (xmlNode* n : take_entries(source_->comments_extensible, ns::w16cex, "commentExtensible",
                                   "durableId", old_durable)) {
        const std::string durable = attribute_text(n, ns::w16cex, "durableId");
        OutputTree* tree = out_.shared(SharedPart::comments_extensible, true);
        align_namespaces(*tree, source_->comments_extensible.doc.get());
        move_into(n, *tree, tree->root());
        xmlNs* cex = xmlSearchNsByHref(n->doc, n, xchars(ns::w16cex));
        xmlSetNsProp(n, cex, xchars("durableId"),
                     xchars(map_hex(out_.durable_ids, durable_id_map_, durable).c_str()));
    }

    const std::string author = attribute_text(comment, ns::w, "author");
    load(source_->people, reltype::people, nullptr, nullptr);
    if (xmlNode* root = source_->people.root(); root != nullptr && !author.empty()) {
        for (xmlNode* n = first_element(root); n != nullptr; n = next_element(n)) {
            if (!is_element(n, ns::w15, "person") || attribute_text(n, ns::w15, "author") != author) {
                continue;
            }
            OutputTree* tree = out_.shared(SharedPart::people, true);
            bool known = false;
            for (xmlNode* p = first_element(tree->root()); p != nullptr; p = next_element(p)) {
                // The output may already list this author, from the master or an earlier comment;
                // a second entry of the same name is not added.
                known = known || attribute_text(p, ns::w15, "author") == author;
            }
            if (!known) {
                align_namespaces(*tree, source_->people.doc.get());
                // Copied, unlike the entries above, because a person belongs to all the comments
                // of that author and not to one.
                copy_into(n, *tree, tree->root());
            }
            break;
        }
    }
}

void Carrier::finish()
{
    // Queued parts come first, as their content can still add bookmark names that the loop below
    // hands over.
    carry_pending_parts();
    for (const auto& name : new_bookmark_names_) {
        out_.bookmark_names.insert(lower_ascii(name));
    }
    // A reply whose parent comment did not come along is a comment of its own.
    for (const auto& [entry, parent] : reply_parents_) {
        // The ids compared are the later document's old ones. Only a parent that was carried is
        // translated to its new id; otherwise the attribute is removed, so that it cannot point to
        // an unrelated paragraph.
        if (carried_comment_para_ids_.count(parent) != 0) {
            xmlNs* w15 = xmlSearchNsByHref(entry->doc, entry, xchars(ns::w15));
            xmlSetNsProp(entry, w15, xchars("paraIdParent"),
                         xchars(map_hex(out_.para_ids, para_id_map_, parent).c_str()));
        } else {
            for (xmlAttr* a = entry->properties; a != nullptr; a = a->next) {
                if (std::strcmp(chars(a->name), "paraIdParent") == 0) {
                    xmlRemoveProp(a);
                    break;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Ids

std::string Carrier::map_annotation(const std::string& kind, const std::string& id)
{
    // The kind is part of the key, so equal numbers used by two kinds of annotation get separate
    // claims, while repeated uses within one kind, such as the start and end of a range, get the
    // same answer. An id that is not a number is returned unchanged.
    const auto key = std::make_pair(kind, id);
    const auto cached = annotation_map_.find(key);
    if (cached != annotation_map_.end()) {
        return cached->second;
    }
    long long value = 0;
    const std::string result =
        parse_number(id, value) ? std::to_string(out_.annotation_ids.claim(value)) : id;
    annotation_map_[key] = result;
    return result;
}

// Serves bookmarks and references to them alike, whichever comes first: the first mention fixes
// the new name and later ones read it from the map.
std::string Carrier::map_bookmark_name(const std::string& name)
{
    // Word tells bookmark names apart without case: "#INTRO" leads to the bookmark "Intro".
    const std::string key = lower_ascii(name);
    const auto cached = bookmark_map_.find(key);
    if (cached != bookmark_map_.end()) {
        // If the name was kept, the caller's own spelling is returned: "INTRO" stays "INTRO" when
        // "Intro" was kept. If "Intro" became "Intro_2", both spellings give "Intro_2".
        return lower_ascii(cached->second) == key ? name : cached->second;
    }
    // Taken: by the output so far, or as the new name of another of this document's bookmarks.
    std::string result = name;
    if (out_.bookmark_names.count(key) != 0 || generated_names_.count(key) != 0) {
        // Word keeps bookmark names to 40 characters, and tells them apart without case.
        const std::string base = name.substr(0, 34);
        for (unsigned n = 2;; ++n) {
            result = base + "_" + std::to_string(n);
            const std::string candidate = lower_ascii(result);
            // Names already met in this document are avoided too. If "Intro" is taken in the
            // output and this document has already shown an "Intro_2", the new name is "Intro_3".
            if (out_.bookmark_names.count(candidate) == 0 && generated_names_.count(candidate) == 0 &&
                seen_names_.count(candidate) == 0) {
                break;
            }
        }
        generated_names_.insert(lower_ascii(result));
    }
    seen_names_.insert(key);
    bookmark_map_[key] = result;
    // The name joins the output's set only in finish(); until then this document's own names are
    // told apart by the maps and sets of the carrier.
    new_bookmark_names_.push_back(result);
    return result;
}

// Field instructions that name a bookmark: REF, PAGEREF and NOTEREF take it as their first
// argument, HYPERLINK after \l.
std::string Carrier::rewrite_field(const std::string& instruction)
{
    struct Token
    {
        std::size_t start;
        std::size_t length;
    };
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < instruction.size()) {
        while (i < instruction.size() && std::isspace(static_cast<unsigned char>(instruction[i]))) {
            ++i;
        }
        if (i >= instruction.size()) {
            break;
        }
        const std::size_t start = i;
        // A quoted argument is one token, spaces and quotes included. If the closing quote is
        // missing, the token runs to the end of the instruction.
        if (instruction[i] == '"') {
            ++i;
            while (i < instruction.size() && instruction[i] != '"') {
                ++i;
            }
            if (i < instruction.size()) {
                ++i;
            }
        } else {
            while (i < instruction.size() && !std::isspace(static_cast<unsigned char>(instruction[i]))) {
                ++i;
            }
        }
        tokens.push_back({start, i - start});
    }
    std::string result = instruction;
    // Token positions refer to the original text, while the result grows or shrinks with each
    // replacement. In "REF Intro \h" the name starts at 4; when it becomes "Intro_2" the shift is
    // 2, and any later token is found 2 further on. This holds because names are replaced from
    // left to right.
    std::ptrdiff_t shift = 0;
    auto replace_name = [&](const Token& t) {
        std::string token = instruction.substr(t.start, t.length);
        // The quotes are taken off for the lookup and put back around the new name, so the
        // argument keeps its form.
        const bool quoted = token.size() >= 2 && token.front() == '"' && token.back() == '"';
        const std::string name = quoted ? token.substr(1, token.size() - 2) : token;
        if (name.empty()) {
            return;
        }
        const std::string mapped = map_bookmark_name(name);
        if (mapped == name) {
            return;
        }
        const std::string replacement = quoted ? "\"" + mapped + "\"" : mapped;
        result.replace(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(t.start) + shift), t.length, replacement);
        shift += static_cast<std::ptrdiff_t>(replacement.size()) - static_cast<std::ptrdiff_t>(t.length);
    };
    // The last token is not tested as a keyword because no argument can follow it; this also
    // covers an instruction with fewer than two tokens.
    for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
        const std::string word = lower_ascii(instruction.substr(tokens[k].start, tokens[k].length));
        if (word == "ref" || word == "pageref" || word == "noteref") {
            replace_name(tokens[k + 1]);
        } else if (word == "\\l" && k > 0) {
            // The \l switch counts only after a hyperlink keyword, as other fields can use the
            // same letter for something else. With "Intro" renamed, HYPERLINK \l "Intro" becomes
            // HYPERLINK \l "Intro_2".
            bool in_hyperlink = false;
            for (std::size_t j = 0; j < k; ++j) {
                in_hyperlink = in_hyperlink ||
                               lower_ascii(instruction.substr(tokens[j].start, tokens[j].length)) == "hyperlink";
            }
            if (in_hyperlink) {
                replace_name(tokens[k + 1]);
            }
        }
    }
    return result;
}

// Gives one new value for each old text, remembered in the map the caller passes, so the parts
// that share an id must pass the same map and space.
std::string Carrier::map_hex(HexIdSpace& space, std::map<std::string, std::string>& seen,
                             const std::string& value)
{
    const auto cached = seen.find(value);
    if (cached != seen.end()) {
        return cached->second;
    }
    std::uint32_t parsed = 0;
    std::string result;
    if (!HexIdSpace::parse(value, parsed)) {
        // Text that is not a valid id is replaced by a value from the space, and each later use of
        // that same text gets the same one.
        result = HexIdSpace::format(space.claim(0));
    } else {
        const std::uint32_t claimed = space.claim(parsed);
        // When the old value could be kept, its original spelling is returned, so the letter case
        // of the digits does not change without need.
        result = claimed == parsed ? value : HexIdSpace::format(claimed);
    }
    seen[value] = result;
    return result;
}

} // namespace quirebind
