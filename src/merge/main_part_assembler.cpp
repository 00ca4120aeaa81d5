#include "merge/main_part_assembler.h"

#include "error.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace quirebind {

namespace {

constexpr std::size_t flush_threshold = 256 * 1024;

bool is_w(xmlNode* node, const char* local)
{
    return is_element(node, ns::w, local);
}

std::vector<std::string> split_tokens(const std::string& text)
{
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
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
    read_master(master, visit_master);
}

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
        XmlCharPtr value(xmlNodeListGetString(a->doc, a->children, 1));
        tag.attributes.emplace_back(std::move(qname), value ? chars(value.get()) : "");
    }
    return tag;
}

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

void MainPartAssembler::flush(bool force)
{
    if (pending_.size() >= flush_threshold || (force && !pending_.empty())) {
        body_.write(pending_);
        pending_.clear();
    }
}

void MainPartAssembler::read_master(const Package& master, const Visitor& visit)
{
    PartReader reader(master, master.main_part());
    std::string epilogue;
    bool root_seen = false;
    bool root_closed = false;
    bool has = reader.read();
    while (has) {
        const int type = reader.type();
        const int depth = reader.depth();
        xmlNode* node = reader.node();
        if (depth == 0) {
            if (type == XML_READER_TYPE_ELEMENT) {
                if (!is_w(node, "document")) {
                    not_word(master, node);
                }
                root_seen = true;
                standalone_ = node->doc != nullptr && node->doc->standalone == 1;
                root_ = capture_tag(node);
                for (const auto& [prefix, uri] : root_.declarations) {
                    namespaces_.bind_root(prefix, uri);
                    if (uri == ns::mc && !prefix.empty()) {
                        mc_prefix_ = prefix;
                    }
                }
                for (const auto& [qname, value] : root_.attributes) {
                    if (!mc_prefix_.empty() && qname == mc_prefix_ + ":Ignorable") {
                        for (auto& token : split_tokens(value)) {
                            const std::string* uri = namespaces_.lookup(token);
                            if (uri != nullptr) {
                                ignorable_uris_.insert(*uri);
                            }
                            ignorable_.push_back(std::move(token));
                        }
                    }
                }
                if (reader.is_empty_element()) {
                    root_closed = true;
                }
                has = reader.read();
                continue;
            }
            if (type == XML_READER_TYPE_END_ELEMENT) {
                root_closed = true;
                has = reader.read();
                continue;
            }
            if (type == XML_READER_TYPE_COMMENT || type == XML_READER_TYPE_PROCESSING_INSTRUCTION) {
                XmlWriter w(root_seen ? epilogue : prolog_, namespaces_);
                w.write(reader.expand());
                has = reader.skip();
                continue;
            }
            has = reader.read();
            continue;
        }
        if (depth == 1 && type == XML_READER_TYPE_ELEMENT && is_w(node, "body")) {
            has_body_ = true;
            const Tag body_tag = capture_tag(node);
            for (const auto& [prefix, uri] : body_tag.declarations) {
                namespaces_.bind_body(prefix, uri);
            }
            render_tag(before_body_, body_tag);
            if (reader.is_empty_element()) {
                has = reader.read();
            } else {
                has = reader.read();
                while (has && reader.depth() >= 2) {
                    const int child_type = reader.type();
                    if (reader.depth() > 2 || (child_type != XML_READER_TYPE_ELEMENT &&
                                               child_type != XML_READER_TYPE_COMMENT &&
                                               child_type != XML_READER_TYPE_PROCESSING_INSTRUCTION)) {
                        has = reader.read(); // text between blocks
                        continue;
                    }
                    xmlNode* child = reader.expand();
                    if (visit) {
                        (void)visit(child); // the master's own content is only looked at
                    }
                    if (closing_sectpr_.empty() && is_w(child, "sectPr")) {
                        XmlWriter w(closing_sectpr_, namespaces_);
                        w.write(child);
                    } else {
                        writer_.write(child);
                        flush(false);
                    }
                    has = reader.skip();
                }
                // now at the body's end tag
                if (has && reader.type() == XML_READER_TYPE_END_ELEMENT) {
                    has = reader.read();
                }
            }
            after_body_ += "</";
            after_body_ += body_tag.qname;
            after_body_ += '>';
            continue;
        }
        if (depth == 1 && (type == XML_READER_TYPE_ELEMENT || type == XML_READER_TYPE_COMMENT ||
                           type == XML_READER_TYPE_PROCESSING_INSTRUCTION)) {
            XmlWriter w(has_body_ ? after_body_ : before_body_, namespaces_);
            w.write(reader.expand());
            has = reader.skip();
            continue;
        }
        has = reader.read();
    }
    if (!root_seen || !root_closed) {
        throw Error("cannot read " + master.name() + ": its main part '" + master.main_part() +
                    "' holds no document");
    }
    after_body_ += "</";
    after_body_ += root_.qname;
    after_body_ += '>';
    after_body_ += epilogue;
    writer_.reset_cache();
}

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

std::size_t MainPartAssembler::append(const Package& later, const Visitor& visit)
{
    PartReader reader(later, later.main_part());
    writer_.reset_cache();
    std::size_t moved = 0;
    bool body_seen = false;
    bool has = reader.read();
    while (has) {
        const int type = reader.type();
        const int depth = reader.depth();
        if (type != XML_READER_TYPE_ELEMENT) {
            has = reader.read();
            continue;
        }
        xmlNode* node = reader.node();
        if (depth == 0) {
            if (!is_w(node, "document")) {
                not_word(later, node);
            }
            note_ignorable(node);
            has = reader.read();
            continue;
        }
        if (depth == 1 && !is_w(node, "body")) {
            has = reader.skip();
            continue;
        }
        if (depth != 1) {
            has = reader.read();
            continue;
        }
        body_seen = true;
        if (reader.is_empty_element()) {
            break;
        }
        has = reader.read();
        while (has && reader.depth() >= 2) {
            const int child_type = reader.type();
            if (reader.depth() > 2 ||
                (child_type != XML_READER_TYPE_ELEMENT && child_type != XML_READER_TYPE_COMMENT &&
                 child_type != XML_READER_TYPE_PROCESSING_INSTRUCTION)) {
                has = reader.read();
                continue;
            }
            xmlNode* child = reader.expand();
            if (is_w(child, "sectPr")) {
                has = reader.skip();
                continue;
            }
            if (!has_body_) {
                throw Error("cannot merge into the first document: its main part has no body "
                            "(w:body) to take the content of " + later.name());
            }
            if (!visit || visit(child)) {
                writer_.write(child);
                flush(false);
                ++moved;
            }
            has = reader.skip();
        }
        // The rest of the document is not used, but it is read: a damaged part is refused whole.
        while (has) {
            has = reader.read();
        }
    }
    if (!body_seen) {
        throw Error("cannot read " + later.name() + ": its main document has no body (w:body)");
    }
    writer_.reset_cache();
    return moved;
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

    std::string tail = closing_sectpr_ + after_body_;

    CompressedPart part;
    std::string head_z;
    std::uint32_t head_crc = 0;
    deflate_piece(head, level_, false, head_z, head_crc);
    std::string tail_z;
    std::uint32_t tail_crc = 0;
    deflate_piece(tail, level_, true, tail_z, tail_crc);

    part.crc = head_crc;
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
