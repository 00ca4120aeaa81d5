/*
 * Edits the start settings of a w:sectPr in a libxml2 tree, and builds new section text from
 * section properties already rendered. Both uses go through apply_first_section, which finds or
 * makes the child elements where the schema's order puts them and sets their attributes.
 * section_like adds the steps around it: it parses the text under a wrapper element, drops the
 * tracked change and an unwanted page number restart, applies the settings and writes the tree
 * back to a string.
 */
#include "merge/output/section_starts.h"

#include "quoted.h"
#include "merge/xml/wordml.h"

#include <cstring>

namespace quirebind {

namespace {

// The children of w:sectPr in the schema's order (CT_SectPr); references come first in any order.
const char* const section_order[] = {
    "headerReference", "footerReference", "footnotePr",      "endnotePr",   "type",          "pgSz",
    "pgMar",           "paperSrc",        "pgBorders",       "lnNumType",   "pgNumType",     "cols",
    "formProt",        "vAlign",          "noEndnote",       "titlePg",     "textDirection", "bidi",
    "rtlGutter",       "docGrid",         "printerSettings", "sectPrChange"};

int rank_of(const xmlNode* element)
{
    // Another vocabulary may use the same local name, so the namespace is compared before the
    // table is searched.
    if (std::strcmp(namespace_of(element), ns::w) != 0) {
        return -1;
    }
    for (int i = 0; i < static_cast<int>(std::size(section_order)); ++i) {
        if (std::strcmp(chars(element->name), section_order[i]) == 0) {
            return i == 1 ? 0 : i; // header and footer references share a place
        }
    }
    return -1;
}

// The section's child `local`, made in its place when it has none.
xmlNode* child_in_order(xmlNode* sect, const char* local)
{
    if (xmlNode* existing = first_child_element(sect, ns::w, local)) {
        return existing;
    }
    // The rank is the name's index in the table. For pgNumType it is 10: in a section holding pgSz
    // (5) and cols (11), pgSz is passed and the new element goes before cols. With no later child
    // it is appended.
    int rank = 0;
    for (int i = 0; i < static_cast<int>(std::size(section_order)); ++i) {
        if (std::strcmp(section_order[i], local) == 0) {
            rank = i;
        }
    }
    xmlNs* w = xmlSearchNsByHref(sect->doc, sect, xchars(ns::w));
    xmlNode* element = xmlNewDocNode(sect->doc, w, xchars(local), nullptr);
    // Before the first child the schema puts after it; elements of other vocabularies are
    // passed over.
    for (xmlNode* c = first_element(sect); c != nullptr; c = next_element(c)) {
        if (rank_of(c) > rank) {
            xmlAddPrevSibling(c, element);
            return element;
        }
    }
    xmlAddChild(sect, element);
    return element;
}

const char* type_value(SectionStart start)
{
    switch (start) {
    case SectionStart::continuous:
        return "continuous";
    case SectionStart::new_page:
        return "nextPage";
    case SectionStart::odd_page:
        return "oddPage";
    case SectionStart::even_page:
        return "evenPage";
    }
    return "nextPage";
}

void set_w_attribute(xmlNode* element, const char* local, const std::string& value)
{
    xmlNs* w = xmlSearchNsByHref(element->doc, element, xchars(ns::w));
    xmlSetNsProp(element, w, xchars(local), xchars(value.c_str()));
}

} // namespace

void apply_first_section(xmlNode* sect, const FirstSection& first)
{
    if (first.set_type) {
        set_w_attribute(child_in_order(sect, "type"), "val", type_value(first.start));
    }
    if (first.restart_numbers) {
        set_w_attribute(child_in_order(sect, "pgNumType"), "start",
                        std::to_string(first.first_number));
    }
    // A restart and a format both belong to w:pgNumType; when both are given, this lookup finds
    // the element the restart made or found.
    if (!first.number_format.empty()) {
        set_w_attribute(child_in_order(sect, "pgNumType"), "fmt", first.number_format);
    }
}

void drop_tracked_change(xmlNode* sect)
{
    for (xmlNode* c = first_element(sect); c != nullptr;) {
        // The next sibling is read before c is freed, since its links go with it. xmlFreeNode does
        // not unlink a node from its tree, so that is done first.
        xmlNode* next = next_element(c);
        if (is_w(c, "sectPrChange")) {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
        c = next;
    }
}

std::string section_like(const std::string& rendered, OutputNamespaces& namespaces,
                         const FirstSection& first)
{
    // The output's prefixes are declared on its root, so the text is read inside an element
    // that declares them.
    std::string wrapped = "<wrap";
    for (const auto& [prefix, uri] : namespaces.bindings()) {
        wrapped += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
        XmlWriter::escape_attribute(wrapped, uri.c_str());
        wrapped += '"';
    }
    wrapped += ">" + rendered + "</wrap>";
    XmlDocPtr doc = parse_xml(wrapped, "the section properties");
    xmlNode* sect = first_element(xmlDocGetRootElement(doc.get()));
    if (sect == nullptr || !is_w(sect, "sectPr")) {
        throw Error("the section properties to begin a document with are not as expected");
    }
    drop_tracked_change(sect);
    // A w:start copied from the original would set the page numbers back again; the format beside
    // it stays.
    if (!first.restart_numbers) {
        if (xmlNode* numbering = first_child_element(sect, ns::w, "pgNumType")) {
            for (xmlAttr* a = numbering->properties; a != nullptr; a = a->next) {
                if (std::strcmp(chars(a->name), "start") == 0) {
                    xmlRemoveProp(a);
                    // xmlRemoveProp has freed the attribute, so the loop must not go on to read
                    // a->next.
                    break;
                }
            }
        }
    }
    // With the type forced on, `start` counts even if the caller left set_type false: a default
    // FirstSection gives a continuous section.
    FirstSection whole = first;
    whole.set_type = true; // a section without w:type starts on a new page
    apply_first_section(sect, whole);
    std::string out;
    XmlWriter(out, namespaces).write(sect);
    return out;
}

} // namespace quirebind
