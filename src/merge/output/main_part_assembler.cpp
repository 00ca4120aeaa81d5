#include "merge/output/main_part_assembler.h"

#include "merge/package/part_reader.h"

#include "error.h"
#include "merge/xml/body_stream.h"
#include "merge/output/page_breaks.h"

#include <algorithm>
#include <optional>
#include <cstring>
#include <string_view>
#include <zlib.h>

namespace quirebind {

namespace {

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
    : level_(level), frame_(namespaces_),
      // The body's compressed blocks wait in a temporary file, not in memory, for the archive.
      hold_(namespaces_, level, spool_in(spare_folder)), writer_(hold_.pending(), namespaces_),
      raw_names_(namespaces_), master_(&master), visit_master_(visit_master), stops_(std::move(stops))
{
    master_name_ = master.name();
    read_master(master, visit_master_, 0);
}

void MainPartAssembler::continue_master()
{
    if (stretch_ == 0 || stretch_ > stops_.size()) {
        return;
    }
    // What the later documents wrote ends with the section they left open.
    hold_.master_resumes(has_body_);
    read_master(*master_, visit_master_, stops_[stretch_ - 1]);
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
        self.frame_.read_root(root);
    }
    void body_start(xmlNode* body) override
    {
        if (!first_pass) {
            return;
        }
        self.has_body_ = true;
        self.frame_.read_body_start(body);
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
                    std::string section;
                    write_as_break(sect, section);
                    self.hold_.set_master_section(std::move(section));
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
        const std::size_t start = self.hold_.pending().size();
        self.hold_.note_block(child, start, self.writer_.write(child));
        self.hold_.flush(false);
    }
    void body_end(xmlNode*) override { body_closed = true; }
    void other(xmlNode* node, bool inside_root) override
    {
        if (!first_pass) {
            return;
        }
        self.frame_.read_other(node, inside_root, root_seen, body_closed);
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
        frame_.close();
        const std::string& w = namespaces_.prefix_for(ns::w, "w", false);
        hold_.set_w_prefix(w.empty() ? std::string() : w + ":");
        if (section_break_.empty()) {
            section_break_ = "<" + hold_.w_prefix() + "sectPr/>";
        }
    }
    if (!reader.stop_section_found) {
        hold_.set_master_section(section_break_);
    }
    ++stretch_;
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
        first_block = s.hold_.wrote_any();
    }

    void root(xmlNode* root) override
    {
        if (!is_w(root, "document")) {
            not_word(later, root);
        }
        self.frame_.note_ignorable(root);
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
        SectionHold& hold = self.hold_;
        if (first_block && child->type == XML_ELEMENT_NODE && !SectionHold::is_mark(child)) {
            first_block = false;
            if (self.boundary_.page_break && !break_page_before(child)) {
                const std::string& wp = hold.w_prefix();
                hold.pending() += "<" + wp + "p><" + wp + "pPr><" + wp + "pageBreakBefore/></" +
                                  wp + "pPr></" + wp + "p>";
            }
        }
        const std::size_t start = hold.pending().size();
        const bool written = self.writer_.write(child, hold.holding() || watch.first ? &watch : hook);
        if (written) {
            ++moved;
        }
        hold.note_block(child, start, written);
        if (watch.section_break) {
            hold.section_break_shown();
        }
        hold.flush(false);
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
        std::string& pending = self.hold_.pending();
        const std::size_t start = pending.size();
        if (!hook->carry_raw(block, scope, pending)) {
            pending.resize(start);
            return false;
        }
        if (first_block) {
            first_block = SectionHold::is_mark(block.elements()[0].local);
        }
        ++moved;
        self.hold_.note_raw_block(block, scope, start);
        self.hold_.flush(false);
        return true;
    }

    // The document's closing section properties become the break that ends its content.
    void keep_closing_section(xmlNode* sect)
    {
        closing_seen = true;
        std::string section;
        XmlWriter(section, self.namespaces_).write(sect, &watch);
        self.hold_.keep_section(std::move(section));
    }
    bool first_block = false; // the next body child is the first, after other content
    bool closing_seen = false;
};

std::size_t MainPartAssembler::append(const Package& later, ElementHook* hook,
                                      const Boundary& boundary)
{
    boundary_ = boundary;
    LaterReader reader(*this, later, hook);

    // What precedes is kept back until the document shows whether it ends sections of its own.
    hold_.begin_later(later, has_body_, boundary.keep_sections || boundary.section_break);
    raw_names_.reset();
    writer_.reset_cache();
    stream_main_part(later, reader);
    writer_.reset_cache();
    hold_.end_later();
    if (!reader.body_seen) {
        throw Error("cannot read " + later.name() + ": its main document has no body (w:body)");
    }
    if (boundary.section_break && reader.watch.first) {
        // No section properties of its own: its content goes on in a section like the one it
        // follows, begun as asked.
        hold_.keep_section(section_like(hold_.in_force(), namespaces_, *reader.watch.first));
    }
    return reader.moved;
}

CompressedPart MainPartAssembler::finish()
{
    DeflatedData body = hold_.finish();
    const std::string head = frame_.head();
    const std::string* kept = hold_.kept_section();
    const std::string tail = (kept != nullptr ? *kept : closing_sectpr_) + frame_.tail();

    CompressedPart part;
    std::string head_z;
    std::uint32_t head_crc = 0;
    deflate_piece(head, level_, false, head_z, head_crc);
    std::string tail_z;
    std::uint32_t tail_crc = 0;
    deflate_piece(tail, level_, true, tail_z, tail_crc);

    part.crc = head_crc;
    part.crc = static_cast<std::uint32_t>(
        crc32_combine(part.crc, body.crc, static_cast<z_off_t>(body.size)));
    part.crc = static_cast<std::uint32_t>(
        crc32_combine(part.crc, tail_crc, static_cast<z_off_t>(tail.size())));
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
