// Relationships and the parts they reach, media told apart by their bytes, and the namespaces
// an output part needs before content from a later part goes into it.
#include "merge/carry/parts.h"

#include "merge/carry/marks.h"
#include "merge/carry/sections.h"
#include "merge/carry/styles.h"
#include "merge/output/output_document.h"
#include "merge/carry/markup.h"
#include "merge/output/reference_rules.h"

#include "quoted.h"

#include <zlib.h>

#include <cstring>
#include <functional>
#include <new>

namespace quirebind {

std::string Parts::relationship(const CarryContext& context, const std::string& id)
{
    const auto key = std::make_tuple(context.source_part, id, context.target_part);
    const auto cached = relationships_.find(key);
    if (cached != relationships_.end()) {
        return cached->second;
    }
    std::string result;
    const std::optional<Relationship> rel = c_.later.relationships(context.source_part).find(id);
    if (rel && !rel->external && rel->target.size() > 1 && rel->target[0] == '#') {
        result = c_.marks.fragment_link(context, *rel, id);
    } else if (rel && is_macro_relationship(rel->type)) {
        // Macros are never carried (the output is a plain document): the reference goes.
    } else if (rel) {
        if (rel->external) {
            result = c_.out.relate_external(context.target_part, rel->type, rel->target, id);
        } else if (is_document_level(rel->type)) {
            const std::optional<Relationship> own =
                c_.out.writer().relationships(context.target_part).first_of_type(rel->type);
            result = own ? own->id : std::string();
        } else {
            const std::string part = c_.later.target_part(context.source_part, *rel);
            if (!part.empty() && !is_macro_content_type(c_.later.content_type(part))) {
                const bool first = part_map_.count(part) == 0;
                const std::string copied = copy_part(part, rel->type);
                result = c_.out.relate(context.target_part, rel->type, copied, id);
                if (first && rel->type == std::string(reltype::base) + "diagramData") {
                    carry_diagram_drawing(context, part, copied);
                }
            }
        }
    }
    relationships_.emplace(key, result);
    return result;
}

std::string Parts::copy_part(const std::string& source_part, const std::string& type)
{
    const auto cached = part_map_.find(source_part);
    if (cached != part_map_.end()) {
        return cached->second;
    }
    std::string content_type = c_.later.content_type(source_part);
    if (content_type.empty()) {
        content_type = "application/octet-stream";
    }
    const Relationships& rels = c_.later.relationships(source_part);
    if (rels.empty() && is_media_type(content_type) && !is_story_type(type)) {
        const std::string copied = copy_media(source_part, content_type);
        part_map_.emplace(source_part, copied);
        return copied;
    }

    // The name and content type are settled now, so whatever refers to the part has its final
    // name; the content is carried later, from the queue. A chain of parts (a header relating to
    // the next, thousands deep) is then a loop, not a recursion per part.
    const std::string name = c_.out.unused_part_name(source_part);
    part_map_.emplace(source_part, name);
    c_.out.writer().content_types().set(name, content_type);
    pending_.push_back(PendingPart{source_part, name, type});
    return name;
}

void Parts::carry_pending()
{
    if (carrying_pending_) {
        return; // the loop below, further up, takes what was queued
    }
    carrying_pending_ = true;
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{carrying_pending_};
    while (!pending_.empty()) {
        const PendingPart next = std::move(pending_.front());
        pending_.pop_front();
        carry_part_content(next.source_part, next.name, next.type);
    }
}

void Parts::carry_part_content(const std::string& source_part, const std::string& name,
                               const std::string& type)
{
    if (is_story_type(type)) {
        // A header or footer is content like the body: it is carried the same way.
        XmlDocPtr doc = c_.later.read_xml_part(source_part);
        struct SharedStyles
        {
            Styles& styles;
            bool saved;
            SharedStyles(Styles& s, bool on) : styles(s), saved(s.share_only(false))
            {
                styles.share_only(saved || on);
            }
            ~SharedStyles() { styles.share_only(saved); }
        } shared_styles(c_.styles, !c_.sections.kept());
        c_.carrier.carry(xmlDocGetRootElement(doc.get()), source_part, name);
        note_content_ids(xmlDocGetRootElement(doc.get()), c_.out);
        c_.out.writer().put(name, serialize_xml(doc.get()));
        return;
    }
    // Anything else is copied as it is (unless already rewritten, as a diagram's data is), with
    // the parts it refers to under the same ids.
    if (rewritten_.count(name) == 0) {
        c_.out.writer().copy_compressed(name, c_.later, source_part);
    }
    const Relationships& rels = c_.later.relationships(source_part);
    if (rels.empty()) {
        return;
    }
    Relationships& copied_rels = c_.out.writer().relationships(name);
    for (const auto& rel : rels.all()) {
        if (is_macro_relationship(rel.type)) {
            continue; // macros are never carried
        }
        if (rel.external) {
            copied_rels.add_preferring(rel.id, rel.type, rel.target, true);
            continue;
        }
        const std::string target = c_.later.target_part(source_part, rel);
        if (target.empty() || is_macro_content_type(c_.later.content_type(target))) {
            continue; // already broken in the later document, or a macro part
        }
        const std::string copied = copy_part(target, rel.type);
        copied_rels.add_preferring(rel.id, rel.type, relative_target(name, copied), false);
    }
}

// A SmartArt diagram's data names the drawing made from it by a relationship of the part that
// shows the diagram (dsp:dataModelExt/@relId), not of its own: that one comes along too.
void Parts::carry_diagram_drawing(const CarryContext& context, const std::string& source_data,
                                  const std::string& output_data)
{
    static const char* const dsp = "http://schemas.microsoft.com/office/drawing/2008/diagram";
    XmlDocPtr doc = c_.later.read_xml_part(source_data);
    bool changed = false;
    xmlNode* node = xmlDocGetRootElement(doc.get());
    xmlNode* const root = node;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE && is_element(node, dsp, "dataModelExt")) {
            const std::string id = attribute_text(node, nullptr, "relId");
            if (!id.empty()) {
                const std::string mapped = relationship(context, id);
                if (mapped != id) {
                    if (mapped.empty()) {
                        xmlUnsetProp(node, xchars("relId"));
                    } else {
                        xmlSetProp(node, xchars("relId"), xchars(mapped.c_str()));
                    }
                    changed = true;
                }
            }
        }
        node = next_node(node, root);
    }
    if (changed) {
        c_.out.writer().put(output_data, serialize_xml(doc.get()));
        rewritten_.insert(output_data);
    }
}

std::string Parts::copy_media(const std::string& source_part, const std::string& content_type)
{
    // Pictures are matched by the size and CRC their ZIP entries give, then compared byte for
    // byte as streams: a picture may unpack to gigabytes, and none is held whole.
    const auto size_and_crc = c_.later.stored_size_and_crc(source_part);
    const std::string same = c_.out.media().find(
        size_and_crc, [&](const std::string& part) { return same_contents(source_part, part); });
    if (!same.empty()) {
        return same;
    }
    const std::string name = c_.out.unused_part_name(source_part);
    c_.out.writer().content_types().set(name, content_type);
    c_.out.writer().copy_compressed(name, c_.later, source_part);
    c_.out.media().add(size_and_crc, name);
    return name;
}

bool Parts::same_contents(const std::string& source_part, const std::string& output_part)
{
    // The output's copy is read a piece at a time while the later part is read alongside.
    std::uint64_t size_ignored = 0;
    ZipFilePtr file = c_.later.open_part(source_part, &size_ignored);
    std::string mine;
    bool same = c_.out.writer().read_pieces(output_part, [&](const char* data, std::size_t n) {
        mine.resize(n);
        std::size_t got = 0;
        while (got < n) {
            const zip_int64_t r = zip_fread(file.get(), mine.data() + got, n - got);
            if (r < 0) {
                throw Error("cannot read " + c_.later.name() + ": part '" + source_part +
                            "': " + zip_error_text(file.get()));
            }
            if (r == 0) {
                return false;
            }
            got += static_cast<std::size_t>(r);
        }
        return std::memcmp(mine.data(), data, n) == 0;
    });
    if (!same) {
        return false;
    }
    // Read to its end, so that the later part's size and CRC are checked before it is trusted.
    char extra;
    const zip_int64_t r = zip_fread(file.get(), &extra, 1);
    if (r < 0) {
        throw Error("cannot read " + c_.later.name() + ": part '" + source_part +
                    "': " + zip_error_text(file.get()));
    }
    if (r > 0) {
        throw Error("cannot read " + c_.later.name() + ": part '" + source_part +
                    "' is longer than its ZIP entry says (the file is damaged)");
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Namespaces of the output's shared parts

void Parts::align_namespaces(OutputTree& tree, xmlDoc* source)
{
    if (!aligned_.insert({&tree, source}).second) {
        return;
    }
    xmlNode* from = xmlDocGetRootElement(source);
    xmlNode* to = tree.root();
    if (from == nullptr || to == nullptr) {
        return;
    }
    for (xmlNs* d = from->nsDef; d != nullptr; d = d->next) {
        if (d->href == nullptr || xmlSearchNsByHref(tree.doc.get(), to, d->href) != nullptr) {
            continue;
        }
        std::string prefix = d->prefix != nullptr ? chars(d->prefix) : "ns";
        for (unsigned n = 1; xmlSearchNs(tree.doc.get(), to, xchars(prefix.c_str())) != nullptr;
             ++n) {
            prefix = (d->prefix != nullptr ? chars(d->prefix) : "ns") + std::to_string(n);
        }
        xmlNewNs(to, d->href, xchars(prefix.c_str()));
        tree.changed = true;
    }
    const xmlChar* ignorable = attribute(from, ns::mc, "Ignorable");
    if (ignorable == nullptr) {
        return;
    }
    std::string list = attribute_text(to, ns::mc, "Ignorable");
    std::string tokens = chars(ignorable);
    std::size_t i = 0;
    bool grew = false;
    while (i < tokens.size()) {
        while (i < tokens.size() && std::isspace(static_cast<unsigned char>(tokens[i]))) {
            ++i;
        }
        const std::size_t start = i;
        while (i < tokens.size() && !std::isspace(static_cast<unsigned char>(tokens[i]))) {
            ++i;
        }
        if (i == start) {
            break;
        }
        const std::string prefix = tokens.substr(start, i - start);
        const xmlNs* ns = xmlSearchNs(source, from, xchars(prefix.c_str()));
        if (ns == nullptr) {
            continue;
        }
        const xmlNs* mine = xmlSearchNsByHref(tree.doc.get(), to, ns->href);
        if (mine == nullptr || mine->prefix == nullptr) {
            continue;
        }
        const std::string own = chars(mine->prefix);
        if ((" " + list + " ").find(" " + own + " ") == std::string::npos) {
            list += list.empty() ? own : " " + own;
            grew = true;
        }
    }
    if (grew) {
        xmlNs* mc = xmlSearchNsByHref(tree.doc.get(), to, xchars(ns::mc));
        if (mc == nullptr) {
            mc = xmlNewNs(to, xchars(ns::mc), xchars("mc"));
        }
        xmlSetNsProp(to, mc, xchars("Ignorable"), xchars(list.c_str()));
        tree.changed = true;
    }
}

xmlNode* Parts::copy_into(xmlNode* node, OutputTree& tree, xmlNode* parent, xmlNode* before)
{
    xmlNode* copy = xmlDocCopyNode(node, tree.doc.get(), 1);
    if (copy == nullptr) {
        throw std::bad_alloc(); // for the merge's own message, naming the file
    }
    if (before != nullptr) {
        xmlAddPrevSibling(before, copy);
    } else {
        xmlAddChild(parent, copy);
    }
    // The copy declared the namespaces it uses on itself; the ones its new place already binds
    // go again.
    // (1: XML_DOM_RECONNS_REMOVEREDUND, which libxml2 does not export.)
    xmlDOMWrapReconcileNamespaces(nullptr, copy, 1);
    tree.changed = true;
    return copy;
}

xmlNode* Parts::move_into(xmlNode* node, OutputTree& tree, xmlNode* parent, xmlNode* before)
{
    if (node->doc == tree.doc.get()) {
        return node; // already there
    }
    adopt_node(node, parent, before);
    tree.changed = true;
    return node;
}

} // namespace quirebind
