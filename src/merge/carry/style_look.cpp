/*
 * Works out a style's effective formatting as a map from keys to property nodes, and compares,
 * completes and orders such maps. style_look lays the document defaults and then the basedOn
 * chain, farthest style first, through overlay, so that a nearer value replaces or merges with the
 * one below it. Nodes are borrowed from the style sheet, which must stay alive as long as the look
 * is used. What has to be altered goes through StyleLook::own, which first puts a copy in the
 * look's scratch tree.
 */
#include "merge/carry/style_look.h"

#include "merge/carry/property_merge.h"
#include "merge/output/output_document.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

namespace quirebind {

namespace {

// The schema's order of paragraph, run and table properties (local names).
const char* const ppr_order[] = {"pStyle",
                                 "keepNext",
                                 "keepLines",
                                 "pageBreakBefore",
                                 "framePr",
                                 "widowControl",
                                 "numPr",
                                 "suppressLineNumbers",
                                 "pBdr",
                                 "shd",
                                 "tabs",
                                 "suppressAutoHyphens",
                                 "kinsoku",
                                 "wordWrap",
                                 "overflowPunct",
                                 "topLinePunct",
                                 "autoSpaceDE",
                                 "autoSpaceDN",
                                 "bidi",
                                 "adjustRightInd",
                                 "snapToGrid",
                                 "spacing",
                                 "ind",
                                 "contextualSpacing",
                                 "mirrorIndents",
                                 "suppressOverlap",
                                 "jc",
                                 "textDirection",
                                 "textAlignment",
                                 "textboxTightWrap",
                                 "outlineLvl",
                                 "divId",
                                 "cnfStyle",
                                 "rPr",
                                 "sectPr",
                                 "pPrChange"};
// Each group needs its own table because a name can stand at different places: shd has index 9
// among paragraph properties and 29 here, spacing 21 and 19.
const char* const rpr_order[] = {"rStyle",
                                 "rFonts",
                                 "b",
                                 "bCs",
                                 "i",
                                 "iCs",
                                 "caps",
                                 "smallCaps",
                                 "strike",
                                 "dstrike",
                                 "outline",
                                 "shadow",
                                 "emboss",
                                 "imprint",
                                 "noProof",
                                 "snapToGrid",
                                 "vanish",
                                 "webHidden",
                                 "color",
                                 "spacing",
                                 "w",
                                 "kern",
                                 "position",
                                 "sz",
                                 "szCs",
                                 "highlight",
                                 "u",
                                 "effect",
                                 "bdr",
                                 "shd",
                                 "fitText",
                                 "vertAlign",
                                 "rtl",
                                 "cs",
                                 "em",
                                 "lang",
                                 "eastAsianLayout",
                                 "specVanish",
                                 "oMath",
                                 "rPrChange"};
const char* const tblpr_order[] = {"tblStyle",
                                   "tblpPr",
                                   "tblOverlap",
                                   "bidiVisual",
                                   "tblStyleRowBandSize",
                                   "tblStyleColBandSize",
                                   "tblW",
                                   "jc",
                                   "tblCellSpacing",
                                   "tblInd",
                                   "tblBorders",
                                   "shd",
                                   "tblLayout",
                                   "tblCellMar",
                                   "tblLook",
                                   "tblCaption",
                                   "tblDescription",
                                   "tblPrChange"};

// What a look leaves out: changes tracked on the style, style references, and the paragraph
// mark's and section's properties a style's paragraph properties cannot hold.
bool ignored(const xmlNode* property)
{
    return is_w(property, "pPrChange") || is_w(property, "rPrChange") ||
           is_w(property, "tblPrChange") || is_w(property, "pStyle") || is_w(property, "rStyle") ||
           is_w(property, "tblStyle") || is_w(property, "rPr") || is_w(property, "sectPr");
}

// A jc in a pPr gives "pPr/jc"; a property of another namespace carries its URI in braces, as in
// "rPr/{uri}name". Without the URI, properties that share a local name would overwrite each other,
// and pin_built_in could not tell the foreign ones by their brace.
std::string key_of(const char* group, const xmlNode* property)
{
    std::string key = group;
    key += '/';
    const char* uri = namespace_of(property);
    if (std::strcmp(uri, ns::w) != 0) {
        key += '{';
        key += uri;
        key += '}';
    }
    key += chars(property->name);
    return key;
}

// Lays one property group over what the look holds so far, so callers must go from the farthest
// source to the nearest. A null group changes nothing.
void overlay(StyleLook& look, const char* group, xmlNode* properties)
{
    if (properties == nullptr) {
        return;
    }
    for (xmlNode* c = first_element(properties); c != nullptr; c = next_element(c)) {
        if (ignored(c)) {
            continue;
        }
        const std::string key = key_of(group, c);
        const auto inherited = look.properties.find(key);
        const bool w = std::strcmp(namespace_of(c), ns::w) == 0;
        // The first source to set a property just stores its node; a copy is made when a nearer
        // one has to be merged into it. The namespace test keeps a foreign element that shares a
        // local name out of the merge rules.
        if (inherited != look.properties.end() && w && merges_by_attribute(group, chars(c->name))) {
            merge_attributes(look.own(key, chars(c->name)), c);
        } else if (inherited != look.properties.end() && w && std::strcmp(group, "pPr") == 0 &&
                   is_w(c, "tabs")) {
            merge_tabs(look.own(key, "tabs"), c);
        } else {
            // Either nothing was inherited, or the nearer value replaces the inherited one whole.
            look.properties[key] = c;
        }
    }
}

// The element's markup with attributes sorted, so that equal formatting compares equal.
void canonical(const xmlNode* node, std::string& out)
{
    // A w:sz with w:val 24 becomes "<URI sz URI val=24></>", where URI is the namespace's.
    // Prefixes are left out, so style sheets that bind different prefixes to one namespace still
    // compare equal.
    out += '<';
    out += namespace_of(node);
    out += ' ';
    out += chars(node->name);
    std::vector<std::string> attributes;
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        std::string text = a->ns != nullptr && a->ns->href != nullptr ? chars(a->ns->href) : "";
        text += ' ';
        text += chars(a->name);
        text += '=';
        XmlCharPtr value(xmlNodeListGetString(a->doc, a->children, 1));
        text += value ? chars(value.get()) : "";
        attributes.push_back(std::move(text));
    }
    // Attribute order has no meaning in XML, so both sides are brought to the same one.
    std::sort(attributes.begin(), attributes.end());
    for (const auto& a : attributes) {
        out += ' ';
        out += a;
    }
    out += '>';
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        // Child elements and text keep their document order, which does count; comments and other
        // kinds of node are passed over.
        if (c->type == XML_ELEMENT_NODE) {
            canonical(c, out);
        } else if (c->type == XML_TEXT_NODE && c->content != nullptr) {
            out += chars(c->content);
        }
    }
    out += "</>";
}

std::string canonical(const xmlNode* node)
{
    std::string out;
    canonical(node, out);
    return out;
}

template <std::size_t N>
std::size_t rank_in(const char* const (&order)[N], const std::string& local)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (local == order[i]) {
            return i;
        }
    }
    return N; // other namespaces' properties come after the schema's
}

} // namespace

// Returns the node at `key` if it is already in the scratch tree; otherwise copies or creates one
// there and points the key at it. Repeated calls for a key thus give the same node, and changes
// add up. Copies of a look share the scratch tree, so a node changed through one is changed for
// the other.
xmlNode* StyleLook::own(const std::string& key, const char* local)
{
    if (!scratch) {
        xmlDoc* doc = xmlNewDoc(xchars("1.0"));
        if (doc == nullptr) {
            throw std::bad_alloc();
        }
        scratch.reset(doc, xmlFreeDoc);
        xmlNode* root = xmlNewDocNode(doc, nullptr, xchars("look"), nullptr);
        if (root == nullptr) {
            throw std::bad_alloc();
        }
        xmlDocSetRootElement(doc, root);
        // New elements take this declaration through the root's nsDef, and later searches for the
        // namespace from nodes of this tree can end here.
        xmlNewNs(root, xchars(ns::w), xchars("w"));
    }
    xmlNode* root = xmlDocGetRootElement(scratch.get());
    const auto found = properties.find(key);
    xmlNode* node = found != properties.end() ? found->second : nullptr;
    // The owning document tells a scratch node from one borrowed from the style sheet.
    if (node != nullptr && node->doc == scratch.get()) {
        return node;
    }
    // The copy is deep, with attributes and children, so changing it leaves the style sheet as it
    // was.
    xmlNode* made = node != nullptr
                        ? xmlDocCopyNode(node, scratch.get(), 1)
                        : xmlNewDocNode(scratch.get(), root->nsDef, xchars(local), nullptr);
    if (made == nullptr) {
        throw std::bad_alloc();
    }
    xmlAddChild(root, made);
    properties[key] = made;
    return made;
}

// Collects the chain first and applies it in reverse afterwards. With an empty chain the result is
// the defaults alone, or an empty look when they are not asked for.
StyleLook style_look(const std::unordered_map<std::string, xmlNode*>& by_id, xmlNode* root,
                     const std::string& id, bool with_defaults)
{
    std::vector<xmlNode*> chain;
    // Returning true stops the search. If A is based on B and B on A, the chain takes A, then B,
    // and ends when A comes up again.
    find_in_style_chain(by_id, id, [&chain](xmlNode* style) {
        if (std::find(chain.begin(), chain.end(), style) != chain.end()) {
            return true; // a loop: the chain ends where it comes round
        }
        chain.push_back(style);
        return false;
    });
    StyleLook look;
    if (with_defaults && root != nullptr) {
        if (xmlNode* defaults = first_child_element(root, ns::w, "docDefaults")) {
            xmlNode* r = first_child_element(defaults, ns::w, "rPrDefault");
            xmlNode* p = first_child_element(defaults, ns::w, "pPrDefault");
            // The defaults are the bottom layer, so they go in before any style. The group sits
            // one level down, a pPr inside pPrDefault, and either level may be absent.
            overlay(look, "pPr", p != nullptr ? first_child_element(p, ns::w, "pPr") : nullptr);
            overlay(look, "rPr", r != nullptr ? first_child_element(r, ns::w, "rPr") : nullptr);
        }
    }
    // The style itself comes last, so its values win: with jc left in the base and center in the
    // style, center remains.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const char* group : {"pPr", "rPr", "tblPr"}) {
            overlay(look, group, first_child_element(*it, ns::w, group));
        }
        // Row, cell and conditional formats: the nearest style's, whole.
        for (const char* group : {"trPr", "tcPr"}) {
            if (xmlNode* whole = first_child_element(*it, ns::w, group)) {
                // The empty group before the slash keeps these keys apart from the properties laid
                // one by one; pin_built_in and look_groups rely on that.
                look.properties[std::string("/") + group] = whole;
            }
        }
        bool conditional = false;
        for (xmlNode* c = first_element(*it); c != nullptr; c = next_element(c)) {
            if (is_w(c, "tblStylePr")) {
                // Clears once per style, before its first conditional format is stored; clearing
                // again at the second would drop the first. A base with firstRow and lastRow under
                // a style with firstRow leaves just the style's firstRow.
                if (!conditional) {
                    // A style with conditional formats of its own replaces the inherited set.
                    auto& all = look.properties;
                    for (auto k = all.begin(); k != all.end();) {
                        // rfind at position 0 tests for the prefix, and erase returns the next
                        // iterator, since an erased one cannot be advanced.
                        k = k->first.rfind("/tblStylePr ", 0) == 0 ? all.erase(k) : std::next(k);
                    }
                    conditional = true;
                }
                look.properties["/tblStylePr " + attribute_text(c, ns::w, "type")] = c;
            }
        }
    }
    return look;
}

// Compares what is set, not what results: a property written out with its built-in value and the
// same property left unset count as different.
bool same_look(const StyleLook& look_a, const StyleLook& look_b)
{
    const auto& a = look_a.properties;
    const auto& b = look_b.properties;
    if (a.size() != b.size()) {
        return false;
    }
    // The maps are ordered by key, so equal sets of keys pair up step by step, and the equal sizes
    // checked above keep `j` in range.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || canonical(i->second) != canonical(j->second)) {
            return false;
        }
    }
    return true;
}

StyleLook defaults_look(xmlNode* root) { return style_look({}, root, std::string(), true); }

// Takes one of three ways for each property: slot by slot where attributes inherit singly, stop by
// stop for tabs, and whole otherwise. What the look already sets is kept.
void pin_built_in(StyleLook& look, const StyleLook& against)
{
    for (const auto& [key, property] : against.properties) {
        // The first slash ends the group, as a namespace URI may hold more of them. A key such as
        // "/trPr" gives an empty group and is skipped below.
        const auto slash = key.find('/');
        const std::string group = key.substr(0, slash);
        const std::string local = key.substr(slash + 1);
        if ((group != "pPr" && group != "rPr") || local.find('{') != std::string::npos) {
            continue; // table formats, and properties of other namespaces
        }
        // std::map keeps iterators valid through inserts, so this one survives the calls to own.
        // Where the key was there before, it then leads to the scratch copy.
        const auto mine = look.properties.find(key);
        if (merges_by_attribute(group, local)) {
            for (const std::string& slot : slots_set(property)) {
                // If the defaults set two slots of spacing and the look sets one of them, only the
                // other is written.
                if (mine != look.properties.end() && sets_slot(mine->second, slot)) {
                    continue;
                }
                const auto values = built_in(group, local, slot);
                // Tested before own is called, so that no empty element is left in the look.
                if (values.empty()) {
                    continue;
                }
                xmlNode* node = look.own(key, local.c_str());
                for (const auto& [name, value] : values) {
                    // The element may already carry attributes, so the value is set, which
                    // replaces one of the same name; xmlNewNsProp would add a second.
                    xmlSetNsProp(node, xmlSearchNsByHref(node->doc, node, xchars(ns::w)),
                                 xchars(name), xchars(value));
                }
            }
            continue;
        }
        if (local == "tabs") {
            // Stops the defaults set that the look does not have are cleared.
            std::vector<std::string> positions;
            // With default stops at 720 and 1440 and a look that has 1440, the look gains a clear
            // entry at 720. Default entries that are themselves clear set no stop and are left
            // out.
            for (xmlNode* t = first_element(property); t != nullptr; t = next_element(t)) {
                if (is_w(t, "tab") && attribute_text(t, ns::w, "val") != "clear") {
                    positions.push_back(attribute_text(t, ns::w, "pos"));
                }
            }
            xmlNode* tabs = nullptr;
            for (const std::string& pos : positions) {
                bool there = false;
                if (mine != look.properties.end()) {
                    for (xmlNode* t = first_element(mine->second); t != nullptr && !there;
                         t = next_element(t)) {
                        // Positions are compared as text. A clear entry in the look at this
                        // position counts too, since it already removes the stop.
                        there = attribute_text(t, ns::w, "pos") == pos;
                    }
                }
                if (there) {
                    continue;
                }
                // Made at the first missing stop, so a look that has each of them is left as it
                // was.
                if (tabs == nullptr) {
                    tabs = look.own(key, "tabs");
                }
                xmlNs* w = xmlSearchNsByHref(tabs->doc, tabs, xchars(ns::w));
                xmlNode* clear = xmlNewChild(tabs, w, xchars("tab"), nullptr);
                xmlNewNsProp(clear, w, xchars("val"), xchars("clear"));
                xmlNewNsProp(clear, w, xchars("pos"), xchars(pos.c_str()));
            }
            continue;
        }
        // A property that does not merge belongs to the look as a whole, whatever attributes it
        // carries.
        if (mine != look.properties.end()) {
            continue;
        }
        const auto values = built_in(group, local, "");
        if (values.empty()) {
            continue;
        }
        xmlNode* node = look.own(key, local.c_str());
        for (const auto& [name, value] : values) {
            xmlNewNsProp(node, xmlSearchNsByHref(node->doc, node, xchars(ns::w)), xchars(name),
                         xchars(value));
        }
    }
}

// The look's map is sorted by key, not in the schema's order, so properties are ranked anew: ind,
// jc and spacing of a pPr have ranks 22, 26 and 21 and come out as spacing, ind, jc. The nodes are
// still borrowed, so the style sheet and the look must outlive the result.
std::vector<std::pair<std::string, std::vector<xmlNode*>>> look_groups(const StyleLook& look)
{
    std::vector<std::pair<std::string, std::vector<xmlNode*>>> groups;
    for (const char* group : {"pPr", "rPr", "tblPr"}) {
        std::vector<std::pair<std::size_t, xmlNode*>> ranked;
        const std::string prefix = std::string(group) + "/";
        for (const auto& [key, node] : look.properties) {
            if (key.rfind(prefix, 0) != 0) {
                continue;
            }
            const std::string local = key.substr(prefix.size());
            const std::size_t rank = std::strcmp(group, "pPr") == 0   ? rank_in(ppr_order, local)
                                     : std::strcmp(group, "rPr") == 0 ? rank_in(rpr_order, local)
                                                                      : rank_in(tblpr_order, local);
            ranked.emplace_back(rank, node);
        }
        // Properties missing from the table share the last rank, and the stable sort leaves them
        // in key order.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<xmlNode*> nodes;
        for (const auto& r : ranked) {
            nodes.push_back(r.second);
        }
        // A group without properties is left out, so the caller gets no empty pPr, rPr or tblPr.
        if (!nodes.empty()) {
            groups.emplace_back(group, std::move(nodes));
        }
    }
    std::vector<xmlNode*> whole;
    // Taken by name, because key order would put tblStylePr and tcPr before trPr.
    for (const char* key : {"/trPr", "/tcPr"}) {
        if (const auto found = look.properties.find(key); found != look.properties.end()) {
            whole.push_back(found->second);
        }
    }
    for (const auto& [key, node] : look.properties) {
        if (key.rfind("/tblStylePr ", 0) == 0) {
            whole.push_back(node);
        }
    }
    if (!whole.empty()) {
        groups.emplace_back("", std::move(whole));
    }
    return groups;
}

} // namespace quirebind
