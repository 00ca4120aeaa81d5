// Right-to-left text. A later document's paragraphs, runs and tables may read right to left
// through its styles or document defaults (w:bidi, w:rtl, w:bidiVisual); where the output's
// style of the same name (the master's) says otherwise, the moved content would be laid out
// left to right. Direction is part of the text's meaning, so each moved paragraph, run and table
// keeps its effective direction, written as direct formatting where the output's styles differ.
// Everything else of the master's styles still wins.
#include "merge/carry/direction.h"

#include "merge/carry/source_parts.h"
#include "merge/carry/styles.h"
#include "merge/output/output_document.h"

#include <cstring>

namespace quirebind {

namespace {

// -1: the properties say nothing; 0: off; 1: on.
constexpr int unset = -1;

int direct(xmlNode* properties, const char* name)
{
    xmlNode* element =
        properties != nullptr ? first_child_element(properties, ns::w, name) : nullptr;
    return element != nullptr ? (is_on(element) ? 1 : 0) : unset;
}

// What a style says, following basedOn.
int from_style(const std::unordered_map<std::string, xmlNode*>& styles, std::string id,
               const char* group, const char* name)
{
    int value = unset;
    find_in_style_chain(styles, std::move(id), [&](xmlNode* style) {
        value = direct(first_child_element(style, ns::w, group), name);
        return value != unset;
    });
    return value;
}

// What the document defaults say (w:docDefaults/w:pPrDefault/w:pPr, .../w:rPrDefault/w:rPr).
int from_defaults(xmlNode* styles_root, const char* group, const char* name)
{
    xmlNode* defaults =
        styles_root != nullptr ? first_child_element(styles_root, ns::w, "docDefaults") : nullptr;
    const std::string holder = std::string(group) + "Default";
    xmlNode* d =
        defaults != nullptr ? first_child_element(defaults, ns::w, holder.c_str()) : nullptr;
    const int value = direct(d != nullptr ? first_child_element(d, ns::w, group) : nullptr, name);
    return value == unset ? 0 : value;
}

bool mentions_direction(xmlNode* root)
{
    xmlNode* node = root;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE &&
            (is_w(node, "bidi") || is_w(node, "rtl") || is_w(node, "bidiVisual"))) {
            return true;
        }
        node = next_node(node, root);
    }
    return false;
}

std::string default_style(const std::unordered_map<std::string, xmlNode*>& styles, const char* type)
{
    std::string found;
    for (const auto& [id, style] : styles) {
        const std::string def = attribute_text(style, ns::w, "default");
        if ((def == "1" || def == "true" || def == "on") &&
            attribute_text(style, ns::w, "type") == type) {
            found = id;
        }
    }
    return found;
}

// Adds `name` (on or off) to `properties`, before the first child the schema puts after it.
void set_on_off(xmlNode* properties, const char* name, int value,
                std::initializer_list<const char*> followers)
{
    xmlNode* element = xmlNewDocNode(properties->doc, properties->ns, xchars(name), nullptr);
    if (value == 0) {
        xmlNewNsProp(element, properties->ns, xchars("val"), xchars("0"));
    }
    xmlNode* before = nullptr;
    for (xmlNode* c = first_element(properties); c != nullptr && before == nullptr;
         c = next_element(c)) {
        if (!is_w(c, chars(c->name))) {
            before = c; // extensions of other namespaces come last
        }
        for (const char* f : followers) {
            before = before == nullptr && is_w(c, f) ? c : before;
        }
    }
    if (before != nullptr) {
        xmlAddPrevSibling(before, element);
    } else {
        xmlAddChild(properties, element);
    }
}

} // namespace

const Direction::State& Direction::state()
{
    State& d = state_;
    if (d.known) {
        return d;
    }
    d.known = true;
    SourceTree& later = c_.source.styles();
    const bool later_mentions = mentions_direction(later.root());
    // The output's styles are looked through once, not once per document (they grow with each
    // document when formatting is kept); only a document whose styles speak of direction can
    // bring that into them, so after one the next looks again.
    StyleIndex& index = c_.out.style_index();
    if (!index.mentions_direction()) {
        OutputTree* output = c_.out.shared(SharedPart::styles, false);
        index.set_mentions_direction(output != nullptr && mentions_direction(output->root()));
    }
    d.active = later_mentions || *index.mentions_direction();
    if (later_mentions) {
        index.set_mentions_direction(std::nullopt);
    }
    if (d.active) {
        d.later_table_style = default_style(later.by_id, "table");
        d.output_table_style = default_style(c_.out.style_index().by_id(), "table");
    }
    return d;
}

void Direction::keep(xmlNode* element)
{
    if (!state().active) {
        return;
    }
    if (is_w(element, "p")) {
        keep_paragraph(element);
    } else if (is_w(element, "r")) {
        keep_run(element);
    } else if (is_w(element, "tbl")) {
        keep_table(element);
    }
}

void Direction::keep_paragraph(xmlNode* element)
{
    SourceTree& later = c_.source.styles();
    OutputTree* output_tree = c_.out.shared(SharedPart::styles, false);
    xmlNode* output_root = output_tree != nullptr ? output_tree->root() : nullptr;
    const auto& theirs = later.by_id;
    const auto& ours = c_.out.style_index().by_id();
    xmlNode* ppr = first_child_element(element, ns::w, "pPr");
    xmlNode* p_style = ppr != nullptr ? first_child_element(ppr, ns::w, "pStyle") : nullptr;
    std::string later_style = p_style != nullptr ? w_val(p_style) : std::string();
    // (Still the later document's id here: the walk maps it after its paragraph.)
    std::string output_style =
        later_style.empty() ? std::string() : c_.styles.style(later_style, "paragraph");
    if (output_style.empty()) {
        later_style = c_.source.default_paragraph_style();
        output_style = c_.out.default_paragraph_style();
    }
    const auto effective = [](int style, xmlNode* root, const char* group, const char* name) {
        return style != unset ? style : from_defaults(root, group, name);
    };
    paragraphs_[element] = {
        effective(from_style(theirs, later_style, "rPr", "rtl"), later.root(), "rPr", "rtl"),
        effective(from_style(ours, output_style, "rPr", "rtl"), output_root, "rPr", "rtl")};
    if (direct(ppr, "bidi") != unset) {
        return;
    }
    const int was =
        effective(from_style(theirs, later_style, "pPr", "bidi"), later.root(), "pPr", "bidi");
    const int would_be =
        effective(from_style(ours, output_style, "pPr", "bidi"), output_root, "pPr", "bidi");
    if (was != would_be) {
        set_on_off(properties_of(element, "pPr", element->ns), "bidi", was,
                   {"adjustRightInd", "snapToGrid", "spacing", "ind", "contextualSpacing",
                    "mirrorIndents", "suppressOverlap", "jc", "textDirection", "textAlignment",
                    "textboxTightWrap", "outlineLvl", "divId", "cnfStyle", "rPr", "sectPr",
                    "pPrChange"});
    }
}

void Direction::keep_run(xmlNode* element)
{
    const auto& theirs = c_.source.styles().by_id;
    const auto& ours = c_.out.style_index().by_id();
    xmlNode* rpr = first_child_element(element, ns::w, "rPr");
    if (direct(rpr, "rtl") != unset) {
        return;
    }
    xmlNode* paragraph = element->parent;
    while (paragraph != nullptr && !is_w(paragraph, "p")) {
        paragraph = paragraph->parent;
    }
    const auto found = paragraph != nullptr ? paragraphs_.find(paragraph) : paragraphs_.end();
    if (found == paragraphs_.end()) {
        return;
    }
    auto [was, would_be] = found->second;
    xmlNode* r_style = rpr != nullptr ? first_child_element(rpr, ns::w, "rStyle") : nullptr;
    if (r_style != nullptr) {
        const std::string later_style = w_val(r_style);
        const int from_theirs = from_style(theirs, later_style, "rPr", "rtl");
        const int from_ours =
            from_style(ours, c_.styles.style(later_style, "character"), "rPr", "rtl");
        was = from_theirs != unset ? from_theirs : was;
        would_be = from_ours != unset ? from_ours : would_be;
    }
    if (was != would_be) {
        set_on_off(properties_of(element, "rPr", element->ns), "rtl", was,
                   {"cs", "em", "lang", "eastAsianLayout", "specVanish", "oMath", "rPrChange"});
    }
}

void Direction::keep_table(xmlNode* element)
{
    const State& d = state();
    const auto& theirs = c_.source.styles().by_id;
    const auto& ours = c_.out.style_index().by_id();
    xmlNode* tbl_pr = first_child_element(element, ns::w, "tblPr");
    if (direct(tbl_pr, "bidiVisual") != unset) {
        return;
    }
    xmlNode* tbl_style =
        tbl_pr != nullptr ? first_child_element(tbl_pr, ns::w, "tblStyle") : nullptr;
    std::string later_style = tbl_style != nullptr ? w_val(tbl_style) : std::string();
    std::string output_style =
        later_style.empty() ? std::string() : c_.styles.style(later_style, "table");
    if (output_style.empty()) {
        later_style = d.later_table_style;
        output_style = d.output_table_style;
    }
    int was = from_style(theirs, later_style, "tblPr", "bidiVisual");
    int would_be = from_style(ours, output_style, "tblPr", "bidiVisual");
    was = was == unset ? 0 : was;
    would_be = would_be == unset ? 0 : would_be;
    if (was != would_be) {
        set_on_off(properties_of(element, "tblPr", element->ns), "bidiVisual", was,
                   {"tblStyleRowBandSize", "tblStyleColBandSize", "tblW", "jc", "tblCellSpacing",
                    "tblInd", "tblBorders", "shd", "tblLayout", "tblCellMar", "tblLook",
                    "tblCaption", "tblDescription", "tblPrChange"});
    }
}

} // namespace quirebind
