// Comments, with their threads, resolved state, durable ids and authors.
#include "merge/carry/comments.h"

#include "merge/carry/ids.h"
#include "merge/carry/parts.h"
#include "merge/carry/source_parts.h"
#include "merge/output/output_document.h"
#include "merge/carry/markup.h"

#include <cstring>

namespace quirebind {

std::string Comments::comment(const std::string& id)
{
    const auto cached = map_.find(id);
    if (cached != map_.end()) {
        return cached->second;
    }
    std::string result;
    SourceTree& source = c_.source.comments();
    const auto found = source.by_id.find(id);
    if (found != source.by_id.end()) {
        OutputTree* tree = c_.out.shared(SharedPart::comments, true);
        c_.parts.align_namespaces(*tree, source.doc.get());
        result = c_.ids.annotation("comment", id);
        map_[id] = result;
        xmlNode* comment = found->second;
        std::vector<std::string> old_para_ids;
        for (xmlNode* p = first_element(comment); p != nullptr; p = next_element(p)) {
            const std::string para = attribute_text(p, ns::w14, "paraId");
            if (!para.empty()) {
                old_para_ids.push_back(para);
            }
        }
        c_.parts.move_into(comment, *tree, tree->root());
        set_val(comment, "id", result);
        c_.carrier.carry(comment, source.part, tree->part);
        carry_extras(old_para_ids, comment);
    }
    map_[id] = result;
    return result;
}

namespace {

// Threads, the resolved state and durable ids live in parts of their own, keyed by the paragraph
// ids of the comment's text. What comes along is renumbered the same way.
std::vector<xmlNode*> take_entries(SourceTree& tree, const char* ns_uri, const char* element,
                                   const char* key_attr, const std::vector<std::string>& keys)
{
    // Indexed once per part: a document's comments each look up their own entries.
    if (!tree.entries_indexed) {
        tree.entries_indexed = true;
        for (xmlNode* n = first_element(tree.root()); n != nullptr; n = next_element(n)) {
            if (is_element(n, ns_uri, element)) {
                tree.entry_index[attribute_text(n, ns_uri, key_attr)].push_back(
                    tree.entries.size());
                tree.entries.push_back(n);
            }
        }
    }
    std::vector<std::size_t> found;
    for (const auto& key : keys) {
        const auto it = tree.entry_index.find(key);
        if (it != tree.entry_index.end()) {
            found.insert(found.end(), it->second.begin(), it->second.end());
        }
    }
    // In the part's order, each entry once.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<xmlNode*> taken;
    for (std::size_t i : found) {
        if (tree.entries[i] != nullptr) {
            taken.push_back(tree.entries[i]);
            tree.entries[i] = nullptr;
        }
    }
    return taken;
}

// Gives `element`'s attribute `local` of that namespace the value `map` gives its present one;
// returns the present one ("" when it has none, and is left so).
template <typename Map>
std::string renumber(xmlNode* element, const char* ns_uri, const char* local, Map map)
{
    const std::string old = attribute_text(element, ns_uri, local);
    if (!old.empty()) {
        xmlNs* ns = xmlSearchNsByHref(element->doc, element, xchars(ns_uri));
        xmlSetNsProp(element, ns, xchars(local), xchars(map(old).c_str()));
    }
    return old;
}

// A part of comments' companion entries, keyed by an attribute of their own namespace.
struct CompanionPart
{
    SharedPart kind;
    SourceTree& (SourceParts::*source)();
    const char* ns_uri;
    const char* element;
    const char* key;
};

const CompanionPart extended_part = {SharedPart::comments_extended, &SourceParts::comments_extended,
                                     ns::w15, "commentEx", "paraId"};
const CompanionPart ids_part = {SharedPart::comments_ids, &SourceParts::comments_ids, ns::w16cid,
                                "commentId", "paraId"};
const CompanionPart extensible_part = {SharedPart::comments_extensible,
                                       &SourceParts::comments_extensible, ns::w16cex,
                                       "commentExtensible", "durableId"};

} // namespace

// Moves the entries of that part whose key is one of `keys` into the output's part.
template <typename Part>
std::vector<xmlNode*> Comments::move_companion_entries(const Part& part,
                                                       const std::vector<std::string>& keys)
{
    SourceTree& source = (c_.source.*part.source)();
    std::vector<xmlNode*> entries = take_entries(source, part.ns_uri, part.element, part.key, keys);
    if (!entries.empty()) {
        OutputTree* tree = c_.out.shared(part.kind, true);
        c_.parts.align_namespaces(*tree, source.doc.get());
        for (xmlNode* n : entries) {
            c_.parts.move_into(n, *tree, tree->root());
        }
    }
    return entries;
}

void Comments::carry_extras(const std::vector<std::string>& old_para_ids, xmlNode* comment)
{
    if (old_para_ids.empty()) {
        return;
    }
    for (const auto& p : old_para_ids) {
        carried_para_ids_.insert(p);
    }
    // Threads and the resolved state, by paragraph id.
    for (xmlNode* n : move_companion_entries(extended_part, old_para_ids)) {
        renumber(n, ns::w15, "paraId", [this](const std::string& v) { return c_.ids.para(v); });
        const std::string parent = attribute_text(n, ns::w15, "paraIdParent");
        if (!parent.empty()) {
            reply_parents_.emplace_back(n, parent);
        }
    }
    // Durable ids, by paragraph id; what else is kept of a comment, by durable id.
    std::vector<std::string> old_durable;
    for (xmlNode* n : move_companion_entries(ids_part, old_para_ids)) {
        renumber(n, ns::w16cid, "paraId", [this](const std::string& v) { return c_.ids.para(v); });
        const std::string durable = renumber(
            n, ns::w16cid, "durableId", [this](const std::string& v) { return c_.ids.durable(v); });
        if (!durable.empty()) {
            old_durable.push_back(durable);
        }
    }
    for (xmlNode* n : move_companion_entries(extensible_part, old_durable)) {
        renumber(n, ns::w16cex, "durableId",
                 [this](const std::string& v) { return c_.ids.durable(v); });
    }

    const std::string author = attribute_text(comment, ns::w, "author");
    if (xmlNode* root = c_.source.people().root(); root != nullptr && !author.empty()) {
        for (xmlNode* n = first_element(root); n != nullptr; n = next_element(n)) {
            if (!is_element(n, ns::w15, "person") ||
                attribute_text(n, ns::w15, "author") != author) {
                continue;
            }
            OutputTree* tree = c_.out.shared(SharedPart::people, true);
            bool known = false;
            for (xmlNode* p = first_element(tree->root()); p != nullptr; p = next_element(p)) {
                known = known || attribute_text(p, ns::w15, "author") == author;
            }
            if (!known) {
                c_.parts.align_namespaces(*tree, c_.source.people().doc.get());
                c_.parts.copy_into(n, *tree, tree->root());
            }
            break;
        }
    }
}

void Comments::finish()
{
    // A reply whose parent comment did not come along is a comment of its own.
    for (const auto& [entry, parent] : reply_parents_) {
        if (carried_para_ids_.count(parent) != 0) {
            xmlNs* w15 = xmlSearchNsByHref(entry->doc, entry, xchars(ns::w15));
            xmlSetNsProp(entry, w15, xchars("paraIdParent"), xchars(c_.ids.para(parent).c_str()));
        } else {
            for (xmlAttr* a = entry->properties; a != nullptr; a = a->next) {
                if (std::strcmp(chars(a->name), "paraIdParent") == 0) {
                    xmlRemoveProp(a);
                    break;
                }
            }
        }
    }
}

} // namespace quirebind
