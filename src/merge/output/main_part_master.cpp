// The master's main part read for the assembler: what frames the body, and the body children of
// each stretch between the stops.
#include "merge/output/main_part_assembler.h"

#include "error.h"
#include "merge/package/part_reader.h"
#include "merge/xml/body_stream.h"

#include <utility>

namespace quirebind {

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

} // namespace quirebind
