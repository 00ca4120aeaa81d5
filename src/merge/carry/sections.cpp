// Sections kept as each document had them. In WordprocessingML a section without a header or
// footer reference of some kind shows the previous section's: within a document that is what
// its author saw, but a document's first section would show the previous document's. It is
// given an empty one of each kind it lacks instead (default, first page, even pages).
#include "merge/carry/sections.h"

#include "merge/carry/markup.h"
#include "merge/output/document_settings.h"

#include <string>

namespace quirebind {

namespace {

std::string reference_type(xmlNode* reference)
{
    const std::string type = attribute_text(reference, ns::w, "type");
    return type.empty() ? "default" : type;
}

} // namespace

bool Sections::enter(xmlNode* element)
{
    if (kept_ == nullptr) {
        return true;
    }
    if (!made_.empty() && made_.count(element) != 0) {
        return false;
    }
    if (is_section_properties(element)) {
        carry_section(element);
    }
    return true;
}

void Sections::carry_section(xmlNode* sect)
{
    KeptSections& kept = *kept_;
    const bool first = !first_seen_;
    first_seen_ = true;
    if (own_even_and_odd_ < 0) {
        own_even_and_odd_ = setting_is_on(c_.later, "evenAndOddHeaders") ? 1 : 0;
    }
    // Even pages show the default header where this document does not tell them apart but the
    // output does.
    const bool even_as_default = kept.even_and_odd() && own_even_and_odd_ == 0;
    if (!first && !even_as_default) {
        return;
    }
    xmlNs* w = xmlSearchNsByHref(sect->doc, sect, xchars(ns::w));
    xmlNs* r = xmlSearchNsByHref(sect->doc, sect, xchars(ns::r));
    if (r == nullptr) {
        r = xmlNewNs(sect, xchars(ns::r), xchars("r"));
    }
    const auto add = [&](bool header, const char* type, const std::string& id, bool made) {
        xmlNode* ref = xmlNewDocNode(
            sect->doc, w, xchars(header ? "headerReference" : "footerReference"), nullptr);
        xmlNewNsProp(ref, w, xchars("type"), xchars(type));
        xmlNewNsProp(ref, r, xchars("id"), xchars(id.c_str()));
        // References come first in section properties, in any order among themselves: the new
        // ones go after the section's own, which keep their places.
        xmlNode* last_reference = nullptr;
        for (xmlNode* c = first_element(sect); c != nullptr; c = next_element(c)) {
            if (is_w(c, "headerReference") || is_w(c, "footerReference")) {
                last_reference = c;
            }
        }
        if (last_reference != nullptr) {
            xmlAddNextSibling(last_reference, ref);
        } else if (xmlNode* first_child = first_element(sect)) {
            xmlAddPrevSibling(first_child, ref);
        } else {
            xmlAddChild(sect, ref);
        }
        if (made) {
            made_.insert(ref);
        }
    };
    for (const bool header : {true, false}) {
        xmlNode* by_type[3] = {nullptr, nullptr, nullptr}; // default, first, even
        for (xmlNode* c = first_element(sect); c != nullptr; c = next_element(c)) {
            if (!is_w(c, header ? "headerReference" : "footerReference")) {
                continue;
            }
            const std::string type = reference_type(c);
            const int k = type == "default" ? 0 : type == "first" ? 1 : type == "even" ? 2 : -1;
            if (k >= 0 && by_type[k] == nullptr) {
                by_type[k] = c;
            }
        }
        if (even_as_default && by_type[0] != nullptr && by_type[2] == nullptr) {
            add(header, "even", attribute_text(by_type[0], ns::r, "id"), false);
            by_type[2] = by_type[0];
        }
        if (first) {
            static const char* const types[] = {"default", "first", "even"};
            for (int k = 0; k < 3; ++k) {
                if (by_type[k] == nullptr) {
                    add(header, types[k], kept.empty_story(header), true);
                }
            }
        }
    }
}

} // namespace quirebind
