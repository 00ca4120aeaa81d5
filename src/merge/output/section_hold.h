#pragma once

#include "merge/package/package.h"
#include "merge/package/parallel_deflate.h"
#include "merge/xml/raw_block.h"
#include "merge/xml/raw_scope.h"
#include "merge/xml/xml_writer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quirebind {

// The output's body as it is written, on its way to the deflater, and what is kept back of it
// until a section break shows.
//
// A section break closes everything since the previous one. When a later document holds one (a
// w:sectPr in a paragraph's properties), what precedes it is first closed with the section
// properties in force there (the master's, with their headers and footers): it keeps the page
// set-up it would have had without that document. Whether there is one is learnt as the
// document is written, so what preceded it stays here meanwhile (from the paragraph written last,
// which can take the break in its properties, or from the document's start after another block);
// a document that has written hold_limit bytes without one is read ahead instead. A paragraph
// written last always stays until the next block, as a break may yet go into it.
class SectionHold
{
public:
    // `spool`: where the compressed body waits for the archive.
    SectionHold(OutputNamespaces& namespaces, int level, std::shared_ptr<Spool> spool);

    static constexpr std::size_t hold_limit = std::size_t{8} << 20;
    // Written content goes to the deflater in pieces of about this much.
    static constexpr std::size_t flush_threshold = std::size_t{256} * 1024;

    // Where body content is written (and edited, while it waits).
    std::string& pending() { return pending_; }
    // The prefix the output writes WordprocessingML elements with ("w:"), once the master's
    // root is known.
    void set_w_prefix(std::string prefix) { w_prefix_ = std::move(prefix); }
    const std::string& w_prefix() const { return w_prefix_; }

    // Records the body child just written at `start` of pending() (or left out).
    void note_block(xmlNode* child, std::size_t start, bool written);
    // The same for a block copied through as bytes.
    void note_raw_block(const RawBlock& block, const RawScope& scope, std::size_t start);
    // Whether any block has been written.
    bool wrote_any() const { return last_kind_ != LastBlock::none; }
    // Marks that stand between blocks without belonging to either: a section break can go in
    // the paragraph before them.
    static bool is_mark(xmlNode* element);
    static bool is_mark(std::string_view local);

    // A later document begins: what precedes it is kept back until it shows whether it ends
    // sections of its own. With `break_section` (it keeps its sections, or begins a section of
    // its own) the content so far is closed now instead. `has_body`: whether the master has a
    // body to write into.
    void begin_later(const Package& later, bool has_body, bool break_section);
    // The later document has shown a section break: what preceded it is closed.
    void section_break_shown();
    // The later document is written: nothing more is kept back for it.
    void end_later();
    // Whether what preceded the later document is still kept back.
    bool holding() const { return hold_; }

    // The master's content goes on after later documents: what they wrote ends with the section
    // they left open, if they changed it.
    void master_resumes(bool has_body);

    // The section properties that end the section being written into, when the master's: its
    // closing ones, or at a slot those of the master's next section break.
    void set_master_section(std::string section) { master_section_ = std::move(section); }
    // Once a later document has changed them (its own, kept; or one made like the section before
    // it, begun otherwise).
    void keep_section(std::string section);
    // The later documents' section properties that end the content, or nullptr when the
    // master's do.
    const std::string* kept_section() const
    {
        return kept_later_section_ ? &kept_section_ : nullptr;
    }
    const std::string& in_force() const
    {
        return kept_later_section_ ? kept_section_ : master_section_;
    }

    // Hands what is written to the deflater, keeping back what a section break may yet need
    // (everything, with `force`).
    void flush(bool force);
    // Hands on the rest; the body's compressed data.
    DeflatedData finish();

private:
    enum class LastBlock { none, paragraph, ends_section, other };

    // Puts the section break into the properties of the paragraph kept back; false when it
    // cannot be edited there.
    bool break_held_paragraph();
    // Closes what preceded the later document with the section properties in force there.
    void end_held_section();
    // Ends the content written so far with the section properties in force.
    void end_kept_section();

    OutputNamespaces& namespaces_;
    std::string pending_; // body content not yet handed to the deflater
    ParallelDeflater deflater_;
    std::string w_prefix_;
    // The last block written: a paragraph is kept back in pending_ (from last_block_) so that a
    // section break can still be put in its properties.
    LastBlock last_kind_ = LastBlock::none;
    std::size_t last_block_ = 0;
    // While a later document is written and no section break of its is known: what preceded
    // it is kept back (from the held paragraph, or from hold_end_ after another block).
    bool hold_ = false;
    LastBlock hold_kind_ = LastBlock::none;
    std::size_t hold_block_ = 0;
    std::size_t hold_end_ = 0; // where the later document's content starts in pending_
    const Package* hold_package_ = nullptr;
    std::string kept_section_;
    bool kept_later_section_ = false;
    std::string master_section_;
    // Body blocks written so far, and their count when the master resumed after a later
    // document's section: a document right after (the master's stretch was empty) needs no
    // second break, which would make an empty section.
    std::size_t blocks_ = 0;
    std::size_t closed_at_ = SIZE_MAX;
};

} // namespace quirebind
