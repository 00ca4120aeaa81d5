// Comments, with their threads, resolved state, durable ids and authors.
#include "merge/carry/document_carrier.h"
#include "merge/carry/markup.h"

#include <cstring>

namespace quirebind {

std::string DocumentCarrier::map_comment(const std::string& id)
{
    const auto cached = comments_.comment_map.find(id);
    if (cached != comments_.comment_map.end()) {
        return cached->second;
    }
    std::string result;
    SourceTree& source = source_.comments();
    const auto found = source.by_id.find(id);
    if (found != source.by_id.end()) {
        OutputTree* tree = out_.shared(SharedPart::comments, true);
        align_namespaces(*tree, source.doc.get());
        result = ids_.annotation("comment", id);
        comments_.comment_map[id] = result;
        xmlNode* comment = found->second;
        std::vector<std::string> old_para_ids;
        for (xmlNode* p = first_element(comment); p != nullptr; p = next_element(p)) {
            const std::string para = attribute_text(p, ns::w14, "paraId");
            if (!para.empty()) {
                old_para_ids.push_back(para);
            }
        }
        move_into(comment, *tree, tree->root());
        set_val(comment, "id", result);
        carry(comment, source.part, tree->part);
        carry_comment_extras(old_para_ids, comment);
    }
    comments_.comment_map[id] = result;
    return result;
}

// Threads, the resolved state and durable ids live in parts of their own, keyed by the paragraph
// ids of the comment's text. What comes along is renumbered the same way.
std::vector<xmlNode*> DocumentCarrier::take_entries(SourceTree& tree, const char* ns_uri,
                                            const char* element, const char* key_attr,
                                            const std::vector<std::string>& keys)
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

namespace {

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

} // namespace

const DocumentCarrier::CompanionPart DocumentCarrier::extended_part = {
    SharedPart::comments_extended, &SourceParts::comments_extended, ns::w15, "commentEx", "paraId"};
const DocumentCarrier::CompanionPart DocumentCarrier::ids_part = {
    SharedPart::comments_ids, &SourceParts::comments_ids, ns::w16cid, "commentId", "paraId"};
const DocumentCarrier::CompanionPart DocumentCarrier::extensible_part = {
    SharedPart::comments_extensible, &SourceParts::comments_extensible, ns::w16cex,
    "commentExtensible", "durableId"};

std::vector<xmlNode*> DocumentCarrier::move_companion_entries(const CompanionPart& part,
                                                              const std::vector<std::string>& keys)
{
    SourceTree& source = (source_.*part.source)();
    std::vector<xmlNode*> entries = take_entries(source, part.ns_uri, part.element, part.key, keys);
    if (!entries.empty()) {
        OutputTree* tree = out_.shared(part.kind, true);
        align_namespaces(*tree, source.doc.get());
        for (xmlNode* n : entries) {
            move_into(n, *tree, tree->root());
        }
    }
    return entries;
}

void DocumentCarrier::carry_comment_extras(const std::vector<std::string>& old_para_ids, xmlNode* comment)
{
    if (old_para_ids.empty()) {
        return;
    }
    for (const auto& p : old_para_ids) {
        comments_.carried_comment_para_ids.insert(p);
    }
    // Threads and the resolved state, by paragraph id.
    for (xmlNode* n : move_companion_entries(extended_part, old_para_ids)) {
        renumber(n, ns::w15, "paraId", [this](const std::string& v) { return ids_.para(v); });
        const std::string parent = attribute_text(n, ns::w15, "paraIdParent");
        if (!parent.empty()) {
            comments_.reply_parents.emplace_back(n, parent);
        }
    }
    // Durable ids, by paragraph id; what else is kept of a comment, by durable id.
    std::vector<std::string> old_durable;
    for (xmlNode* n : move_companion_entries(ids_part, old_para_ids)) {
        renumber(n, ns::w16cid, "paraId", [this](const std::string& v) { return ids_.para(v); });
        const std::string durable = renumber(
            n, ns::w16cid, "durableId", [this](const std::string& v) { return ids_.durable(v); });
        if (!durable.empty()) {
            old_durable.push_back(durable);
        }
    }
    for (xmlNode* n : move_companion_entries(extensible_part, old_durable)) {
        renumber(n, ns::w16cex, "durableId",
                 [this](const std::string& v) { return ids_.durable(v); });
    }

    const std::string author = attribute_text(comment, ns::w, "author");
    if (xmlNode* root = source_.people().root(); root != nullptr && !author.empty()) {
        for (xmlNode* n = first_element(root); n != nullptr; n = next_element(n)) {
            if (!is_element(n, ns::w15, "person") || attribute_text(n, ns::w15, "author") != author) {
                continue;
            }
            OutputTree* tree = out_.shared(SharedPart::people, true);
            bool known = false;
            for (xmlNode* p = first_element(tree->root()); p != nullptr; p = next_element(p)) {
                known = known || attribute_text(p, ns::w15, "author") == author;
            }
            if (!known) {
                align_namespaces(*tree, source_.people().doc.get());
                copy_into(n, *tree, tree->root());
            }
            break;
        }
    }
}

} // namespace quirebind
