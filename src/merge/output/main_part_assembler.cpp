#include "merge/output/main_part_assembler.h"

#include "merge/package/part_reader.h"

#include "quoted.h"
#include "merge/xml/body_stream.h"
#include "merge/output/page_breaks.h"

#include <algorithm>
#include <optional>
#include <cstring>
#include <string_view>
#include <zlib.h>

namespace quirebind {

namespace {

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

namespace {

std::shared_ptr<Spool> spool_in(const std::string& spare_folder)
{
    auto spool = std::make_shared<Spool>();
    spool->set_spare_folder(spare_folder);
    return spool;
}

} // namespace

MainPartAssembler::MainPartAssembler(const Package& master, int level, const Visitor& visit_master,
                                     std::vector<std::size_t> stops,
                                     const std::string& spare_folder)
    : level_(level), writer_(pending_, namespaces_), raw_names_(namespaces_),
      // The body's compressed blocks wait in a temporary file, not in memory, for the archive.
      body_(level, std::size_t{1} << 20, ParallelDeflater::default_workers(),
            spool_in(spare_folder)),
      master_(&master), visit_master_(visit_master), stops_(std::move(stops))
{
    master_name_ = master.name();
    read_master(master, visit_master_, 0);
}

void MainPartAssembler::continue_master()
{
    if (stretch_ == 0 || stretch_ > stops_.size()) {
        return;
    }
    if (kept_later_section_) {
        // What the later documents wrote ends with the section they left open; the master's
        // content goes on in the section it was in.
        if (has_body_ && last_kind_ != LastBlock::none && last_kind_ != LastBlock::ends_section) {
            end_kept_section();
            closed_at_ = blocks_;
        }
        kept_later_section_ = false;
        kept_section_.clear();
    }
    read_master(*master_, visit_master_, stops_[stretch_ - 1]);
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

// Reads the master's main part for read_master: what frames the body the first time, and the
// body children of one stretch.
struct MainPartAssembler::MasterReader : BodyStream::Handler
{
    MainPartAssembler& self;
    const Package& master;
    const Visitor& visit;
    const bool first_pass;
    const std::size_t from;
    const std::size_t to;
    std::size_t index = 0;
    std::string epilogue;
    bool root_seen = false;
    bool body_closed = false;
    bool stop_section_found = false;

    MasterReader(MainPartAssembler& s, const Package& m, const Visitor& v, bool first,
                 std::size_t f, std::size_t t)
        : self(s), master(m), visit(v), first_pass(first), from(f), to(t)
    {
    }

    void root(xmlNode* root) override
    {
        if (!is_w(root, "document")) {
            not_word(master, root);
        }
        root_seen = true;
        if (!first_pass) {
            return;
        }
        self.standalone_ = root->doc != nullptr && root->doc->standalone == 1;
        self.root_ = capture_tag(root);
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
                self.ignorable_.push_back(std::move(token));
            }
        }
    }
    void body_start(xmlNode* body) override
    {
        if (!first_pass) {
            return;
        }
        self.has_body_ = true;
        const Tag tag = capture_tag(body);
        for (const auto& [prefix, uri] : tag.declarations) {
            self.namespaces_.bind_body(prefix, uri);
        }
        render_tag(self.before_body_, tag);
        self.after_body_ += "</" + tag.qname + ">";
    }
    // Section properties as a paragraph's section break: without a tracked change, whose
    // id the original keeps.
    void write_as_break(xmlNode* sect, std::string& out)
    {
        drop_tracked_change(sect);
        XmlWriter(out, self.namespaces_).write(sect);
    }
    void body_child(xmlNode* child) override
    {
        const std::size_t i = index++;
        if (visit) {
            // The master's own content is looked at (its section properties may gain even
            // headers), never dropped.
            (void)visit(child);
        }
        if (is_w(child, "sectPr")) {
            if (first_pass && self.closing_sectpr_.empty()) {
                XmlWriter(self.closing_sectpr_, self.namespaces_).write(child);
                write_as_break(child, self.section_break_);
            }
            return;
        }
        if (i < from) {
            return;
        }
        if (i >= to) {
            // Past the stop: the section being written into ends at the master's next
            // section break (the stop's own paragraph may hold it).
            if (!stop_section_found && is_w(child, "p")) {
                xmlNode* ppr = first_child_element(child, ns::w, "pPr");
                if (xmlNode* sect =
                        ppr != nullptr ? first_child_element(ppr, ns::w, "sectPr") : nullptr) {
                    self.master_section_.clear();
                    write_as_break(sect, self.master_section_);
                    stop_section_found = true;
                }
            }
            return;
        }
        if (i == from && !first_pass) {
            // The slot's paragraph: what took its place is written; a section break it holds
            // still ends its section.
            xmlNode* ppr = is_w(child, "p") ? first_child_element(child, ns::w, "pPr") : nullptr;
            if (ppr == nullptr || first_child_element(ppr, ns::w, "sectPr") == nullptr) {
                return;
            }
            for (xmlNode* c = child->children; c != nullptr;) {
                xmlNode* next = c->next;
                if (c != ppr) {
                    xmlUnlinkNode(c);
                    xmlFreeNode(c);
                }
                c = next;
            }
        }
        const std::size_t start = self.pending_.size();
        self.note_block(child, start, self.writer_.write(child));
        self.flush(false);
    }
    void body_end(xmlNode*) override { body_closed = true; }
    void other(xmlNode* node, bool inside_root) override
    {
        if (!first_pass) {
            return;
        }
        std::string& target = !inside_root  ? (root_seen ? epilogue : self.prolog_)
                              : body_closed ? self.after_body_
                                            : self.before_body_;
        XmlWriter(target, self.namespaces_).write(node);
    }
};

void MainPartAssembler::read_master(const Package& master, const Visitor& visit, std::size_t from)
{
    const bool first_pass = stretch_ == 0;
    const std::size_t to = stretch_ < stops_.size() ? stops_[stretch_] : SIZE_MAX;
    MasterReader reader(*this, master, visit, first_pass, from, to);

    writer_.reset_cache();
    stream_main_part(master, reader);
    writer_.reset_cache();
    if (!reader.root_seen) {
        throw Error("cannot read " + master.name() + ": its main part '" + master.main_part() +
                    "' holds no document");
    }
    if (first_pass) {
        after_body_ += "</" + root_.qname + ">";
        after_body_ += reader.epilogue;
        const std::string& w = namespaces_.prefix_for(ns::w, "w", false);
        w_prefix_ = w.empty() ? std::string() : w + ":";
        if (section_break_.empty()) {
            section_break_ = "<" + w_prefix_ + "sectPr/>";
        }
    }
    if (!reader.stop_section_found) {
        master_section_ = section_break_;
    }
    ++stretch_;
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

namespace {

// Passes every element on to the merge's hook, noting a section break as it goes by and
// giving the document's first section properties what the boundary says.
struct Watch : ElementHook
{
    ElementHook* inner = nullptr;
    bool section_break = false;
    std::optional<FirstSection> first;
    void begin_subtree() override
    {
        if (inner != nullptr) {
            inner->begin_subtree();
        }
    }
    bool enter(xmlNode* element) override
    {
        if (is_section_properties(element)) {
            section_break = section_break || is_w(element->parent, "pPr");
            if (first) {
                apply_first_section(element, *first);
                first.reset();
            }
        }
        return inner == nullptr || inner->enter(element);
    }
};

} // namespace

// Reads a later document's main part for append, writing its body children.
struct MainPartAssembler::LaterReader : BodyStream::Handler
{
    MainPartAssembler& self;
    const Package& later;
    ElementHook* hook;
    Watch watch;
    std::size_t moved = 0;
    bool body_seen = false;

    LaterReader(MainPartAssembler& s, const Package& l, ElementHook* h) : self(s), later(l), hook(h)
    {
        watch.inner = h;
        if (s.boundary_.first.changes_anything()) {
            watch.first = s.boundary_.first;
        }
        // The first document with content starts the output: on the first page.
        first_block = s.last_kind_ != LastBlock::none;
    }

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
        if (is_w(child, "sectPr")) {
            if (self.boundary_.keep_sections && self.has_body_) {
                keep_closing_section(child);
            }
            return;
        }
        if (!self.has_body_) {
            // Only now, when there is content to put in it, does the master's lack matter.
            throw Error("cannot read " + self.master_name_ +
                        ": its main document has no body (w:body)");
        }
        if (first_block && child->type == XML_ELEMENT_NODE && !is_mark(child)) {
            first_block = false;
            if (self.boundary_.page_break && !break_page_before(child)) {
                const std::string& wp = self.w_prefix_;
                self.pending_ += "<" + wp + "p><" + wp + "pPr><" + wp + "pageBreakBefore/></" + wp +
                                 "pPr></" + wp + "p>";
            }
        }
        const std::size_t start = self.pending_.size();
        const bool written = self.writer_.write(child, self.hold_ || watch.first ? &watch : hook);
        if (written) {
            ++moved;
        }
        self.note_block(child, start, written);
        if (self.hold_ && watch.section_break) {
            self.end_held_section();
        }
        self.flush(false);
    }
    void body_end(xmlNode* body) override
    {
        if (self.boundary_.keep_sections && self.has_body_ && !closing_seen) {
            // A document without section properties has the default page set-up, which is
            // what it keeps; the hook still gives it what a first section needs.
            xmlNs* w = xmlSearchNsByHref(body->doc, body, xchars(ns::w));
            xmlNode* sect = xmlNewDocNode(body->doc, w, xchars("sectPr"), nullptr);
            xmlAddChild(body, sect);
            keep_closing_section(sect);
        }
    }
    void other(xmlNode*, bool) override {} // only the body is used

    bool takes_raw_blocks() const override
    {
        return hook != nullptr && self.has_body_ && self.copy_through_;
    }
    bool raw_block(const RawBlock& block, const RawScope& scope) override
    {
        if ((first_block && self.boundary_.page_break) || !self.raw_names_.usable(block, scope)) {
            return false;
        }
        const std::size_t start = self.pending_.size();
        if (!hook->carry_raw(block, scope, self.pending_)) {
            self.pending_.resize(start);
            return false;
        }
        if (first_block) {
            first_block = is_mark(block.elements()[0].local);
        }
        ++moved;
        self.note_raw_block(block, scope, start);
        self.flush(false);
        return true;
    }

    // The document's closing section properties become the break that ends its content.
    void keep_closing_section(xmlNode* sect)
    {
        closing_seen = true;
        self.kept_section_.clear();
        XmlWriter(self.kept_section_, self.namespaces_).write(sect, &watch);
        self.kept_later_section_ = true;
    }
    bool first_block = false; // the next body child is the first, after other content
    bool closing_seen = false;
};

std::size_t MainPartAssembler::append(const Package& later, ElementHook* hook,
                                      const Boundary& boundary)
{
    boundary_ = boundary;
    LaterReader reader(*this, later, hook);

    // What precedes is kept back until the document shows whether it ends sections of its own;
    // nothing written yet, or a section just ended, needs no closing.
    hold_ = has_body_ && (last_kind_ == LastBlock::paragraph || last_kind_ == LastBlock::other);
    if (boundary.keep_sections || boundary.section_break) {
        // The content so far ends with its own section properties, whatever this one holds
        // (unless its last block ended one: another break would make an empty section).
        if (has_body_ && last_kind_ != LastBlock::none && last_kind_ != LastBlock::ends_section &&
            closed_at_ != blocks_) {
            end_kept_section();
        }
        hold_ = false;
    }
    hold_kind_ = last_kind_;
    hold_block_ = last_block_;
    hold_end_ = pending_.size();
    hold_package_ = &later;
    raw_names_.reset();
    writer_.reset_cache();
    stream_main_part(later, reader);
    writer_.reset_cache();
    hold_ = false; // none there
    hold_package_ = nullptr;
    if (!reader.body_seen) {
        throw Error("cannot read " + later.name() + ": its main document has no body (w:body)");
    }
    if (boundary.section_break && reader.watch.first) {
        // No section properties of its own: its content goes on in a section like the one it
        // follows, begun as asked.
        std::string begun = section_like(in_force(), namespaces_, *reader.watch.first);
        kept_section_ = std::move(begun);
        kept_later_section_ = true;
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

    std::string tail = (kept_later_section_ ? kept_section_ : closing_sectpr_) + after_body_;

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
