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

void DocumentCarrier::carry_comment_extras(const std::vector<std::string>& old_para_ids, xmlNode* comment)
{
    if (old_para_ids.empty()) {
        return;
    }
    for (const auto& p : old_para_ids) {
        comments_.carried_comment_para_ids.insert(p);
    }
    for (xmlNode* n :
         take_entries(source_.comments_extended(), ns::w15, "commentEx", "paraId", old_para_ids)) {
        const std::string para = attribute_text(n, ns::w15, "paraId");
        OutputTree* tree = out_.shared(SharedPart::comments_extended, true);
        align_namespaces(*tree, source_.comments_extended().doc.get());
        move_into(n, *tree, tree->root());
        xmlNs* w15 = xmlSearchNsByHref(n->doc, n, xchars(ns::w15));
        xmlSetNsProp(n, w15, xchars("paraId"),
                     xchars(ids_.para(para).c_str()));
        const std::string parent = attribute_text(n, ns::w15, "paraIdParent");
        if (!parent.empty()) {
            comments_.reply_parents.emplace_back(n, parent);
        }
    }

    std::vector<std::string> old_durable;
    for (xmlNode* n :
         take_entries(source_.comments_ids(), ns::w16cid, "commentId", "paraId", old_para_ids)) {
        const std::string para = attribute_text(n, ns::w16cid, "paraId");
        OutputTree* tree = out_.shared(SharedPart::comments_ids, true);
        align_namespaces(*tree, source_.comments_ids().doc.get());
        move_into(n, *tree, tree->root());
        xmlNs* cid = xmlSearchNsByHref(n->doc, n, xchars(ns::w16cid));
        xmlSetNsProp(n, cid, xchars("paraId"),
                     xchars(ids_.para(para).c_str()));
        const std::string durable = attribute_text(n, ns::w16cid, "durableId");
        if (!durable.empty()) {
            old_durable.push_back(durable);
            xmlSetNsProp(n, cid, xchars("durableId"),
                         xchars(ids_.durable(durable).c_str()));
        }
    }

    for (xmlNode* n : take_entries(source_.comments_extensible(), ns::w16cex, "commentExtensible",
                                   "durableId", old_durable)) {
        const std::string durable = attribute_text(n, ns::w16cex, "durableId");
        OutputTree* tree = out_.shared(SharedPart::comments_extensible, true);
        align_namespaces(*tree, source_.comments_extensible().doc.get());
        move_into(n, *tree, tree->root());
        xmlNs* cex = xmlSearchNsByHref(n->doc, n, xchars(ns::w16cex));
        xmlSetNsProp(n, cex, xchars("durableId"),
                     xchars(ids_.durable(durable).c_str()));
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
