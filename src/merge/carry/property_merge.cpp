#include "merge/carry/property_merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quirebind {

namespace {

using Slot = std::vector<const char*>;

struct SlotTable
{
    const char* element;
    std::vector<Slot> slots;
};

// The attributes that inherit one by one, by slot: the names of one slot say the same thing
// (a font by name or by the theme's name, a line height and its rule, left and start).
const std::vector<SlotTable>& slot_tables()
{
    static const std::vector<SlotTable> tables = {
        {"rFonts",
         {{"ascii", "asciiTheme"},
          {"hAnsi", "hAnsiTheme"},
          {"eastAsia", "eastAsiaTheme"},
          {"cs", "cstheme"},
          {"hint"}}},
        {"lang", {{"val"}, {"eastAsia"}, {"bidi"}}},
        {"spacing",
         {{"before"},
          {"beforeLines"},
          {"beforeAutospacing"},
          {"after"},
          {"afterLines"},
          {"afterAutospacing"},
          {"line", "lineRule"}}},
        {"ind",
         {{"left", "start"},
          {"right", "end"},
          {"firstLine", "hanging"},
          {"leftChars", "startChars"},
          {"rightChars", "endChars"},
          {"firstLineChars", "hangingChars"}}},
    };
    return tables;
}

const SlotTable* table_of(const xmlNode* element)
{
    for (const auto& t : slot_tables()) {
        if (std::strcmp(chars(element->name), t.element) == 0) {
            return &t;
        }
    }
    return nullptr;
}

// The slot of attribute `local` of an element of `table` (nullptr: a slot of its own).
const Slot* slot_of(const SlotTable* table, const char* local)
{
    if (table == nullptr) {
        return nullptr;
    }
    for (const auto& slot : table->slots) {
        for (const char* name : slot) {
            if (std::strcmp(name, local) == 0) {
                return &slot;
            }
        }
    }
    return nullptr;
}

void remove_attribute(xmlNode* element, const char* local)
{
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        if (std::strcmp(chars(a->name), local) == 0) {
            xmlRemoveProp(a);
            return;
        }
    }
}

void copy_attribute(xmlNode* element, const xmlAttr* a)
{
    XmlCharPtr value(xmlNodeListGetString(a->doc, a->children, 1));
    const xmlChar* text = value ? value.get() : xchars("");
    if (a->ns == nullptr) {
        xmlSetProp(element, a->name, text);
        return;
    }
    xmlNs* ns = xmlSearchNsByHref(element->doc, element, a->ns->href);
    if (ns == nullptr) {
        ns = xmlNewNs(element, a->ns->href, a->ns->prefix);
    }
    if (xmlSetNsProp(element, ns, a->name, text) == nullptr) {
        throw std::bad_alloc();
    }
}

long tab_position(const xmlNode* tab)
{
    return std::strtol(attribute_text(tab, ns::w, "pos").c_str(), nullptr, 10);
}

} // namespace

bool merges_by_attribute(const std::string& group, const std::string& local)
{
    if (group == "rPr") {
        return local == "rFonts" || local == "lang";
    }
    return group == "pPr" && (local == "spacing" || local == "ind");
}

void merge_attributes(xmlNode* merged, const xmlNode* over)
{
    const SlotTable* table = table_of(over);
    for (const xmlAttr* a = over->properties; a != nullptr; a = a->next) {
        if (const Slot* slot = slot_of(table, chars(a->name))) {
            for (const char* name : *slot) {
                remove_attribute(merged, name);
            }
        } else {
            remove_attribute(merged, chars(a->name));
        }
    }
    for (const xmlAttr* a = over->properties; a != nullptr; a = a->next) {
        copy_attribute(merged, a);
    }
}

void merge_tabs(xmlNode* merged, const xmlNode* over)
{
    for (xmlNode* tab = first_element(const_cast<xmlNode*>(over)); tab != nullptr;
         tab = next_element(tab)) {
        if (!is_element(tab, ns::w, "tab")) {
            continue;
        }
        const long pos = tab_position(tab);
        bool replaced = false;
        for (xmlNode* old = first_element(merged); old != nullptr;) {
            xmlNode* next = next_element(old);
            if (is_element(old, ns::w, "tab") && tab_position(old) == pos) {
                xmlUnlinkNode(old);
                xmlFreeNode(old);
                replaced = true;
            }
            old = next;
        }
        // A stop cleared here that nothing inherited stays cleared: it may clear one of the
        // defaults the style is written over.
        if (attribute_text(tab, ns::w, "val") != "clear" || !replaced) {
            xmlNode* copy = xmlDocCopyNode(tab, merged->doc, 1);
            if (copy == nullptr) {
                throw std::bad_alloc();
            }
            xmlAddChild(merged, copy);
        }
    }
    // In the order of their positions, as Word writes them.
    std::vector<xmlNode*> tabs;
    for (xmlNode* t = first_element(merged); t != nullptr; t = next_element(t)) {
        tabs.push_back(t);
    }
    std::stable_sort(tabs.begin(), tabs.end(), [](const xmlNode* x, const xmlNode* y) {
        return tab_position(x) < tab_position(y);
    });
    for (xmlNode* t : tabs) {
        xmlUnlinkNode(t);
        xmlAddChild(merged, t);
    }
}

std::vector<std::string> slots_set(const xmlNode* property)
{
    const SlotTable* table = table_of(property);
    std::vector<std::string> out;
    for (const xmlAttr* a = property->properties; a != nullptr; a = a->next) {
        const Slot* slot = slot_of(table, chars(a->name));
        const std::string name = slot != nullptr ? (*slot)[0] : chars(a->name);
        if (std::find(out.begin(), out.end(), name) == out.end()) {
            out.push_back(name);
        }
    }
    return out;
}

bool sets_slot(const xmlNode* property, const std::string& slot)
{
    const auto set = slots_set(property);
    return std::find(set.begin(), set.end(), slot) != set.end();
}

void clear_slot(xmlNode* property, const std::string& slot)
{
    const SlotTable* table = table_of(property);
    const Slot* names = slot_of(table, slot.c_str());
    if (names == nullptr) {
        remove_attribute(property, slot.c_str());
        return;
    }
    for (const char* name : *names) {
        remove_attribute(property, name);
    }
}

std::vector<std::pair<const char*, const char*>>
built_in(const std::string& group, const std::string& local, const std::string& slot)
{
    using Values = std::vector<std::pair<const char*, const char*>>;
    const Values off = {{"val", "0"}};
    const Values on = {{"val", "1"}};
    const Values clear_shading = {{"val", "clear"}, {"color", "auto"}, {"fill", "auto"}};
    const auto one_of = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return local == n; });
    };
    if (group == "pPr") {
        if (one_of({"keepNext", "keepLines", "pageBreakBefore", "widowControl",
                    "suppressLineNumbers", "suppressAutoHyphens", "contextualSpacing",
                    "mirrorIndents", "suppressOverlap", "bidi", "topLinePunct"})) {
            return off;
        }
        // On where nothing says otherwise.
        if (one_of({"kinsoku", "wordWrap", "overflowPunct", "autoSpaceDE", "autoSpaceDN",
                    "adjustRightInd", "snapToGrid"})) {
            return on;
        }
        if (local == "jc") {
            return {{"val", "left"}};
        }
        if (local == "textAlignment") {
            return {{"val", "auto"}};
        }
        if (local == "outlineLvl") {
            return {{"val", "9"}};
        }
        if (local == "textDirection") {
            return {{"val", "lrTb"}};
        }
        if (local == "shd") {
            return clear_shading;
        }
        if (local == "spacing") {
            if (slot == "line") {
                return {{"line", "240"}, {"lineRule", "auto"}};
            }
            if (slot == "before" || slot == "after" || slot == "beforeLines" ||
                slot == "afterLines" || slot == "beforeAutospacing" || slot == "afterAutospacing") {
                static const char* const names[] = {
                    "before",          "after", "beforeLines", "afterLines", "beforeAutospacing",
                    "afterAutospacing"};
                for (const char* n : names) {
                    if (slot == n) {
                        return {{n, "0"}};
                    }
                }
            }
            return {};
        }
        if (local == "ind") {
            static const char* const names[] = {"left",      "right",      "firstLine",
                                                "leftChars", "rightChars", "firstLineChars"};
            for (const char* n : names) {
                if (slot == n) {
                    return {{n, "0"}};
                }
            }
        }
        return {};
    }
    if (group == "rPr") {
        if (one_of({"b", "bCs", "i", "iCs", "caps", "smallCaps", "strike", "dstrike", "outline",
                    "shadow", "emboss", "imprint", "noProof", "vanish", "webHidden", "rtl", "cs",
                    "specVanish", "oMath"})) {
            return off;
        }
        if (local == "snapToGrid") {
            return on;
        }
        if (local == "color") {
            return {{"val", "auto"}};
        }
        if (local == "spacing" || local == "kern" || local == "position") {
            return {{"val", "0"}};
        }
        if (local == "w") {
            return {{"val", "100"}};
        }
        if (local == "sz" || local == "szCs") {
            return {{"val", "20"}}; // 10 points
        }
        if (local == "highlight" || local == "u" || local == "effect" || local == "em") {
            return {{"val", "none"}};
        }
        if (local == "vertAlign") {
            return {{"val", "baseline"}};
        }
        if (local == "shd") {
            return clear_shading;
        }
        if (local == "rFonts" &&
            (slot == "ascii" || slot == "hAnsi" || slot == "eastAsia" || slot == "cs")) {
            // What Word and LibreOffice set text in when nothing names a font.
            static const char* const names[] = {"ascii", "hAnsi", "eastAsia", "cs"};
            for (const char* n : names) {
                if (slot == n) {
                    return {{n, "Times New Roman"}};
                }
            }
        }
    }
    return {};
}

} // namespace quirebind
