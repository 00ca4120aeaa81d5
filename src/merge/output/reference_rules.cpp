// The rule table, and the master's ids recorded through it.
#include "merge/output/reference_rules.h"

#include "merge/output/output_document.h"

#include <array>
#include <cstring>

namespace quirebind {

namespace {

constexpr Rule row(ElementKind kind, WordNs ns, const char* attribute, Ask ask,
                   Missing missing = Missing::keep, Record record = Record::none,
                   const char* argument = nullptr, Key key = Key::pair,
                   const char* parent = nullptr)
{
    return Rule{kind, ns, attribute, ask, argument, key, parent, missing, record};
}

// Element rows, grouped by kind; within a kind, in the order they are asked (a bookmark's id
// before its name: Word's "last edit" mark is left out before it takes an id).
constexpr std::array element_rules = {
    row(k_p_style, WordNs::w, "val", Ask::style, Missing::drop, Record::none, "paragraph"),
    row(k_r_style, WordNs::w, "val", Ask::style, Missing::drop, Record::none, "character"),
    row(k_tbl_style, WordNs::w, "val", Ask::style, Missing::drop, Record::none, "table"),
    row(k_num_id, WordNs::w, "val", Ask::num, Missing::keep, Record::none, nullptr, Key::pair,
        "numPr"),
    // Word refuses a reference to a note that is not there.
    row(k_footnote_reference, WordNs::w, "id", Ask::note, Missing::drop, Record::none, "footnote"),
    row(k_endnote_reference, WordNs::w, "id", Ask::note, Missing::drop, Record::none, "endnote"),
    row(k_comment_mark, WordNs::w, "id", Ask::comment, Missing::drop, Record::annotation),
    // The comments room gives the entry the id its marks are given.
    row(k_comment_entry, WordNs::w, "id", Ask::nothing, Missing::keep, Record::annotation),
    row(k_bookmark, WordNs::w, "id", Ask::bookmark_id, Missing::drop, Record::annotation),
    row(k_bookmark, WordNs::w, "name", Ask::bookmark, Missing::drop, Record::bookmark_name),
    row(k_range, WordNs::w, "id", Ask::annotation, Missing::keep, Record::annotation),
    row(k_revision, WordNs::w, "id", Ask::annotation, Missing::keep, Record::annotation, nullptr,
        Key::element),
    row(k_permission, WordNs::w, "id", Ask::annotation, Missing::keep, Record::annotation),
    row(k_hyperlink, WordNs::w, "anchor", Ask::anchor),
    // The instruction may go on in the runs that follow, up to the field's next mark.
    row(k_instr_text, WordNs::w, nullptr, Ask::field),
    row(k_field_simple, WordNs::w, "instr", Ask::field),
    row(k_drawing, WordNs::none, "id", Ask::drawing, Missing::keep, Record::drawing),
};

// Rows that hold on every element: relationship references, and the paragraph and text ids.
constexpr std::array attribute_rules = {
    row(k_other, WordNs::r, "*", Ask::part, Missing::drop_attribute),
    row(k_other, WordNs::o, "relid", Ask::part, Missing::drop_attribute),
    row(k_other, WordNs::w14, "paraId", Ask::para, Missing::keep, Record::para),
    row(k_other, WordNs::w14, "textId", Ask::text, Missing::keep, Record::text),
};

struct Index
{
    std::array<std::span<const Rule>, k_kind_count> by_kind{};
    Index()
    {
        std::size_t i = 0;
        while (i < element_rules.size()) {
            std::size_t j = i;
            while (j < element_rules.size() && element_rules[j].kind == element_rules[i].kind) {
                ++j;
            }
            by_kind[element_rules[i].kind] = std::span<const Rule>(&element_rules[i], j - i);
            i = j;
        }
    }
};

void record(const Rule& rule, const char* value, OutputDocument& out)
{
    bool ok = false;
    switch (rule.record) {
    case Record::none:
        break;
    case Record::annotation: {
        const long long id = to_number(xchars(value), ok);
        if (ok) {
            out.ids().note(IdKind::annotation, id);
        }
        break;
    }
    case Record::bookmark_name:
        out.bookmark_names().add(value);
        break;
    case Record::drawing: {
        const long long id = to_number(xchars(value), ok);
        if (ok && id >= 0) {
            out.ids().note_drawing(static_cast<unsigned long long>(id));
        }
        break;
    }
    case Record::para:
    case Record::text: {
        std::uint32_t id = 0;
        if (HexIdSpace::parse(value, id)) {
            out.ids().note(rule.record == Record::para ? HexIdKind::para : HexIdKind::text, id);
        }
        break;
    }
    }
}

const char* uri_of(WordNs ns)
{
    switch (ns) {
    case WordNs::w:
        return ns::w;
    case WordNs::r:
        return ns::r;
    case WordNs::w14:
        return ns::w14;
    case WordNs::o:
        return ns::o;
    case WordNs::wp:
        return ns::wp;
    case WordNs::none:
    case WordNs::other:
        break;
    }
    return nullptr;
}

} // namespace

std::span<const Rule> rules_for(ElementKind kind)
{
    static const Index index;
    return index.by_kind[kind];
}

const Rule* attribute_rule(WordNs ns, std::string_view local)
{
    if (ns == WordNs::none || ns == WordNs::w || ns == WordNs::other || ns == WordNs::wp) {
        return nullptr;
    }
    for (const Rule& rule : attribute_rules) {
        if (rule.ns == ns && (std::strcmp(rule.attribute, "*") == 0 || local == rule.attribute)) {
            return &rule;
        }
    }
    return nullptr;
}

bool asked_when_absent(const Rule& rule)
{
    return rule.ask == Ask::style || rule.ask == Ask::num || rule.ask == Ask::note ||
           rule.ask == Ask::comment;
}

bool bytes_need_tree(ElementKind kind)
{
    // Headers, footers, embedded documents and controls: what they lead to decides whether the
    // element stays, and the tree walk is the one that removes elements.
    return kind == k_needs_relationship;
}

bool nothing_without_its_part(ElementKind kind, std::string_view local)
{
    if (kind == k_needs_relationship) {
        return true;
    }
    // Drawing and media elements whose relationship is required: without it they are not
    // valid. (Namespaces vary: a chart may be c:chart or cx:chart.)
    for (std::string_view name : {"chart", "relIds", "contentPart", "audioFile", "videoFile",
                                  "quickTimeFile", "imgLayer"}) {
        if (local == name) {
            return true;
        }
    }
    return false;
}

void note_content_ids(xmlNode* subtree, OutputDocument& out)
{
    xmlNode* node = subtree;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE) {
            const char* local = chars(node->name);
            const WordNs ns = word_ns(namespace_of(node));
            for (const Rule& rule : rules_for(classify_element(ns, local))) {
                if (rule.record == Record::none || rule.attribute == nullptr) {
                    continue;
                }
                const xmlChar* value = attribute(node, uri_of(rule.ns), rule.attribute);
                if (value != nullptr) {
                    record(rule, chars(value), out);
                }
            }
            for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
                if (a->ns == nullptr) {
                    continue;
                }
                const Rule* rule = attribute_rule(word_ns(chars(a->ns->href)), chars(a->name));
                if (rule != nullptr && rule->record != Record::none) {
                    XmlCharPtr value(xmlNodeListGetString(node->doc, a->children, 1));
                    if (value) {
                        record(*rule, chars(value.get()), out);
                    }
                }
            }
            if (node->children != nullptr) {
                node = node->children;
                continue;
            }
        }
        node = next_in_subtree(node, subtree);
    }
}

} // namespace quirebind
