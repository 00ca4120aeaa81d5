/*
 * Fills and searches the lookup tables for styles. index_part reads the w:style elements and
 * passes them to add, with a missing type taken as "paragraph" and a missing name replaced by the
 * id.
 */
#include "merge/output/style_index.h"

#include "merge/xml/wordml.h"

namespace quirebind {

void StyleIndex::index_part(xmlNode* root)
{
    for (xmlNode* s = first_element(root); s != nullptr; s = next_element(s)) {
        if (!is_w(s, "style")) {
            continue;
        }
        const std::string id = attribute_text(s, ns::w, "styleId");
        const std::string type = attribute_text(s, ns::w, "type");
        xmlNode* name = first_child_element(s, ns::w, "name");
        add(id, type.empty() ? std::string("paragraph") : type,
            lower_ascii(name != nullptr ? w_val(name) : id), s);
    }
}

void StyleIndex::add(const std::string& id, const std::string& type, const std::string& lower_name,
                     xmlNode* style)
{
    // emplace leaves an existing entry alone. A repeated id with a new name therefore gets a name
    // entry, while the id still leads to the earlier node.
    by_id_.emplace(id, style);
    by_name_.emplace(std::make_pair(type, lower_name), id);
    names_.insert(lower_name);
}

const std::string* StyleIndex::same_name(const std::string& type,
                                         const std::string& lower_name) const
{
    const auto found = by_name_.find({type, lower_name});
    return found != by_name_.end() ? &found->second : nullptr;
}

} // namespace quirebind
