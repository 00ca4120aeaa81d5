// The walk over moved content: each element is classified once per name and what it refers to
// is handed to the room that carries it; references that cannot be resolved are dropped.
#include "merge/carry/walker.h"

#include "merge/carry/direction.h"
#include "merge/carry/lists.h"
#include "merge/carry/markup.h"
#include "merge/carry/rules.h"
#include "merge/carry/styles.h"

#include "quoted.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace quirebind {

WordNs Walker::ns_kind(const xmlNs* ns)
{
    if (ns == nullptr || ns->href == nullptr) {
        return WordNs::none;
    }
    for (std::size_t i = 0; i < ns_cache_size_; ++i) {
        if (ns_cache_[i].first == ns) {
            return ns_cache_[i].second;
        }
    }
    WordNs kind = word_ns(chars(ns->href));
    if (kind == WordNs::none) {
        kind = WordNs::other; // xmlns:x="" binds nothing, but it is not no namespace either
    }
    if (ns_cache_size_ < ns_cache_.size()) {
        ns_cache_[ns_cache_size_++] = {ns, kind};
    }
    return kind;
}

bool Walker::walk(xmlNode* subtree, const CarryContext& context)
{
    // Both caches hold addresses that stay valid only while this subtree is walked; a walk that
    // starts inside another (a note met in the body) leaves the outer one's caches as they were.
    struct CacheScope
    {
        Walker& self;
        decltype(element_kinds_) kinds;
        decltype(ns_cache_) ns;
        std::size_t ns_size;
        decltype(emptied_instructions_) emptied;
        explicit CacheScope(Walker& w)
            : self(w), kinds(std::move(w.element_kinds_)), ns(w.ns_cache_),
              ns_size(w.ns_cache_size_), emptied(std::move(w.emptied_instructions_))
        {
            self.element_kinds_.clear();
            self.ns_cache_size_ = 0;
            self.emptied_instructions_.clear();
        }
        ~CacheScope()
        {
            self.element_kinds_ = std::move(kinds);
            self.ns_cache_ = ns;
            self.ns_cache_size_ = ns_size;
            self.emptied_instructions_ = std::move(emptied);
        }
    } scope(*this);
    if (subtree->type != XML_ELEMENT_NODE) {
        return true;
    }
    if (!element(subtree, context)) {
        return false;
    }
    xmlNode* node = subtree->children;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE) {
            if (!element(node, context)) {
                xmlNode* after = next_in_subtree(node, subtree);
                xmlUnlinkNode(node);
                xmlFreeNode(node);
                node = after;
                continue;
            }
            if (node->children != nullptr) {
                node = node->children;
                continue;
            }
        }
        node = next_in_subtree(node, subtree);
    }
    return true;
}

void Walker::begin_subtree()
{
    element_kinds_.clear();
    ns_cache_size_ = 0;
    emptied_instructions_.clear();
}

bool Walker::element(xmlNode* element, const CarryContext& context)
{
    const WordNs element_ns = ns_kind(element->ns);
    ElementKind kind = k_other;
    if (element_ns == WordNs::w) {
        const auto cached = element_kinds_.find(element->name);
        if (cached != element_kinds_.end()) {
            kind = cached->second;
        } else {
            kind = classify_element(chars(element->name));
            element_kinds_.emplace(element->name, kind);
        }
    } else if (element_ns == WordNs::wp) {
        kind = classify_element(element_ns, chars(element->name));
    }
    // What the rooms add to an element beyond its references.
    if (kind == k_paragraph) {
        if (c_.styles.keeping()) {
            c_.styles.keep_default_style(element);
        }
        c_.lists.number_paragraph(element);
        c_.direction.keep(element);
        c_.styles.cede_to_table(element); // once lists and direction have read its style
    } else if (kind == k_run || kind == k_table) {
        c_.direction.keep(element);
    } else if (kind == k_other && element_ns == WordNs::w && c_.styles.keeping() &&
               element->properties != nullptr) {
        c_.styles.themes().resolve(element); // a theme font or colour of its own document
    }
    const std::span<const Rule> rules = rules_for(kind);
    if (!rules.empty() && !apply_rules(element, rules, context)) {
        return false;
    }

    // The rows that hold on every element: relationship references, paragraph and text ids.
    std::vector<xmlAttr*> dropped;
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        const WordNs attr_ns = ns_kind(a->ns);
        if (attr_ns == WordNs::none || attr_ns == WordNs::w || attr_ns == WordNs::other) {
            continue;
        }
        const Rule* rule = attribute_rule(attr_ns, chars(a->name));
        if (rule == nullptr) {
            continue;
        }
        const std::string value = attribute_text(element, chars(a->ns->href), chars(a->name));
        if (value.empty() && rule->ask == Ask::part) {
            continue;
        }
        bool found = false;
        const std::string mapped =
            ask(c_, *rule, value, Subject{chars(element->name)}, context, found);
        if (!found) {
            dropped.push_back(a);
        } else if (mapped != value) {
            set_attribute(element, a, mapped);
        }
    }
    if (!dropped.empty()) {
        // A reference the later document itself cannot resolve is dropped, never left to
        // point at something of the output's.
        if (nothing_without_its_part(kind, chars(element->name))) {
            return false;
        }
        for (xmlAttr* a : dropped) {
            xmlRemoveProp(a);
        }
    }
    return true;
}

namespace {

// The element's attribute of that namespace and local name, or nullptr.
xmlAttr* find_attribute(xmlNode* element, const char* uri, const char* local)
{
    for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        if (std::strcmp(chars(a->name), local) == 0 &&
            (uri == nullptr ? a->ns == nullptr
                            : a->ns != nullptr && std::strcmp(chars(a->ns->href), uri) == 0)) {
            return a;
        }
    }
    return nullptr;
}

} // namespace

bool Walker::apply_rules(xmlNode* element, std::span<const Rule> rules, const CarryContext& context)
{
    Subject subject{chars(element->name),
                    element->parent != nullptr && is_w(element->parent, "body")};
    // Every value is read before any is asked for: a row may depend on another of the same
    // element (a bookmark's id on its name).
    constexpr std::size_t most = 4;
    std::array<xmlAttr*, most> attributes{};
    std::array<std::string, most> values;
    for (std::size_t i = 0; i < rules.size() && i < most; ++i) {
        const Rule& rule = rules[i];
        if (rule.attribute == nullptr) {
            continue;
        }
        attributes[i] =
            find_attribute(element, rule.ns == WordNs::w ? ns::w : nullptr, rule.attribute);
        if (attributes[i] != nullptr) {
            values[i] =
                attribute_text(element, rule.ns == WordNs::w ? ns::w : nullptr, rule.attribute);
            if (std::strcmp(rule.attribute, "name") == 0) {
                subject.name = &values[i];
            }
        }
    }
    for (std::size_t i = 0; i < rules.size() && i < most; ++i) {
        const Rule& rule = rules[i];
        if (rule.parent != nullptr &&
            (element->parent == nullptr || !is_w(element->parent, rule.parent))) {
            continue;
        }
        if (rule.attribute == nullptr) {
            carry_field_instruction(element, rule, context);
            continue;
        }
        if (attributes[i] == nullptr && !asked_when_absent(rule)) {
            continue;
        }
        bool found = false;
        const std::string mapped = ask(c_, rule, values[i], subject, context, found);
        if (!found) {
            if (rule.missing == Missing::drop) {
                return false;
            }
            if (rule.missing == Missing::drop_attribute && attributes[i] != nullptr) {
                xmlRemoveProp(attributes[i]);
                attributes[i] = nullptr;
            }
            continue;
        }
        if (attributes[i] == nullptr) {
            set_w_attribute(element, rule.attribute, mapped);
        } else if (mapped != values[i]) {
            set_attribute(element, attributes[i], mapped);
        }
    }
    return true;
}

// A field's instruction may be split over several runs (" REF " in one, "_Ref123 \\h" in the
// next): the pieces up to the field's separator are read together, and when a bookmark it names
// is renamed, the whole instruction goes into the first piece and the others are emptied.
void Walker::carry_field_instruction(xmlNode* instr, const Rule& rule, const CarryContext& context)
{
    const auto emptied = emptied_instructions_.find(instr);
    if (emptied != emptied_instructions_.end()) {
        emptied_instructions_.erase(emptied);
        xmlNodeSetContent(instr, nullptr);
        return;
    }
    xmlNode* top = instr;
    while (top->parent != nullptr && top->parent->type == XML_ELEMENT_NODE &&
           !is_w(top->parent, "body") && !is_w(top->parent, "hdr") && !is_w(top->parent, "ftr") &&
           !is_w(top->parent, "footnote") && !is_w(top->parent, "endnote") &&
           !is_w(top->parent, "comment")) {
        top = top->parent;
    }
    std::vector<xmlNode*> pieces{instr};
    std::string text = text_content(instr);
    for (xmlNode* n = next_in_subtree(instr, top); n != nullptr;) {
        if (n->type == XML_ELEMENT_NODE && is_w(n, "fldChar")) {
            break; // the separator, the end, or a field nested in this one
        }
        if (n->type == XML_ELEMENT_NODE && is_w(n, "instrText")) {
            pieces.push_back(n);
            text += text_content(n);
        }
        n = next_node(n, top);
    }
    bool found = false;
    const std::string rewritten = ask(c_, rule, text, Subject{chars(instr->name)}, context, found);
    if (rewritten == text) {
        return;
    }
    xmlNodeSetContent(instr, nullptr);
    xmlNodeAddContent(instr, xchars(rewritten.c_str()));
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        emptied_instructions_.insert(pieces[i]);
    }
}

} // namespace quirebind
