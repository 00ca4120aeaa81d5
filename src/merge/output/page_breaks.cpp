/*
 * Makes a body block open on a new page by editing its tree in place. Wrappers are unwrapped by
 * recursion until a paragraph or some other block is reached. A paragraph is first tested for a
 * break it already has, in its content or through its section's start, and only then is its
 * property switched on or inserted. A false result means nothing was changed, so the caller still
 * has to provide the break.
 */
#include "merge/output/page_breaks.h"

#include "merge/output/output_document.h"

#include <cstring>

namespace quirebind {

namespace {

// Whether the paragraph's first content, before any text, is a page break.
bool starts_with_page_break(xmlNode* paragraph)
{
    static const char* const content[] = {"t",
                                          "tab",
                                          "sym",
                                          "drawing",
                                          "pict",
                                          "object",
                                          "fldChar",
                                          "noBreakHyphen",
                                          "softHyphen",
                                          "ptab",
                                          "footnoteReference",
                                          "endnoteReference",
                                          "delText"};
    xmlNode* node = paragraph->children;
    while (node != nullptr) {
        // The first break met decides: a line or column break ahead of a page break gives false.
        if (node->type == XML_ELEMENT_NODE && is_element(node, ns::w, "br")) {
            return attribute_text(node, ns::w, "type") == "page";
        }
        if (node->type == XML_ELEMENT_NODE && std::strcmp(namespace_of(node), ns::w) == 0) {
            for (const char* name : content) {
                if (std::strcmp(chars(node->name), name) == 0) {
                    return false;
                }
            }
        }
        // Properties hold no content; everything else is looked into in document order.
        const bool properties =
            node->type == XML_ELEMENT_NODE && (is_w(node, "pPr") || is_w(node, "rPr"));
        // Wrappers such as runs and hyperlinks are entered; a properties element is stepped over
        // with its whole subtree.
        if (node->type == XML_ELEMENT_NODE && !properties && node->children != nullptr) {
            node = node->children;
            continue;
        }
        node = next_in_subtree(node, paragraph);
    }
    return false;
}

} // namespace

bool break_page_before(xmlNode* block)
{
    // A content control or custom markup around blocks: its first block takes the break.
    if (is_w(block, "sdt") || is_w(block, "customXml")) {
        // An sdt keeps its blocks one level down in sdtContent, customXml holds them directly.
        // Without sdtContent the loop does not run and the result is false.
        xmlNode* content =
            is_w(block, "sdt") ? first_child_element(block, ns::w, "sdtContent") : block;
        for (xmlNode* c = content != nullptr ? first_element(content) : nullptr; c != nullptr;
             c = next_element(c)) {
            if (is_w(c, "p") || is_w(c, "tbl") || is_w(c, "sdt") || is_w(c, "customXml")) {
                // Only the first block counts: if it is a table, the answer is false even when a
                // paragraph follows.
                return break_page_before(c);
            }
        }
        return false;
    }
    if (!is_w(block, "p")) {
        return false;
    }
    xmlNode* ppr = first_child_element(block, ns::w, "pPr");
    if (starts_with_page_break(block)) {
        return true;
    }
    if (ppr != nullptr) {
        // A paragraph that ends a section of its own: that section's start is what shows.
        if (xmlNode* sect = first_child_element(ppr, ns::w, "sectPr")) {
            xmlNode* type = first_child_element(sect, ns::w, "type");
            // A missing type means nextPage, so that paragraph is left alone; "continuous" falls
            // through and gets the property.
            const std::string value = type != nullptr ? w_val(type) : "nextPage";
            if (value == "nextPage" || value == "oddPage" || value == "evenPage") {
                return true;
            }
        }
    }
    xmlNs* w = xmlSearchNsByHref(block->doc, block, xchars(ns::w));
    ppr = properties_of(block, "pPr", w);
    if (xmlNode* existing = first_child_element(ppr, ns::w, "pageBreakBefore")) {
        if (!is_on(existing)) {
            for (xmlAttr* a = existing->properties; a != nullptr; a = a->next) {
                if (std::strcmp(chars(a->name), "val") == 0) {
                    // With no val the element counts as on, so val="0" is turned on by removing
                    // it. The loop must stop here, as the attribute is freed.
                    xmlRemoveProp(a);
                    break;
                }
            }
        }
        return true;
    }
    // In its place in the schema's order: after pStyle, keepNext and keepLines.
    xmlNode* element = xmlNewDocNode(block->doc, w, xchars("pageBreakBefore"), nullptr);
    xmlNode* after = nullptr;
    for (xmlNode* c = first_element(ppr); c != nullptr; c = next_element(c)) {
        if (is_w(c, "pStyle") || is_w(c, "keepNext") || is_w(c, "keepLines")) {
            // The last match wins: with pStyle, keepNext, jc the new element lands between
            // keepNext and jc.
            after = c;
        }
    }
    if (after != nullptr) {
        xmlAddNextSibling(after, element);
    } else if (ppr->children != nullptr) {
        xmlAddPrevSibling(ppr->children, element);
    } else {
        xmlAddChild(ppr, element);
    }
    return true;
}

} // namespace quirebind
