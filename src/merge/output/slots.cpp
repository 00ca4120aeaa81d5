/*
 * Finds the paragraphs of a master that read "{{name}}", and words the error for a name that is
 * not among them. find_slots streams the main part, takes the body's direct paragraphs as slots
 * and searches what is nested in its children, then parses the related header, footer, note and
 * comment parts. Both searches recognize a slot through slot_name, which joins and trims a
 * paragraph's text. missing_slot_message uses those results, and streams the body once more to
 * tell a name buried in longer text from one that is absent.
 */
#include "merge/output/slots.h"

#include "merge/package/part_names.h"
#include "merge/package/part_reader.h"
#include "merge/xml/body_stream.h"
#include "merge/xml/wordml.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace quirebind {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The paragraph's text, without what text boxes inside it hold and without deleted text; up to
// about `limit` bytes.
void collect_text(xmlNode* node, std::string& text, std::size_t limit = 1024)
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
            // Runs, hyperlinks and other containers are entered, so a name split over several runs
            // is joined again. Skipping w:pPr also matters for tabs: the w:tab elements in its
            // w:tabs define tab stops and would otherwise be read as tab characters.
            collect_text(c, text, limit);
        }
        // The test follows the append, so the text can pass the limit by the length of one w:t.
        // The callers up the recursion see the same string and stop as well.
        if (text.size() > limit) {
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
        // The place changes on entering a text box and holds for all below it, so a slot in a text
        // box inside a table is reported as in a text box.
        find_nested(c, is_w(c, "txbxContent") ? std::string("a text box") : where, slots);
    }
}

// Whether a paragraph under `node` (a text box's included) holds `shown` among other text.
bool holds_in_text(xmlNode* node, const std::string& shown)
{
    for (xmlNode* c = first_element(node); c != nullptr; c = next_element(c)) {
        if (is_w(c, "p")) {
            std::string text;
            // NOTE: bounded, as the slot search is; a slot's name this far into a paragraph of
            // 64 KB is not looked for.
            collect_text(c, text, 65536);
            // The search runs on the joined text because "{{name}}" may be spread over several w:t
            // elements.
            if (text.find(shown) != std::string::npos) {
                return true;
            }
        }
        if (holds_in_text(c, shown)) {
            return true;
        }
    }
    return false;
}

// Whether the master's body holds `shown` inside a paragraph with other text.
bool in_longer_paragraph(const Package& master, const std::string& shown)
{
    struct Finder : BodyStream::Handler
    {
        const std::string& shown;
        bool found = false;

        explicit Finder(const std::string& s) : shown(s) {}
        void root(xmlNode*) override {}
        void body_start(xmlNode*) override {}
        void body_child(xmlNode* child) override
        {
            if (found || child->type != XML_ELEMENT_NODE) {
                return;
            }
            if (is_w(child, "p")) {
                std::string text;
                collect_text(child, text, 65536);
                found = text.find(shown) != std::string::npos;
            }
            // holds_in_text looks at what is below the child, not at the child itself, which is
            // why a direct paragraph is tested separately above.
            found = found || holds_in_text(child, shown);
        }
        void body_end(xmlNode*) override {}
        void other(xmlNode*, bool) override {}
    } finder(shown);
    stream_main_part(master, finder);
    return finder.found;
}

std::string lower(std::string text)
{
    for (char& c : text) {
        // std::tolower is undefined for negative values other than EOF, which a plain char can
        // give for bytes above 127, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The number of one-byte edits from `a` to `b`.
std::size_t edit_distance(const std::string& a, const std::string& b)
{
    // One row of the edit table is enough: before round i, row[j] is the distance from the first i
    // - 1 bytes of `a` to the first j bytes of `b`. It starts as 0, 1, 2, ... because reaching j
    // bytes from nothing takes j insertions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three choices are deleting a byte of `a`, inserting one of `b`, and replacing or
            // keeping one. `diagonal` is the previous row's value at j - 1, which the loop has
            // already overwritten in `row`. From "ab" to "b" the row goes 0 1, then 1 1, then 2 1:
            // the distance is 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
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
    // Five bytes is the shortest slot, "{{a}}". The length is tested first, so that "{{}}" is
    // refused and the two pairs of braces cannot overlap.
    if (end - begin < 5 || text.compare(begin, 2, "{{") != 0 ||
        text.compare(end - 2, 2, "}}") != 0) {
        return {};
    }
    // For " {{total}} " begin is 1 and end is 10: the name starts at 3 and has 10 - 1 - 4 = 5
    // bytes.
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
            // Counted before the element test, so that text and comment nodes take a number too;
            // counting elements alone would shift the index of the slots after them.
            const std::size_t i = index++;
            if (child->type != XML_ELEMENT_NODE) {
                return;
            }
            if (is_w(child, "p")) {
                const std::string name = slot_name(child);
                if (!name.empty()) {
                    slots.body.push_back({name, i});
                }
                // A slot paragraph can itself hold a text box, so its inside is searched whether
                // or not it has a name.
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
            // A relationship without a part in the package adds no slots and is not an error.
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

std::string missing_slot_message(const Package& master, const MasterSlots& slots,
                                 const std::string& name)
{
    const std::string shown = "{{" + name + "}}";
    const std::string start = "cannot put a document into the slot " + shown;
    if (in_longer_paragraph(master, shown)) {
        return start + " of " + master.name() + ": " + shown +
               " is inside a paragraph with other text; a slot must be a paragraph of its own";
    }
    std::string message = start + ": " + master.name() + " has no paragraph reading " + shown;
    std::vector<std::string> names;
    for (const auto& place : slots.body) {
        // A name may stand in several paragraphs; it is listed once, at its first place.
        if (std::find(names.begin(), names.end(), place.name) == names.end()) {
            names.push_back(place.name);
        }
    }
    if (names.empty()) {
        return message;
    }
    // A name a slip of the keyboard away (a third of its letters, case aside) is the one meant.
    const std::string wanted = lower(name);
    // For "sumary" (6 bytes) up to 2 edits are accepted, so `best` starts at 3 and "summary", 1
    // edit away, is taken. Names of up to 5 bytes allow 1 edit.
    const std::size_t near_enough = std::max<std::size_t>(1, name.size() / 3);
    const std::string* nearest = nullptr;
    std::size_t best = near_enough + 1;
    for (const std::string& other : names) {
        const std::size_t d = edit_distance(wanted, lower(other));
        // The strict comparison keeps the earlier slot of the body when two are equally near.
        if (d < best) {
            best = d;
            nearest = &other;
        }
    }
    if (nearest != nullptr) {
        return message + "; did you mean {{" + *nearest + "}}?";
    }
    constexpr std::size_t shown_at_most = 10;
    message += names.size() == 1 ? "; its only slot is " : "; its slots are ";
    for (std::size_t i = 0; i < names.size() && i < shown_at_most; ++i) {
        message += (i == 0 ? "{{" : ", {{") + names[i] + "}}";
    }
    // Twelve names give the first ten and " and 2 more".
    if (names.size() > shown_at_most) {
        message += " and " + std::to_string(names.size() - shown_at_most) + " more";
    }
    return message;
}

} // namespace quirebind
