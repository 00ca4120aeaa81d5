// The master's main part read for the assembler: what frames the body, and the body children of
// each stretch between the stops.
#include "merge/output/main_part_assembler.h"

#include "quoted.h"
#include "merge/package/part_reader.h"
#include "merge/xml/body_stream.h"

#include <utility>

namespace quirebind {

// Reads the master's main part for read_master: what frames the body the first time, and the
// body's children when it writes them.
struct MainPartAssembler::MasterReader : BodyStream::Handler
{
    MainPartAssembler& self;
    const Package& master;
    const bool frame;   // this reading takes what frames the body
    const bool write;   // this reading writes the body's children
    const AtStop* at_stop;
    std::size_t index = 0;
    std::size_t stop = 0;      // the next stop, when writing
    std::size_t sections = 0;  // stops whose section is known, when reading the frame
    bool root_seen = false;
    bool body_closed = false;

    MasterReader(MainPartAssembler& s, bool f, bool w, const AtStop* a)
        : self(s), master(*s.master_), frame(f), write(w), at_stop(a)
    {
    }

    void root(xmlNode* root) override
    {
        if (!is_w(root, "document")) {
            not_word(master, root);
        }
        root_seen = true;
        if (frame) {
            self.frame_.read_root(root);
        }
    }
    void body_start(xmlNode* body) override
    {
        if (frame) {
            self.has_body_ = true;
            self.frame_.read_body_start(body);
        }
    }
    // Section properties as a paragraph's section break: without a tracked change, whose
    // id the original keeps.
    void write_as_break(xmlNode* sect, std::string& out)
    {
        drop_tracked_change(sect);
        XmlWriter(out, self.namespaces_).write(sect);
    }
    static xmlNode* section_break_of(xmlNode* child)
    {
        xmlNode* ppr = is_w(child, "p") ? first_child_element(child, ns::w, "pPr") : nullptr;
        return ppr != nullptr ? first_child_element(ppr, ns::w, "sectPr") : nullptr;
    }
    void body_child(xmlNode* child) override
    {
        const std::size_t i = index++;
        if (self.visit_master_) {
            // The master's own content is looked at (its section properties may gain even
            // headers), never dropped.
            (void)self.visit_master_(child);
        }
        if (is_w(child, "sectPr")) {
            if (frame && self.closing_sectpr_.empty()) {
                XmlWriter(self.closing_sectpr_, self.namespaces_).write(child);
                write_as_break(child, self.section_break_);
            }
            return;
        }
        const std::vector<std::size_t>& stops = self.stops_;
        if (frame && sections < stops.size() && stops[sections] <= i) {
            // The section being written into at a stop ends at the master's next section
            // break (the stop's own paragraph may hold it). (This reading writes nothing.)
            if (xmlNode* sect = section_break_of(child)) {
                std::string section;
                write_as_break(sect, section);
                for (; sections < stops.size() && stops[sections] <= i; ++sections) {
                    self.stop_sections_[sections] = section;
                }
            }
        }
        if (!write) {
            return;
        }
        if (stop < stops.size() && i == stops[stop]) {
            self.hold_.set_master_section(self.stop_sections_[stop]);
            (*at_stop)(stop++);
            // What the later documents wrote ends with the section they left open.
            self.hold_.master_resumes(self.has_body_);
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
        if (frame) {
            self.frame_.read_other(node, inside_root, root_seen, body_closed);
        }
    }
};

void MainPartAssembler::read_master(const AtStop* at_stop)
{
    const bool frame = !frame_read_;
    const bool write = at_stop != nullptr || stops_.empty();
    if (frame) {
        stop_sections_.assign(stops_.size(), std::string());
    }
    MasterReader reader(*this, frame, write, at_stop);

    writer_.reset_cache();
    stream_main_part(*master_, reader);
    writer_.reset_cache();
    if (!reader.root_seen) {
        throw Error("cannot read " + master_->name() + ": its main part '" +
                    master_->main_part() + "' holds no document");
    }
    if (frame) {
        frame_read_ = true;
        frame_.close();
        const std::string& w = namespaces_.prefix_for(ns::w, "w", false);
        hold_.set_w_prefix(w.empty() ? std::string() : w + ":");
        if (section_break_.empty()) {
            section_break_ = "<" + hold_.w_prefix() + "sectPr/>";
        }
        for (std::size_t k = reader.sections; k < stops_.size(); ++k) {
            stop_sections_[k] = section_break_;
        }
    }
    if (write) {
        // Past the last stop, the section being written into is the master's last.
        hold_.set_master_section(section_break_);
    }
}

} // namespace quirebind
