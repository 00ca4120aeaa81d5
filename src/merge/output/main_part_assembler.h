#pragma once

#include "merge/output/copy_through_names.h"
#include "merge/output/section_starts.h"
#include "merge/package/package.h"
#include "merge/package/parallel_deflate.h"
#include "merge/xml/xml_writer.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quirebind {

// Builds the output's main document part as a compressed stream: the master's part with the
// body content of each later document inserted ahead of the master's closing section
// properties. Content is written as it is read, so no document is ever held whole; the root
// element's start tag, which gains the namespaces moved content needs, is written last.
class MainPartAssembler
{
public:
    // Called with each subtree about to be written from a later document (or the master), so
    // the merge can carry and renumber what it refers to; false drops the subtree.
    using Visitor = std::function<bool(xmlNode* subtree)>;

    // `stops`: indexes of body children of the master (slots, found beforehand) where its
    // content is interrupted for later documents; the master is then read once for each stretch
    // (the first in the constructor, the next ones by continue_master), and `visit_master`
    // sees the master's children again on every reading.
    // `spare_folder`: where the compressed body waits when the system's temporary folder
    // cannot take it (Spool::set_spare_folder).
    MainPartAssembler(const Package& master, int level, const Visitor& visit_master,
                      std::vector<std::size_t> stops = {}, const std::string& spare_folder = {});

    // Writes the master's next stretch of content: from the stop the last stretch ended at,
    // which is left out (a slot's paragraph; its section break, when it holds one, stays in an
    // empty paragraph), to the next stop or the end. What later documents wrote since the
    // last stretch ends with their own sections first, where they began any.
    void continue_master();

    bool master_has_body() const { return has_body_; }

    // Streams the later document's body into the output; `hook` sees every element as it is
    // written. Returns the number of body children moved.
    //
    // A section break closes everything since the previous one, so when the later document
    // holds one (a w:sectPr in a paragraph's properties), what precedes it is first closed with
    // the master's closing section properties (with their headers and footers): it keeps the
    // page set-up it would have had without that document. Whether there is one is learnt as
    // the document is written, while the output since the previous block is kept back; a
    // document that has written hold_limit bytes without one is read ahead instead.
    //
    // `boundary` says how the document begins: a page break, a section break (keeping its own
    // sections, or a start or page numbering of its own), and what its first section says.
    struct Boundary
    {
        // Its first block starts on a new page (output/page_breaks.h), without a section break.
        bool page_break = false;
        // Its content ends with its own closing section properties, written through the hook
        // (which carries them and gives them what they need).
        bool keep_sections = false;
        // What precedes it ends its section first. Without keep_sections the document's content
        // goes on in a section like the one before, begun as `first` says.
        bool section_break = false;
        // Written into the first section properties of the document (its own first, or the one
        // made for it).
        FirstSection first;
    };
    std::size_t append(const Package& later, ElementHook* hook, const Boundary& boundary);

    static constexpr std::size_t hold_limit = std::size_t{8} << 20;
    // Written content goes to the deflater in pieces of about this much.
    static constexpr std::size_t flush_threshold = std::size_t{256} * 1024;

    // Blocks that need no tree are copied through as read (ElementHook::carry_raw).
    void set_copy_through(bool on) { copy_through_ = on; }

    // The finished part.
    CompressedPart finish();

    OutputNamespaces& namespaces() { return namespaces_; }

private:
    struct Tag
    {
        std::string qname;
        std::vector<std::pair<std::string, std::string>> declarations;
        std::vector<std::pair<std::string, std::string>> attributes; // qname, value
    };
    static Tag capture_tag(xmlNode* element);
    static void render_tag(std::string& out, const Tag& tag);
    // Reads the master's main part, writing the body children from `from` (a stop, or 0) up to
    // the next stop; the first time, also what frames the body.
    void read_master(const Package& master, const Visitor& visit, std::size_t from);
    // The body streams' handlers of read_master and append.
    struct MasterReader;
    struct LaterReader;
    void note_ignorable(xmlNode* later_root);
    // Hands what is written to the deflater, keeping back what a section break may yet need
    // (main_part_sections.cpp, with the functions below up to end_kept_section).
    void flush(bool force);
    // Marks that stand between blocks without belonging to either: a section break can go in
    // the paragraph before them.
    static bool is_mark(xmlNode* element);
    static bool is_mark(std::string_view local);
    // Records the body child just written at `start` of pending_ (or left out).
    void note_block(xmlNode* child, std::size_t start, bool written);
    // The same for a block copied through as bytes.
    void note_raw_block(const RawBlock& block, const RawScope& scope, std::size_t start);

    bool break_held_paragraph();
    void end_held_section();

    int level_;
    OutputNamespaces namespaces_;
    std::string pending_; // body content not yet handed to the deflater
    XmlWriter writer_;
    CopyThroughNames raw_names_;
    ParallelDeflater body_;
    std::string prolog_;           // before the root element
    Tag root_;
    std::string mc_prefix_;        // the root's prefix for markup compatibility, if declared
    std::vector<std::string> ignorable_; // prefixes of the root's mc:Ignorable, in order
    std::set<std::string> ignorable_uris_;
    std::string before_body_;      // root children before the body, and the body's start tag
    std::string closing_sectpr_;   // the master body's own section properties
    std::string after_body_;       // the body's end tag, later root children, the root's end
    bool has_body_ = false;
    // The master's closing section properties as a paragraph's section break: without a tracked
    // change, whose id the closing ones keep.
    std::string section_break_;
    std::string w_prefix_; // "w:" or what the output writes WordprocessingML elements with
    // The last block written: a paragraph is kept back in pending_ (from last_block_) so that a
    // section break can still be put in its properties.
    enum class LastBlock { none, paragraph, ends_section, other };
    LastBlock last_kind_ = LastBlock::none;
    std::size_t last_block_ = 0;
    // While a later document is written and no section break of its is known: what preceded
    // it is kept back (from the held paragraph, or from hold_end_ after another block).
    bool hold_ = false;
    LastBlock hold_kind_ = LastBlock::none;
    std::size_t hold_block_ = 0;
    std::size_t hold_end_ = 0; // where the later document's content starts in pending_
    const Package* hold_package_ = nullptr;
    bool copy_through_ = true;
    Boundary boundary_; // of the document being appended
    // The section properties that end the content written so far, once a later document has
    // changed them (its own, kept; or one made like the section before it, begun otherwise).
    std::string kept_section_;
    bool kept_later_section_ = false;
    // Until then, the master's that end the section being written into: its closing ones, or at
    // a stop those of the master's next section break.
    std::string master_section_;
    const std::string& in_force() const
    {
        return kept_later_section_ ? kept_section_ : master_section_;
    }
    void end_kept_section();
    // The master's stops, and how many stretches of it have been written (one more than its
    // stops in all).
    const Package* master_ = nullptr;
    Visitor visit_master_;
    std::vector<std::size_t> stops_;
    std::size_t stretch_ = 0;
    // Body blocks written so far, and their count when continue_master last ended a later
    // document's section: a document right after (the master's stretch was empty) needs no
    // second break, which would make an empty section.
    std::size_t blocks_ = 0;
    std::size_t closed_at_ = SIZE_MAX;
    std::string master_name_; // quoted, for messages

    bool standalone_ = false;
};

} // namespace quirebind
