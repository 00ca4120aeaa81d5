#include "merge/output/slots.h"

#include "merge/package/part_names.h"
#include "merge/package/part_reader.h"
#include "merge/xml/body_stream.h"
#include "merge/xml/wordml.h"

#include <cstring>

namespace quirebind {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The paragraph's text, without what text boxes inside it hold and without deleted text.
void collect_text(xmlNode* node, std::string& text)
{
    for (xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (is_w(c, "t")) {
            XmlCharPtr content(xmlNodeGetContent(c));
            if (content) {
                text += chars(content.get());
            }
        } else if (is_w(c, "tab")) {
            text += '\t';
        } else if (!is_w(c, "txbxContent") && !is_w(c, "pPr") && !is_w(c, "rPr") &&
                   !is_w(c, "del")) {
            collect_text(c, text);
        }
        if (text.size() > 1024) {
            return; // no slot is that long
        }
    }
}

// Paragraphs reading "{{name}}" anywhere under `node`, with where each stands.
void find_nested(xmlNode* node, const std::string& where, MasterSlots& slots)
{
    for (xmlNode* c = first_element(node); c != nullptr; c = next_element(c)) {
        if (is_w(c, "p")) {
            const std::string name = slot_name(c);
            if (!name.empty()) {
                slots.elsewhere.push_back({name, where});
            }
        }
        find_nested(c, is_w(c, "txbxContent") ? std::string("a text box") : where, slots);
    }
}

} // namespace

std::string slot_name(xmlNode* paragraph)
{
    std::string text;
    collect_text(paragraph, text);
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) {
        ++begin;
    }
    while (end > begin && is_space(text[end - 1])) {
        --end;
    }
    if (end - begin < 5 || text.compare(begin, 2, "{{") != 0 ||
        text.compare(end - 2, 2, "}}") != 0) {
        return {};
    }
    std::string name = text.substr(begin + 2, end - begin - 4);
    return valid_slot_name(name) ? name : std::string();
}

MasterSlots find_slots(const Package& master, const std::function<void(xmlNode*)>& visit)
{
    struct Reader : BodyStream::Handler
    {
        MasterSlots slots;
        const std::function<void(xmlNode*)>& visit;
        std::size_t index = 0;

        explicit Reader(const std::function<void(xmlNode*)>& v) : visit(v) {}
        void root(xmlNode*) override {}
        void body_start(xmlNode*) override {}
        void body_child(xmlNode* child) override
        {
            if (visit) {
                visit(child);
            }
            const std::size_t i = index++;
            if (child->type != XML_ELEMENT_NODE) {
                return;
            }
            if (is_w(child, "p")) {
                const std::string name = slot_name(child);
                if (!name.empty()) {
                    slots.body.push_back({name, i});
                }
                find_nested(child, "a text box", slots);
                return;
            }
            find_nested(child, is_w(child, "tbl") ? "a table" : "a content control", slots);
        }
        void body_end(xmlNode*) override {}
        void other(xmlNode*, bool) override {}
    } reader(visit);
    stream_main_part(master, reader);

    static const std::pair<const char*, const char*> stories[] = {
        {reltype::header, "a header"},      {reltype::footer, "a footer"},
        {reltype::footnotes, "a footnote"}, {reltype::endnotes, "an endnote"},
        {reltype::comments, "a comment"},
    };
    const std::string& main = master.main_part();
    for (const auto& rel : master.relationships(main).all()) {
        for (const auto& [type, where] : stories) {
            if (rel.type != type) {
                continue;
            }
            const std::string part = master.target_part(main, rel);
            if (part.empty() || !master.has_part(part)) {
                continue;
            }
            XmlDocPtr doc = master.read_xml_part(part);
            if (xmlNode* root = xmlDocGetRootElement(doc.get())) {
                find_nested(root, where, reader.slots);
            }
        }
    }
    return reader.slots;
}

} // namespace quirebind
