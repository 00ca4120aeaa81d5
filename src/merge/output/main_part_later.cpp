// A later document's main part read for the assembler: its body children, written where the
// master's content stops, with what begins and ends its sections.
#include "merge/output/main_part_assembler.h"

#include "quoted.h"
#include "merge/package/part_reader.h"
#include "merge/xml/body_stream.h"
#include "merge/output/page_breaks.h"

#include <optional>
#include <utility>

namespace quirebind {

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
        const bool written =
            self.writer_.write(child, hold.holding() || watch.first ? &watch : hook);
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

} // namespace quirebind
