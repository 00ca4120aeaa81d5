/*
 * Builds the output's main document part as one compressed stream, with the master's body first
 * and each later document's body after it. The constructor reads the master once: its root tag,
 * body tag and closing section properties are kept as text, while its other body children are
 * serialized into a buffer that is compressed piece by piece. Each append sends a later document's
 * body children through the same writer and buffer. The root tag is rendered only in finish,
 * because the namespaces and ignorable prefixes that later documents add are not known before
 * then. So finish comes last, after every append, and joins head, body and tail.
 */
#include "merge/main_part_assembler.h"

#include "error.h"
#include "merge/body_stream.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace quirebind {

namespace {

// Compared after each body child, so the buffer can exceed 256 KiB by the size of the last child
// written.
constexpr std::size_t flush_threshold = std::size_t{256} * 1024;

bool is_w(xmlNode* node, const char* local)
{
    return is_element(node, ns::w, local);
}

std::vector<std::string> split_tokens(const std::string& text)
{
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        // The cast matters: isspace is undefined for negative values, which a plain char holds for
        // non-ASCII bytes.
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        // Trailing white space leaves start at the end of the text, so no empty token is added: "
        // w14  wp14 " gives "w14" and "wp14".
        if (i > start) {
            tokens.push_back(text.substr(start, i - start));
        }
    }
    return tokens;
}

std::string prefix_of(const xmlNs* ns)
{
    return ns != nullptr && ns->prefix != nullptr ? chars(ns->prefix) : "";
}

[[noreturn]] void not_word(const Package& package, xmlNode* root)
{
    // Strict documents use another namespace for the same element names, so they fail the same
    // root check; they get their own message because the user can convert them.
    if (std::strcmp(namespace_of(root), ns::w_strict) == 0) {
        throw Error("cannot read " + package.name() +
                    ": it is a Strict Open XML document, which cannot be merged; open it in Word "
                    "and save it as a Word Document (.docx)");
    }
    throw Error("cannot read " + package.name() + ": its main part '" + package.main_part() +
                "' is not a WordprocessingML document");
}

} // namespace

MainPartAssembler::MainPartAssembler(const Package& master, int level, const Visitor& visit_master)
    : level_(level), writer_(pending_, namespaces_), body_(level)
{
    master_name_ = master.name();
    read_master(master, visit_master);
}

// Copies names, declarations and attributes into strings, keeping the source's prefixes, so that
// the root's tag can still be extended and rendered in finish, long after the master was read.
MainPartAssembler::Tag MainPartAssembler::capture_tag(xmlNode* element)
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
        // The value comes back with entities replaced, which is why render_tag escapes it again;
        // libxml2 returns null for an empty attribute, stored here as "".
        XmlCharPtr value(xmlNodeListGetString(a->doc, a->children, 1));
        tag.attributes.emplace_back(std::move(qname), value ? chars(value.get()) : "");
    }
    return tag;
}

// Writes a start tag only, so the caller must supply the matching end tag. A declaration with an
// empty prefix becomes xmlns="...", one with prefix "w" becomes xmlns:w="...".
void MainPartAssembler::render_tag(std::string& out, const Tag& tag)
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

// Without force, small amounts stay in the buffer so that compression works on large pieces;
// finish forces out the remainder.
void MainPartAssembler::flush(bool force)
{
    if (pending_.size() >= flush_threshold || (force && !pending_.empty())) {
        body_.write(pending_);
        pending_.clear();
    }
}

void MainPartAssembler::read_master(const Package& master, const Visitor& visit)
{
    struct Reader : BodyStream::Handler
    {
        MainPartAssembler& self;
        const Package& master;
        const Visitor& visit;
        std::string epilogue;
        bool root_seen = false;
        bool body_closed = false;

        Reader(MainPartAssembler& s, const Package& m, const Visitor& v) : self(s), master(m), visit(v) {}

        void root(xmlNode* root) override
        {
            if (!is_w(root, "document")) {
                not_word(master, root);
            }
            root_seen = true;
            self.standalone_ = root->doc != nullptr && root->doc->standalone == 1;
            self.root_ = capture_tag(root);
            // This loop must run before the attribute loop, which needs the mc prefix to recognise
            // the Ignorable attribute and the bindings to look up its tokens.
            for (const auto& [prefix, uri] : self.root_.declarations) {
                self.namespaces_.bind_root(prefix, uri);
                if (uri == ns::mc && !prefix.empty()) {
                    self.mc_prefix_ = prefix;
                }
            }
            for (const auto& [qname, value] : self.root_.attributes) {
                if (self.mc_prefix_.empty() || qname != self.mc_prefix_ + ":Ignorable") {
                    continue;
                }
                for (auto& token : split_tokens(value)) {
                    if (const std::string* uri = self.namespaces_.lookup(token)) {
                        self.ignorable_uris_.insert(*uri);
                    }
                    // The master's tokens keep their order and spelling, since its own prefixes
                    // stay declared on the output's root.
                    self.ignorable_.push_back(std::move(token));
                }
            }
        }
        void body_start(xmlNode* body) override
        {
            self.has_body_ = true;
            const Tag tag = capture_tag(body);
            for (const auto& [prefix, uri] : tag.declarations) {
                self.namespaces_.bind_body(prefix, uri);
            }
            render_tag(self.before_body_, tag);
            self.after_body_ += "</" + tag.qname + ">";
        }
        void body_child(xmlNode* child) override
        {
            if (visit) {
                (void)visit(child); // the master's own content is only looked at
            }
            // The first section properties directly in the body are held back until finish,
            // because they must remain the body's last child once later documents have been
            // appended.
            if (self.closing_sectpr_.empty() && is_w(child, "sectPr")) {
                XmlWriter(self.closing_sectpr_, self.namespaces_).write(child);
            } else {
                self.writer_.write(child);
                self.flush(false);
            }
        }
        void body_end(xmlNode*) override { body_closed = true; }
        void other(xmlNode* node, bool inside_root) override
        {
            // Nodes outside the body go back where they stood: before the root, before the body,
            // after it, or after the root. If the master has no body, everything inside the root
            // lands in before_body_.
            std::string& target = !inside_root ? (root_seen ? epilogue : self.prolog_)
                                  : body_closed ? self.after_body_
                                                : self.before_body_;
            XmlWriter(target, self.namespaces_).write(node);
        }
    } reader(*this, master, visit);

    BodyStream(master, master.main_part()).run(reader);
    if (!reader.root_seen) {
        throw Error("cannot read " + master.name() + ": its main part '" + master.main_part() +
                    "' holds no document");
    }
    // The body's end tag and whatever followed it are already in after_body_, so the root's end
    // tag goes here, ahead of the nodes that came after the root.
    after_body_ += "</" + root_.qname + ">";
    after_body_ += reader.epilogue;
    writer_.reset_cache();
}

// Merges by namespace URI, not prefix, since two documents may bind one prefix differently. If the
// master ignores w14 and a later document lists "w14 w15" with the same w14 namespace, only w15 is
// added, under the prefix the output uses for it.
void MainPartAssembler::note_ignorable(xmlNode* later_root)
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
        const std::string uri = chars(ns->href);
        if (!ignorable_uris_.insert(uri).second) {
            continue;
        }
        ignorable_.push_back(namespaces_.prefix_for(uri, token, true));
    }
}

std::size_t MainPartAssembler::append(const Package& later, ElementHook* hook)
{
    struct Reader : BodyStream::Handler
    {
        MainPartAssembler& self;
        const Package& later;
        ElementHook* hook;
        std::size_t moved = 0;
        bool body_seen = false;

        Reader(MainPartAssembler& s, const Package& l, ElementHook* h) : self(s), later(l), hook(h) {}

        void root(xmlNode* root) override
        {
            if (!is_w(root, "document")) {
                not_word(later, root);
            }
            self.note_ignorable(root);
        }
        void body_start(xmlNode*) override { body_seen = true; }
        void body_child(xmlNode* child) override
        {
            // A later document's closing section properties are not moved, so its last section
            // takes on the master's.
            if (is_w(child, "sectPr")) {
                return;
            }
            if (!self.has_body_) {
                // Only now, when there is content to put in it, does the master's lack matter.
                throw Error("cannot read " + self.master_name_ + ": its main document has no body (w:body)");
            }
            // Only children for which the writer returns true are counted, so the result can be
            // lower than the number of children read.
            if (self.writer_.write(child, hook)) {
                ++moved;
            }
            self.flush(false);
        }
        void body_end(xmlNode*) override {}
        void other(xmlNode*, bool) override {} // only the body is used
    } reader(*this, later, hook);

    writer_.reset_cache();
    BodyStream(later, later.main_part()).run(reader);
    writer_.reset_cache();
    // A missing body is an error, but an empty one is accepted and moves nothing.
    if (!reader.body_seen) {
        throw Error("cannot read " + later.name() + ": its main document has no body (w:body)");
    }
    return reader.moved;
}

CompressedPart MainPartAssembler::finish()
{
    flush(true);
    DeflatedData body = body_.finish();

    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"";
    head += standalone_ ? " standalone=\"yes\"?>\r\n" : "?>\r\n";
    head += prolog_;
    Tag root = root_;
    for (const auto& [prefix, uri] : namespaces_.added()) {
        root.declarations.emplace_back(prefix, uri);
    }
    if (!ignorable_.empty()) {
        const std::string mc = namespaces_.prefix_for(ns::mc, "mc", true);
        // The declarations were copied before this prefix was asked for, so a newly assigned one
        // is not yet among them; the check also prevents declaring it twice.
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
                // Replacing the value loses nothing, as the list starts with the master's own
                // tokens.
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

    std::string tail = closing_sectpr_ + after_body_;

    CompressedPart part;
    std::string head_z;
    std::uint32_t head_crc = 0;
    deflate_piece(head, level_, false, head_z, head_crc);
    std::string tail_z;
    std::uint32_t tail_crc = 0;
    // Only the tail is marked as the last piece: a deflate stream that ended earlier would make
    // readers stop before the rest.
    deflate_piece(tail, level_, true, tail_z, tail_crc);

    part.crc = head_crc;
    // Each combine takes the uncompressed length of the piece being added, in output order. With a
    // head of 2000 bytes, a body of 50000 and a tail of 100, the lengths passed are 50000 and 100,
    // and the part's size is 52100.
    part.crc = static_cast<std::uint32_t>(crc32_combine(part.crc, body.crc, static_cast<z_off_t>(body.size)));
    part.crc = static_cast<std::uint32_t>(crc32_combine(part.crc, tail_crc, static_cast<z_off_t>(tail.size())));
    part.size = head.size() + body.size + tail.size();
    part.chunks.reserve(body.chunks.size() + 2);
    part.chunks.push_back(std::move(head_z));
    for (auto& c : body.chunks) {
        part.chunks.push_back(std::move(c));
    }
    part.chunks.push_back(std::move(tail_z));
    return part;
}

} // namespace quirebind
