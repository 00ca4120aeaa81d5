#include "merge/carry/embedded_fonts.h"

#include "quoted.h"
#include "merge/output/document_settings.h"
#include "merge/xml/wordml.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace quirebind {

namespace {

bool is_embedding(const xmlNode* element)
{
    return element->type == XML_ELEMENT_NODE &&
           (is_w(element, "embedRegular") || is_w(element, "embedBold") ||
            is_w(element, "embedItalic") || is_w(element, "embedBoldItalic"));
}

std::vector<xmlNode*> embeddings(xmlNode* font)
{
    std::vector<xmlNode*> out;
    for (xmlNode* c = first_element(font); c != nullptr; c = next_element(c)) {
        if (is_embedding(c)) {
            out.push_back(c);
        }
    }
    return out;
}

// A deep copy of `node` as the last child of `parent` (another document), namespaces
// reconciled.
xmlNode* copy_under(xmlNode* node, xmlNode* parent)
{
    xmlNode* copy = xmlDocCopyNode(node, parent->doc, 1);
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    xmlAddChild(parent, copy);
    // (1: XML_DOM_RECONNS_REMOVEREDUND, which libxml2 does not export.)
    xmlDOMWrapReconcileNamespaces(nullptr, copy, 1);
    return copy;
}

} // namespace

void carry_embedded_fonts(OutputDocument& out, const Package& later)
{
    const std::string table = later.main_related_part(reltype::font_table);
    if (table.empty()) {
        return;
    }
    const Relationships& rels = later.relationships(table);
    bool embeds = false;
    for (const auto& rel : rels.all()) {
        embeds = embeds || (rel.type == reltype::font && !rel.external);
    }
    if (!embeds) {
        return; // the usual case, decided without reading the table
    }
    XmlDocPtr doc;
    try {
        doc = later.read_xml_part(table);
    } catch (const Error&) {
        return; // the plain merge never needed it: it is not a reason to fail
    }
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr || !is_w(root, "fonts")) {
        return;
    }
    OutputTree* output = nullptr;
    bool carried = false;
    for (xmlNode* font = first_element(root); font != nullptr; font = next_element(font)) {
        if (!is_w(font, "font") || embeddings(font).empty()) {
            continue;
        }
        if (output == nullptr) {
            output = out.shared(SharedPart::font_table, true);
            if (output == nullptr || output->root() == nullptr || !is_w(output->root(), "fonts")) {
                return; // not a font table this program can add to
            }
        }
        const std::string name = lower_ascii(attribute_text(font, ns::w, "name"));
        xmlNode* existing = nullptr;
        for (xmlNode* f = first_element(output->root()); f != nullptr; f = next_element(f)) {
            if (is_w(f, "font") && lower_ascii(attribute_text(f, ns::w, "name")) == name) {
                existing = f;
                break;
            }
        }
        if (existing != nullptr && !embeddings(existing).empty()) {
            continue;
        }
        // Each embedding's font part, under a name of its own, related from the output's table.
        std::vector<std::pair<xmlNode*, std::string>> taken; // embedding, output relationship id
        for (xmlNode* e : embeddings(font)) {
            const std::optional<Relationship> rel = rels.find(attribute_text(e, ns::r, "id"));
            if (!rel || rel->external || rel->type != reltype::font) {
                continue;
            }
            const std::string part = later.target_part(table, *rel);
            if (part.empty()) {
                continue; // the later document lacks the font itself
            }
            std::string type = later.content_type(part);
            if (type.empty()) {
                type = "application/vnd.openxmlformats-officedocument.obfuscatedFont";
            }
            const std::string copied = out.unused_part_name(part);
            out.writer().content_types().set(copied, type);
            out.writer().put_compressed(copied, later.read_compressed(part));
            taken.emplace_back(e, out.relate(output->part, reltype::font, copied));
        }
        if (taken.empty()) {
            continue;
        }
        xmlNode* entry = existing;
        if (entry == nullptr) {
            entry = copy_under(font, output->root());
            for (xmlNode* e : embeddings(entry)) {
                xmlUnlinkNode(e);
                xmlFreeNode(e);
            }
        }
        // The embeddings come last in a font's entry, in the order the later document had them.
        for (const auto& [e, id] : taken) {
            xmlNode* copy = copy_under(e, entry);
            xmlNs* r = xmlSearchNsByHref(copy->doc, copy, xchars(ns::r));
            if (r == nullptr) {
                r = xmlNewNs(output->root(), xchars(ns::r), xchars("r"));
            }
            xmlSetNsProp(copy, r, xchars("id"), xchars(id.c_str()));
        }
        output->changed = true;
        carried = true;
    }
    if (carried && setting_is_on(later, "embedTrueTypeFonts")) {
        // So that the word processor keeps them embedded when the output is saved again.
        turn_on_setting(out, "embedTrueTypeFonts");
    }
}

} // namespace quirebind
