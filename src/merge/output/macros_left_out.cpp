#include "merge/output/macros_left_out.h"

#include "quoted.h"
#include "merge/output/reference_rules.h"
#include "merge/package/package_writer.h"
#include "merge/xml/wordml.h"

#include <cstring>
#include <deque>

namespace quirebind {

namespace {

// The relationships of `part`, or none when they cannot be read: a damaged relationships part
// is left as the master has it, as it is when there are no macros.
const Relationships* relationships_of(const Package& package, const std::string& part)
{
    try {
        return &package.relationships(part);
    } catch (const Error&) {
        return nullptr;
    }
}

// Removes the attributes of `subtree` that name one of `ids` as a relationship; an element that
// is nothing without its part goes whole, unless it is the subtree's root. True when any went.
bool strip_references(xmlNode* subtree, const std::set<std::string>& ids)
{
    bool changed = false;
    xmlNode* node = subtree;
    while (node != nullptr) {
        if (node->type != XML_ELEMENT_NODE) {
            node = next_node(node, subtree);
            continue;
        }
        std::vector<xmlAttr*> gone;
        for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
            if (a->ns == nullptr || a->ns->href == nullptr) {
                continue;
            }
            const WordNs ns = word_ns(chars(a->ns->href));
            const bool strict_r =
                std::strcmp(chars(a->ns->href),
                            "http://purl.oclc.org/ooxml/officeDocument/relationships") == 0;
            if (ns != WordNs::r && !strict_r &&
                !(ns == WordNs::o && std::strcmp(chars(a->name), "relid") == 0)) {
                continue;
            }
            XmlCharPtr value(xmlNodeListGetString(node->doc, a->children, 1));
            if (value && ids.count(chars(value.get())) != 0) {
                gone.push_back(a);
            }
        }
        if (gone.empty()) {
            node = next_node(node, subtree);
            continue;
        }
        changed = true;
        const char* local = chars(node->name);
        if (node != subtree &&
            nothing_without_its_part(classify_element(word_ns(namespace_of(node)), local), local)) {
            xmlNode* after = next_in_subtree(node, subtree);
            xmlUnlinkNode(node);
            xmlFreeNode(node);
            node = after;
            continue;
        }
        for (xmlAttr* a : gone) {
            xmlRemoveProp(a);
        }
        node = next_node(node, subtree);
    }
    return changed;
}

} // namespace

MacrosLeftOut::MacrosLeftOut(const Package& master) : master_(master)
{
    struct Edge
    {
        std::string source;
        std::string id;
        bool macro;
        std::string target; // "" when external or missing
    };
    std::vector<Edge> edges;
    std::set<std::string> read; // parts whose relationships are in `edges`
    const auto read_edges = [&](const std::string& part, std::vector<std::string>& reached) {
        if (!read.insert(part).second) {
            return;
        }
        const Relationships* rels = relationships_of(master, part);
        if (rels == nullptr) {
            return;
        }
        for (const Relationship& rel : rels->all()) {
            const std::string target = master.target_part(part, rel);
            edges.push_back({part, rel.id, is_macro_relationship(rel.type), target});
            reached.push_back(target);
        }
    };
    const auto macro_typed = [&](const std::string& part) {
        return is_macro_content_type(master.content_type(part));
    };

    // What the document uses: reached from the package's root by relationships that are not
    // macro ones, never through a part of a macro content type.
    std::set<std::string> kept = {"", master.main_part()};
    std::deque<std::string> queue = {"", master.main_part()};
    while (!queue.empty()) {
        const std::string part = queue.front();
        queue.pop_front();
        const std::size_t first = edges.size();
        std::vector<std::string> reached;
        read_edges(part, reached);
        for (std::size_t e = first; e < edges.size(); ++e) {
            const Edge& edge = edges[e];
            if (!edge.macro && !edge.target.empty() && !macro_typed(edge.target) &&
                kept.insert(edge.target).second) {
                queue.push_back(edge.target);
            }
        }
    }
    // The macros: parts of a macro content type, the targets of macro relationships, and what
    // they reach that the document does not use.
    std::set<std::string> macro;
    for (const std::string& name : master.entry_names()) {
        if (macro_typed(name) && name != master.main_part()) {
            macro.insert(name);
            queue.push_back(name);
        }
    }
    for (const Edge& edge : edges) {
        if (edge.macro && !edge.target.empty() && kept.count(edge.target) == 0 &&
            macro.insert(edge.target).second) {
            queue.push_back(edge.target);
        }
    }
    while (!queue.empty()) {
        const std::string part = queue.front();
        queue.pop_front();
        std::vector<std::string> reached;
        read_edges(part, reached);
        for (const std::string& target : reached) {
            if (!target.empty() && kept.count(target) == 0 && macro.insert(target).second) {
                queue.push_back(target);
            }
        }
    }
    removed_ = std::move(macro);
    for (const Edge& edge : edges) {
        if (removed_.count(edge.source) != 0) {
            continue; // goes with its part
        }
        if (edge.macro || (!edge.target.empty() && removed_.count(edge.target) != 0)) {
            dropped_[edge.source].insert(edge.id);
        }
    }
    const auto main = dropped_.find(master.main_part());
    main_ids_ = main != dropped_.end() ? &main->second : nullptr;
}

void MacrosLeftOut::strip_main(xmlNode* subtree) const
{
    if (main_ids_ != nullptr) {
        strip_references(subtree, *main_ids_);
    }
}

void MacrosLeftOut::apply(PackageWriter& output) const
{
    for (const std::string& part : removed_) {
        output.remove(part);
        output.remove(rels_part_name(part));
        output.content_types().remove_override(part);
    }
    for (const auto& [source, ids] : dropped_) {
        if (!source.empty() && !output.has(source)) {
            continue;
        }
        output.relationships(source).remove(std::vector<std::string>(ids.begin(), ids.end()));
        if (source.empty() || source == master_.main_part()) {
            continue; // the main part's references go as it is written
        }
        // Another part of the master (settings, a header) that refers to one of them is
        // written anew without those references; one that cannot be read keeps them.
        try {
            XmlDocPtr doc = parse_xml(output.contents(source), quoted(source));
            if (strip_references(xmlDocGetRootElement(doc.get()), ids)) {
                output.put(source, serialize_xml(doc.get()));
            }
        } catch (const Error&) {
        }
    }
    output.content_types().remove_types(is_macro_content_type);
    if (master_.kind() != Package::Kind::document) {
        output.content_types().set(master_.main_part(), ctype::document);
    }
}

bool has_macros(const Package& package)
{
    for (const auto& rel : package.relationships(package.main_part()).all()) {
        if (is_macro_relationship(rel.type)) {
            return true;
        }
    }
    for (const std::string& name : package.entry_names()) {
        if (is_macro_content_type(package.content_type(name))) {
            return true;
        }
    }
    return false;
}

} // namespace quirebind
