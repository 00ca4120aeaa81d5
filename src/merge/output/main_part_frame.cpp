/*
 * Collects the text around the master's body as strings and gives it back in two pieces, head and
 * tail. The read methods append in document order, so they must be called in the order the parser
 * meets the nodes, with close after the last of them. Later roots may still add ignorable prefixes
 * through note_ignorable, and the root's start tag is put together only in head, from what has
 * gathered by then.
 */
#include "merge/output/main_part_frame.h"

#include "merge/xml/wordml.h"

#include <algorithm>

namespace quirebind {

namespace {

std::string prefix_of(const xmlNs* ns)
{
    return ns != nullptr && ns->prefix != nullptr ? chars(ns->prefix) : "";
}

} // namespace

// Copies everything into strings, so the tag can be rendered after the tree is gone. Values are
// held with entities resolved and are escaped again by render_tag; an attribute for which libxml2
// returns no string becomes an empty one.
MainPartFrame::Tag MainPartFrame::capture_tag(xmlNode* element)
{
    Tag tag;
    if (element->ns != nullptr && element->ns->prefix != nullptr) {
        tag.qname = std::string(chars(element->ns->prefix)) + ":";
    }
    tag.qname += chars(element->name);
    for (const xmlNs* d = element->nsDef; d != nullptr; d = d->next) {
        tag.declarations.emplace_back(prefix_of(d), d->href != nullptr ? chars(d->href) : "");
    }
    for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        std::string qname = a->ns != nullptr && a->ns->prefix != nullptr
                                ? std::string(chars(a->ns->prefix)) + ":" + chars(a->name)
                                : std::string(chars(a->name));
        XmlCharPtr value(xmlNodeListGetString(a->doc, a->children, 1));
        tag.attributes.emplace_back(std::move(qname), value ? chars(value.get()) : "");
    }
    return tag;
}

// Writes an open start tag even for an element without content; the matching end tag goes into
// after_body_. An empty prefix gives xmlns="...", the prefix w gives xmlns:w="...".
void MainPartFrame::render_tag(std::string& out, const Tag& tag)
{
    out += '<';
    out += tag.qname;
    for (const auto& [prefix, uri] : tag.declarations) {
        out += prefix.empty() ? " xmlns" : " xmlns:";
        out += prefix;
        out += "=\"";
        XmlWriter::escape_attribute(out, uri.c_str());
        out += '"';
    }
    for (const auto& [qname, value] : tag.attributes) {
        out += ' ';
        out += qname;
        out += "=\"";
        XmlWriter::escape_attribute(out, value.c_str());
        out += '"';
    }
    out += '>';
}

void MainPartFrame::read_root(xmlNode* root)
{
    // libxml2 also uses 0 and negative values here, for "no" and for a missing declaration; only 1
    // means "yes".
    standalone_ = root->doc != nullptr && root->doc->standalone == 1;
    root_ = capture_tag(root);
    for (const auto& [prefix, uri] : root_.declarations) {
        namespaces_.bind_root(prefix, uri);
        if (uri == ns::mc && !prefix.empty()) {
            mc_prefix_ = prefix;
        }
    }
    // Needs the loop above to be done: it finds the prefix of the Ignorable attribute and binds
    // the prefixes looked up here. A token with no binding stays in the list but adds no URI.
    for (const auto& [qname, value] : root_.attributes) {
        if (mc_prefix_.empty() || qname != mc_prefix_ + ":Ignorable") {
            continue;
        }
        for (auto& token : split_tokens(value)) {
            if (const std::string* uri = namespaces_.lookup(token)) {
                ignorable_uris_.insert(*uri);
            }
            ignorable_.push_back(std::move(token));
        }
    }
}

void MainPartFrame::read_body_start(xmlNode* body)
{
    const Tag tag = capture_tag(body);
    for (const auto& [prefix, uri] : tag.declarations) {
        namespaces_.bind_body(prefix, uri);
    }
    render_tag(before_body_, tag);
    // The body's end tag has to be first in after_body_, ahead of the root children that
    // read_other adds once the body is closed.
    after_body_ += "</" + tag.qname + ">";
}

void MainPartFrame::read_other(xmlNode* node, bool inside_root, bool root_seen, bool body_closed)
{
    std::string& target = !inside_root  ? (root_seen ? epilogue_ : prolog_)
                          : body_closed ? after_body_
                                        : before_body_;
    XmlWriter(target, namespaces_).write(node);
}

// Call it once, after everything behind the root has been read: epilogue_ is copied here, so a
// comment read later would not reach the tail.
void MainPartFrame::close()
{
    after_body_ += "</" + root_.qname + ">";
    after_body_ += epilogue_;
}

void MainPartFrame::note_ignorable(xmlNode* later_root)
{
    const xmlChar* value = attribute(later_root, ns::mc, "Ignorable");
    if (value == nullptr) {
        return;
    }
    for (const auto& token : split_tokens(chars(value))) {
        const xmlNs* ns = xmlSearchNs(later_root->doc, later_root, xchars(token.c_str()));
        if (ns == nullptr || ns->href == nullptr) {
            continue;
        }
        // Compared by URI, because two documents may use different prefixes for one namespace. If
        // the master ignores a URI as "a" and a later root lists it as "b", nothing is added; a
        // new URI is listed under the prefix the output has for it, with the token as the
        // suggestion.
        const std::string uri = chars(ns->href);
        if (!ignorable_uris_.insert(uri).second) {
            continue;
        }
        ignorable_.push_back(namespaces_.prefix_for(uri, token, true));
    }
}

std::string MainPartFrame::head()
{
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"";
    head += standalone_ ? " standalone=\"yes\"?>\r\n" : "?>\r\n";
    head += prolog_;
    // Works on a copy, so root_ keeps the master's own declarations and attributes.
    Tag root = root_;
    for (const auto& [prefix, uri] : namespaces_.added()) {
        root.declarations.emplace_back(prefix, uri);
    }
    if (!ignorable_.empty()) {
        const std::string mc = namespaces_.prefix_for(ns::mc, "mc", true);
        // prefix_for may have bound the prefix only just now, after added() was gone through, so
        // the declaration is added here if it is not there yet. A second one of the same name
        // would make the XML malformed.
        if (std::none_of(root.declarations.begin(), root.declarations.end(),
                         [&](const auto& d) { return d.first == mc; })) {
            root.declarations.emplace_back(mc, ns::mc);
        }
        std::string list;
        for (const auto& p : ignorable_) {
            list += list.empty() ? "" : " ";
            list += p;
        }
        bool replaced = false;
        for (auto& [qname, value] : root.attributes) {
            if (qname == mc + ":Ignorable") {
                value = list;
                replaced = true;
            }
        }
        if (!replaced) {
            root.attributes.emplace_back(mc + ":Ignorable", list);
        }
    }
    render_tag(head, root);
    head += before_body_;
    return head;
}

} // namespace quirebind
