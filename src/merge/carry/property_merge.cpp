/*
 * Works out what a paragraph or run property becomes when one layer of formatting is laid over
 * another, and what value it has when no layer sets it. One static table groups attribute names
 * that inherit together into slots; merging, listing and clearing all go through it, so they agree
 * on what belongs together. The first name in a slot is the slot's name: slots_set hands it out,
 * and sets_slot, clear_slot and built_in take it back. Default values sit in a second static
 * table, searched through an index by group and property. The merge functions change their first
 * argument in place and only read the second.
 */
#include "merge/carry/property_merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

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
    // The order of names inside a slot matters: the first is the key that slots_set returns and
    // that the slot rows of built_in_table are written with. Putting "start" before "left", for
    // instance, would stop the indent default from being found.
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

// Matches on the local name alone, so a run's w:spacing finds the paragraph table too. That does
// no harm: its "val" is in none of those slots and is handled as a slot of its own.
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

// Compares local names and ignores the namespace. It returns right after the removal because
// xmlRemoveProp frees the attribute, and the loop would otherwise read its next pointer from freed
// memory.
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
    // libxml2 returns a newly allocated string here, or null for an attribute with no text, which
    // is why an empty value is written as "" below.
    XmlCharPtr value(xmlNodeListGetString(a->doc, a->children, 1));
    const xmlChar* text = value ? value.get() : xchars("");
    if (a->ns == nullptr) {
        xmlSetProp(element, a->name, text);
        return;
    }
    // The attribute may come from another document, so its namespace pointer can't be reused. The
    // namespace is looked up by its URI among those in scope at the element, whatever prefix it
    // has there, and declared on the element if none is found.
    xmlNs* ns = xmlSearchNsByHref(element->doc, element, a->ns->href);
    if (ns == nullptr) {
        ns = xmlNewNs(element, a->ns->href, a->ns->prefix);
    }
    if (xmlSetNsProp(element, ns, a->name, text) == nullptr) {
        throw std::bad_alloc();
    }
}

// Read as a number so that 720 sorts before 1440, which a comparison of the text would reverse.
// Text without leading digits counts as 0.
long tab_position(const xmlNode* tab)
{
    return std::strtol(attribute_text(tab, ns::w, "pos").c_str(), nullptr, 10);
}

} // namespace

// The group counts as well as the name: w:spacing in a pPr has several slots, while in an rPr it
// is a single value and is replaced whole.
bool merges_by_attribute(const std::string& group, const std::string& local)
{
    if (group == "rPr") {
        return local == "rFonts" || local == "lang";
    }
    return group == "pPr" && (local == "spacing" || local == "ind");
}

// With ascii and hAnsi inherited and only asciiTheme in `over`, ascii goes, asciiTheme comes in
// and hAnsi stays. The two must be different nodes, since the first pass removes from `merged`
// while walking `over`.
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
    // Copying waits until every slot is emptied. In a single pass over line and lineRule, clearing
    // the slot for lineRule would remove the line value just copied.
    for (const xmlAttr* a = over->properties; a != nullptr; a = a->next) {
        copy_attribute(merged, a);
    }
}

// Stops 720 and 1440 under a "clear" at 720 and a left stop at 2000 give 1440 and 2000. If `over`
// has two ordinary stops at one position, the later one wins, because the first is already in
// `merged` when the second is laid.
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
            // Taken before the node may be freed below.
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
            // A deep copy made for the document of `merged`, so `over` keeps its own node.
            xmlNode* copy = xmlDocCopyNode(tab, merged->doc, 1);
            if (copy == nullptr) {
                throw std::bad_alloc();
            }
            xmlAddChild(merged, copy);
        }
    }
    // In the order of their positions, as Word writes them.
    std::vector<xmlNode*> tabs;
    // The elements are gathered first because moving them while following the sibling links would
    // upset the walk.
    for (xmlNode* t = first_element(merged); t != nullptr; t = next_element(t)) {
        tabs.push_back(t);
    }
    std::stable_sort(tabs.begin(), tabs.end(), [](const xmlNode* x, const xmlNode* y) {
        return tab_position(x) < tab_position(y);
    });
    // Each node is moved to the end in turn, so after the last one they stand in sorted order.
    for (xmlNode* t : tabs) {
        xmlUnlinkNode(t);
        xmlAddChild(merged, t);
    }
}

// Attributes of one slot give one entry: ascii, asciiTheme and hint yield "ascii" and "hint", and
// hanging alone yields "firstLine". An attribute outside the table is listed under its own name.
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

// Expects the slot's first name: asking for "hanging" gives false even when that attribute is
// present, while "firstLine" gives true.
bool sets_slot(const xmlNode* property, const std::string& slot)
{
    const auto set = slots_set(property);
    return std::find(set.begin(), set.end(), slot) != set.end();
}

// Removes every name of the slot, so clearing "left" also takes away "start". A name outside the
// table removes just that attribute.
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

namespace {

using Values = std::vector<std::pair<const char*, const char*>>;

// A property's value where nothing sets it: for slot `slot` of it (nullptr: for any slot, and
// for the whole element).
struct BuiltIn
{
    // The group keeps apart properties that share a name, such as spacing and shd, which occur in
    // both pPr and rPr.
    const char* group;
    const char* local;
    const char* slot;
    Values values;
};

// A property has either one row with a null slot or one row per slot, never both, so at most one
// row answers a request. A property or slot without a row, such as lang or the hint of rFonts, is
// how built_in comes to return nothing.
const std::vector<BuiltIn>& built_in_table()
{
    const Values off = {{"val", "0"}};
    const Values on = {{"val", "1"}};
    const Values clear_shading = {{"val", "clear"}, {"color", "auto"}, {"fill", "auto"}};
    static const std::vector<BuiltIn> table = {
        {"pPr", "keepNext", nullptr, off},
        {"pPr", "keepLines", nullptr, off},
        {"pPr", "pageBreakBefore", nullptr, off},
        {"pPr", "widowControl", nullptr, off},
        {"pPr", "suppressLineNumbers", nullptr, off},
        {"pPr", "suppressAutoHyphens", nullptr, off},
        {"pPr", "contextualSpacing", nullptr, off},
        {"pPr", "mirrorIndents", nullptr, off},
        {"pPr", "suppressOverlap", nullptr, off},
        {"pPr", "bidi", nullptr, off},
        {"pPr", "topLinePunct", nullptr, off},
        // On where nothing says otherwise.
        {"pPr", "kinsoku", nullptr, on},
        {"pPr", "wordWrap", nullptr, on},
        {"pPr", "overflowPunct", nullptr, on},
        {"pPr", "autoSpaceDE", nullptr, on},
        {"pPr", "autoSpaceDN", nullptr, on},
        {"pPr", "adjustRightInd", nullptr, on},
        {"pPr", "snapToGrid", nullptr, on},
        {"pPr", "jc", nullptr, {{"val", "left"}}},
        {"pPr", "textAlignment", nullptr, {{"val", "auto"}}},
        {"pPr", "outlineLvl", nullptr, {{"val", "9"}}},
        {"pPr", "textDirection", nullptr, {{"val", "lrTb"}}},
        {"pPr", "shd", nullptr, clear_shading},
        // Spacing and indents by slot; the whole element has no one value.
        {"pPr", "spacing", "line", {{"line", "240"}, {"lineRule", "auto"}}},
        {"pPr", "spacing", "before", {{"before", "0"}}},
        {"pPr", "spacing", "after", {{"after", "0"}}},
        {"pPr", "spacing", "beforeLines", {{"beforeLines", "0"}}},
        {"pPr", "spacing", "afterLines", {{"afterLines", "0"}}},
        {"pPr", "spacing", "beforeAutospacing", {{"beforeAutospacing", "0"}}},
        {"pPr", "spacing", "afterAutospacing", {{"afterAutospacing", "0"}}},
        {"pPr", "ind", "left", {{"left", "0"}}},
        {"pPr", "ind", "right", {{"right", "0"}}},
        {"pPr", "ind", "firstLine", {{"firstLine", "0"}}},
        {"pPr", "ind", "leftChars", {{"leftChars", "0"}}},
        {"pPr", "ind", "rightChars", {{"rightChars", "0"}}},
        {"pPr", "ind", "firstLineChars", {{"firstLineChars", "0"}}},

        {"rPr", "b", nullptr, off},
        {"rPr", "bCs", nullptr, off},
        {"rPr", "i", nullptr, off},
        {"rPr", "iCs", nullptr, off},
        {"rPr", "caps", nullptr, off},
        {"rPr", "smallCaps", nullptr, off},
        {"rPr", "strike", nullptr, off},
        {"rPr", "dstrike", nullptr, off},
        {"rPr", "outline", nullptr, off},
        {"rPr", "shadow", nullptr, off},
        {"rPr", "emboss", nullptr, off},
        {"rPr", "imprint", nullptr, off},
        {"rPr", "noProof", nullptr, off},
        {"rPr", "vanish", nullptr, off},
        {"rPr", "webHidden", nullptr, off},
        {"rPr", "rtl", nullptr, off},
        {"rPr", "cs", nullptr, off},
        {"rPr", "specVanish", nullptr, off},
        {"rPr", "oMath", nullptr, off},
        {"rPr", "snapToGrid", nullptr, on},
        {"rPr", "color", nullptr, {{"val", "auto"}}},
        {"rPr", "spacing", nullptr, {{"val", "0"}}},
        {"rPr", "kern", nullptr, {{"val", "0"}}},
        {"rPr", "position", nullptr, {{"val", "0"}}},
        {"rPr", "w", nullptr, {{"val", "100"}}},
        {"rPr", "sz", nullptr, {{"val", "20"}}}, // 10 points
        {"rPr", "szCs", nullptr, {{"val", "20"}}},
        {"rPr", "highlight", nullptr, {{"val", "none"}}},
        {"rPr", "u", nullptr, {{"val", "none"}}},
        {"rPr", "effect", nullptr, {{"val", "none"}}},
        {"rPr", "em", nullptr, {{"val", "none"}}},
        {"rPr", "vertAlign", nullptr, {{"val", "baseline"}}},
        {"rPr", "shd", nullptr, clear_shading},
        // What Word and LibreOffice set text in when nothing names a font.
        {"rPr", "rFonts", "ascii", {{"ascii", "Times New Roman"}}},
        {"rPr", "rFonts", "hAnsi", {{"hAnsi", "Times New Roman"}}},
        {"rPr", "rFonts", "eastAsia", {{"eastAsia", "Times New Roman"}}},
        {"rPr", "rFonts", "cs", {{"cs", "Times New Roman"}}},
    };
    return table;
}

// The table's rows by "group local" (a property's rows are few: one, or one per slot).
const std::unordered_multimap<std::string, const BuiltIn*>& built_in_index()
{
    // The index points into the static table, which must therefore stay unchanged once built. The
    // space in the key can't occur in an element name, so "pPr spacing" is unambiguous; it leads
    // to seven rows, one per slot.
    static const std::unordered_multimap<std::string, const BuiltIn*> index = [] {
        std::unordered_multimap<std::string, const BuiltIn*> rows;
        for (const BuiltIn& row : built_in_table()) {
            rows.emplace(std::string(row.group) + " " + row.local, &row);
        }
        return rows;
    }();
    return index;
}

} // namespace

std::vector<std::pair<const char*, const char*>>
built_in(const std::string& group, const std::string& local, const std::string& slot)
{
    const auto rows = built_in_index().equal_range(group + " " + local);
    for (auto it = rows.first; it != rows.second; ++it) {
        const BuiltIn& row = *it->second;
        if (row.slot == nullptr || slot == row.slot) {
            return row.values;
        }
    }
    return {};
}

} // namespace quirebind
