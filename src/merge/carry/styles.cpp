#include "merge/carry/styles.h"

#include "merge/carry/lists.h"
#include "merge/carry/markup.h"
#include "merge/carry/parts.h"
#include "merge/carry/source_parts.h"
#include "merge/output/output_document.h"

#include "quoted.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace quirebind {

// Styles, matched by name: Word gives built-in styles ids in the user's language.

namespace {

// Styles kept apart and styles matched by name are mapped separately (a header's and the
// body's may differ).
std::pair<std::string, std::string> style_key(const std::string& id, const std::string& type,
                                              bool keeping)
{
    return {id, keeping ? "kept " + type : type};
}

} // namespace

std::string Styles::style(const std::string& id, const std::string& type)
{
    const auto key = style_key(id, type, keeping());
    const auto cached = map_.find(key);
    if (cached != map_.end()) {
        return cached->second;
    }
    std::string result;
    SourceTree& tree = c_.source.styles();
    const auto found = tree.by_id.find(id);
    if (found != tree.by_id.end()) {
        xmlNode* style = found->second;
        std::string actual = attribute_text(style, ns::w, "type");
        if (actual.empty()) {
            actual = "paragraph";
        }
        xmlNode* name = first_child_element(style, ns::w, "name");
        const std::string lower = lower_ascii(name != nullptr ? w_val(name) : id);
        // A list style is a list definition: the later document keeps its own.
        bool apart = false;
        if (actual != "numbering") {
            OutputTree* output = c_.out.shared(SharedPart::styles, false);
            if (const std::string* same = c_.out.style_index().same_name(actual, lower)) {
                result = *same;
                // The document defaults count for paragraph styles: a run's formatting starts
                // from them, and what neither side sets has its built-in value on both. A
                // character or table style is compared by its own chain.
                const bool defaults = actual == "paragraph";
                if (keeping()) {
                    StyleLook later = later_look(id, defaults);
                    StyleLook output_look =
                        style_look(c_.out.style_index().by_id(),
                                   output != nullptr ? output->root() : nullptr, result, defaults);
                    if (defaults) {
                        const StyleLook later_as_set = later;
                        pin_built_in(later, output_look);
                        pin_built_in(output_look, later_as_set);
                    }
                    if (!same_look(later, output_look)) {
                        result.clear();
                        apart = true;
                    }
                }
            }
        }
        if (result.empty()) {
            result = copy_style(style, actual, apart);
        }
    }
    map_[key] = result;
    return result;
}

std::string Styles::copy_style(xmlNode* style, const std::string& type, bool apart)
{
    OutputTree* tree = c_.out.shared(SharedPart::styles, true);
    c_.parts.align_namespaces(*tree, c_.source.styles().doc.get());
    const std::string old_id = attribute_text(style, ns::w, "styleId");
    std::string new_id = old_id;
    for (unsigned n = 1; c_.out.style_index().has_id(new_id); ++n) {
        new_id = old_id + "_" + std::to_string(n);
    }
    map_[style_key(old_id, type, keeping())] = new_id;
    xmlNode* copy = c_.parts.copy_into(style, *tree, tree->root());
    set_val(copy, "styleId", new_id);
    remove_w_attribute(copy, "default"); // the output's defaults are the master's
    if (keeping()) {
        write_look(style, copy, type);
    }
    xmlNode* name = first_child_element(copy, ns::w, "name");
    std::string shown = name != nullptr ? w_val(name) : old_id;
    if (c_.out.style_index().has_name(lower_ascii(shown))) {
        const std::string base = shown;
        for (unsigned n = 2; c_.out.style_index().has_name(lower_ascii(shown)); ++n) {
            // A style kept apart from the master's of its name reads as its second version.
            shown = apart ? base + " (" + std::to_string(n) + ")" : base + " " + std::to_string(n);
        }
        if (name == nullptr) {
            name = xmlNewChild(copy, xmlSearchNsByHref(copy->doc, copy, xchars(ns::w)),
                               xchars("name"), nullptr);
            xmlAddPrevSibling(first_element(copy), name);
        }
        set_val(name, "val", shown);
    }
    c_.out.style_index().add(new_id, type, lower_ascii(shown), copy);
    copied_.insert(new_id);

    // What the style depends on comes along.
    for (xmlNode* child = first_element(copy); child != nullptr;) {
        xmlNode* next = next_element(child);
        const char* dependency_type = nullptr;
        if (is_w(child, "basedOn")) {
            dependency_type = type.c_str();
        } else if (is_w(child, "next")) {
            dependency_type = "paragraph";
        } else if (is_w(child, "link")) {
            dependency_type = type == "paragraph" ? "character" : "paragraph";
        }
        if (dependency_type != nullptr) {
            set_val_or_remove(child, Styles::style(w_val(child), dependency_type));
        } else if (is_w(child, "pPr")) {
            xmlNode* num_pr = first_child_element(child, ns::w, "numPr");
            xmlNode* num_id =
                num_pr != nullptr ? first_child_element(num_pr, ns::w, "numId") : nullptr;
            if (num_id != nullptr) {
                set_val(num_id, "val", c_.lists.num(w_val(num_id)));
            }
        }
        child = next;
    }
    return new_id;
}

StyleLook Styles::later_look(const std::string& id, bool with_defaults)
{
    SourceTree& source = c_.source.styles();
    StyleLook look = style_look(source.by_id, source.root(), id, with_defaults);
    const ThemeResolver& resolver = themes();
    if (!resolver.active()) {
        return look;
    }
    for (auto& [key, property] : look.properties) {
        bool mentions = false;
        for (xmlNode* n = property; n != nullptr && !mentions; n = next_node(n, property)) {
            for (const xmlAttr* a = n->type == XML_ELEMENT_NODE ? n->properties : nullptr;
                 a != nullptr && !mentions; a = a->next) {
                mentions = ThemeResolver::is_theme_attribute(chars(a->name));
            }
        }
        if (!mentions) {
            continue;
        }
        xmlNode* owned = look.own(key, chars(property->name));
        for (xmlNode* n = owned; n != nullptr; n = next_node(n, owned)) {
            if (n->type == XML_ELEMENT_NODE) {
                resolver.resolve(n);
            }
        }
    }
    return look;
}

const ThemeResolver& Styles::themes()
{
    if (!themes_) {
        themes_ = std::make_unique<ThemeResolver>(c_.later, c_.out.master());
    }
    return *themes_;
}

// The copy stands alone: no basedOn, and every property its chain (and, for a paragraph style,
// the later document's defaults) gave it written on it, with the built-in value of what the
// output's defaults set and it does not, so it formats as it did in its own document over the
// output's defaults. Theme fonts and colours are written out where the themes differ.
void Styles::write_look(xmlNode* style, xmlNode* copy, const std::string& type)
{
    StyleLook look = later_look(attribute_text(style, ns::w, "styleId"), type == "paragraph");
    OutputTree* tree = c_.out.shared(SharedPart::styles, true);
    if (type == "paragraph") {
        pin_built_in(look, defaults_look(tree->root()));
    }
    for (xmlNode* c = first_element(copy); c != nullptr;) {
        xmlNode* next = next_element(c);
        if (is_w(c, "basedOn") || is_w(c, "pPr") || is_w(c, "rPr") || is_w(c, "tblPr") ||
            is_w(c, "trPr") || is_w(c, "tcPr") || is_w(c, "tblStylePr")) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
        c = next;
    }
    xmlNs* w = xmlSearchNsByHref(copy->doc, copy, xchars(ns::w));
    for (const auto& [group, properties] : look_groups(look)) {
        xmlNode* parent = copy;
        if (!group.empty()) {
            parent = xmlNewDocNode(copy->doc, w, xchars(group.c_str()), nullptr);
            xmlAddChild(copy, parent);
        }
        for (xmlNode* property : properties) {
            c_.parts.copy_into(property, *tree, parent);
        }
    }
}

const std::string& Styles::default_style_to_keep()
{
    if (!default_known_) {
        default_known_ = true;
        const std::string& later_default = c_.source.default_paragraph_style();
        const std::string mapped =
            later_default.empty() ? std::string() : style(later_default, "paragraph");
        if (!mapped.empty() && mapped != c_.out.default_paragraph_style()) {
            default_apart_ = later_default;
        }
    }
    return default_apart_;
}

void Styles::keep_default_style(xmlNode* paragraph)
{
    xmlNode* ppr = first_child_element(paragraph, ns::w, "pPr");
    if (ppr != nullptr && first_child_element(ppr, ns::w, "pStyle") != nullptr) {
        return;
    }
    const std::string& later_default = default_style_to_keep();
    if (later_default.empty()) {
        return;
    }
    // The later document's id: the walk maps it as it maps any other.
    xmlNs* w = xmlSearchNsByHref(paragraph->doc, paragraph, xchars(ns::w));
    ppr = properties_of(paragraph, "pPr", w);
    xmlNode* style = xmlNewDocNode(paragraph->doc, w, xchars("pStyle"), nullptr);
    xmlNewNsProp(style, w, xchars("val"), xchars(later_default.c_str()));
    prepend_child(ppr, style);
}

} // namespace quirebind
