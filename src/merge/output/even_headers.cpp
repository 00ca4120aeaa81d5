/*
 * Keeps sections looking the same on even pages once the output gives those pages their own
 * headers and footers. any_uses_even_and_odd() finds out whether a later document asks for that;
 * even_as_default_in_block() finds the section properties in a body child and passes them to
 * even_as_default(), which edits the tree in place.
 */
#include "merge/output/even_headers.h"

#include "merge/output/document_settings.h"
#include "merge/output/output_document.h"

#include <new>

namespace quirebind {

namespace {

std::string reference_type(const xmlNode* reference)
{
    // A reference without a w:type counts as a default one.
    const std::string type = attribute_text(reference, ns::w, "type");
    return type.empty() ? "default" : type;
}

} // namespace

void even_as_default(xmlNode* sect)
{
    for (const char* kind : {"headerReference", "footerReference"}) {
        xmlNode* by_default = nullptr;
        xmlNode* last = nullptr;
        bool even = false;
        for (xmlNode* c = first_element(sect); c != nullptr; c = next_element(c)) {
            if (!is_w(c, kind)) {
                continue;
            }
            last = c;
            const std::string type = reference_type(c);
            if (type == "default" && by_default == nullptr) {
                by_default = c;
            }
            even = even || type == "even";
        }
        // Nothing to copy, or an even reference of the section's own that must stay. This also
        // makes a second run over the same section harmless.
        if (by_default == nullptr || even) {
            continue;
        }
        // The copy keeps the relationship id, so both references lead to the same header or footer
        // part.
        xmlNode* copy = xmlDocCopyNode(by_default, sect->doc, 1);
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        // The reference's own element namespace is WordprocessingML's: its w:type is set there.
        xmlSetNsProp(copy, by_default->ns, xchars("type"), xchars("even"));
        // References come first in section properties, in any order among themselves.
        xmlAddNextSibling(last, copy);
    }
}

void even_as_default_in_block(xmlNode* block)
{
    if (is_w(block, "sectPr")) {
        even_as_default(block);
        return;
    }
    if (!is_w(block, "p")) {
        return;
    }
    xmlNode* ppr = first_child_element(block, ns::w, "pPr");
    xmlNode* sect = ppr != nullptr ? first_child_element(ppr, ns::w, "sectPr") : nullptr;
    if (sect != nullptr) {
        even_as_default(sect);
    }
}

bool any_uses_even_and_odd(std::size_t count,
                           const std::function<std::unique_ptr<Package>(std::size_t)>& open)
{
    // Index 0 is skipped, and each package is released before the next is opened.
    for (std::size_t i = 1; i < count; ++i) {
        const std::unique_ptr<Package> later = open(i);
        if (later && setting_is_on(*later, "evenAndOddHeaders")) {
            return true;
        }
    }
    return false;
}

} // namespace quirebind
