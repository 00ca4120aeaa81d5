#pragma once

// Small operations on WordprocessingML markup shared by the carrier's rooms.

#include "merge/package/package.h"
#include "merge/xml/wordml.h"
#include "merge/xml/xml.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace quirebind {

// Relationship types of parts a package holds once, for the whole document: content pointing
// at the later document's own one is pointed at the output's.
inline bool is_document_level(const std::string& type)
{
    static const char* const types[] = {"styles", "numbering", "settings", "fontTable",
                                        "webSettings", "theme", "footnotes", "endnotes",
                                        "comments", "glossaryDocument", "stylesWithEffects"};
    for (const char* t : types) {
        if (type == std::string(reltype::base) + t) {
            return true;
        }
    }
    return type == reltype::comments_extended || type == reltype::comments_ids ||
           type == reltype::comments_extensible || type == reltype::people;
}

inline bool is_story_type(const std::string& type)
{
    return type == reltype::header || type == reltype::footer;
}

inline void set_attribute(xmlNode* element, const xmlAttr* attr, const std::string& value)
{
    xmlSetNsProp(element, attr->ns, attr->name, xchars(value.c_str()));
}

inline void set_w_attribute(xmlNode* element, const char* local, const std::string& value)
{
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        if (std::strcmp(chars(a->name), local) == 0 && a->ns != nullptr &&
            std::strcmp(chars(a->ns->href), ns::w) == 0) {
            set_attribute(element, a, value);
            return;
        }
    }
    xmlNs* w = xmlSearchNsByHref(element->doc, element, xchars(ns::w));
    xmlSetNsProp(element, w, xchars(local), xchars(value.c_str()));
}

inline std::string text_content(xmlNode* node)
{
    XmlCharPtr text(xmlNodeGetContent(node));
    return text ? chars(text.get()) : "";
}

inline bool is_media_type(const std::string& content_type)
{
    return content_type.size() < 3 || content_type.compare(content_type.size() - 3, 3, "xml") != 0;
}

inline bool parse_number(const std::string& text, long long& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

inline void set_val(xmlNode* element, const char* attr, const std::string& value)
{
    xmlNs* w = xmlSearchNsByHref(element->doc, element, xchars(ns::w));
    xmlSetNsProp(element, w, xchars(attr), xchars(value.c_str()));
}

// Points a reference element's w:val at `value`, its mapped id; an element whose target did
// not come along (an empty `value`) is removed instead.
inline void set_val_or_remove(xmlNode* element, const std::string& value)
{
    if (value.empty()) {
        xmlUnlinkNode(element);
        xmlFreeNode(element);
    } else {
        set_val(element, "val", value);
    }
}

inline void remove_w_attribute(xmlNode* element, const char* local)
{
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        if (std::strcmp(chars(a->name), local) == 0 && a->ns != nullptr &&
            std::strcmp(chars(a->ns->href), ns::w) == 0) {
            xmlRemoveProp(a);
            return;
        }
    }
}

} // namespace quirebind
