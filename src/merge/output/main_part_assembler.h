#pragma once

#include "merge/output/copy_through_names.h"
#include "merge/output/main_part_frame.h"
#include "merge/output/section_hold.h"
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

    // Reads what frames the master's body and, without stops, writes its content as well.
    // `stops`: indexes of body children of the master (slots, found beforehand) where its
    // content is interrupted for later documents (write_master). The master is then read twice
    // in all, whatever the number of stops: here, for its frame and for the section each stop
    // stands in (which only shows further on), and once more by write_master; `visit_master`
    // sees the master's children on each reading.
    // `spare_folder`: where the compressed body waits when the system's temporary folder
    // cannot take it (Spool::set_spare_folder).
    MainPartAssembler(const Package& master, int level, const Visitor& visit_master,
                      std::vector<std::size_t> stops = {}, const std::string& spare_folder = {});

    // Called at a stop (its index in `stops`) to write what goes there (append).
    using AtStop = std::function<void(std::size_t stop)>;
    // Writes the master's content when it has stops, in one reading: each stop's child is left
    // out (a slot's paragraph; its section break, when it holds one, stays in an empty
    // paragraph) and `at_stop` is called in its place. What later documents wrote there ends
    // with their own sections first, where they began any, and the master's content goes on.
    void write_master(const AtStop& at_stop);

    bool master_has_body() const { return has_body_; }

    // Streams the later document's body into the output; `hook` sees every element as it is
    // written. Returns the number of body children moved.
    //
    // What precedes it is kept back until it shows whether it breaks sections (SectionHold).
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

    // A later document that has written this much without showing a section break is read
    // ahead for one (SectionHold).
    static constexpr std::size_t hold_limit = SectionHold::hold_limit;

    // Blocks that need no tree are copied through as read (ElementHook::carry_raw).
    void set_copy_through(bool on) { copy_through_ = on; }

    // The finished part.
    CompressedPart finish();

    OutputNamespaces& namespaces() { return namespaces_; }

private:
    // Reads the master's main part: the first time, what frames the body (and, with stops, the
    // section each stands in); with `at_stop`, or the first time without stops, writing the
    // body's children.
    void read_master(const AtStop* at_stop);
    // The body streams' handlers of read_master (main_part_master.cpp) and append
    // (main_part_later.cpp).
    struct MasterReader;
    struct LaterReader;
    // Throws the error for a main part whose root is not a WordprocessingML document.
    [[noreturn]] static void not_word(const Package& package, xmlNode* root);

    int level_;
    OutputNamespaces namespaces_;
    MainPartFrame frame_;
    SectionHold hold_; // the body written, on its way to the deflater
    XmlWriter writer_;
    CopyThroughNames raw_names_;
    std::string closing_sectpr_; // the master body's own section properties
    bool has_body_ = false;
    // The master's closing section properties as a paragraph's section break: without a tracked
    // change, whose id the closing ones keep.
    std::string section_break_;
    bool copy_through_ = true;
    Boundary boundary_; // of the document being appended
    // The master, its stops, and for each the section properties (as a break) of the section
    // being written into there: those of the master's next section break.
    const Package* master_ = nullptr;
    Visitor visit_master_;
    std::vector<std::size_t> stops_;
    std::vector<std::string> stop_sections_;
    bool frame_read_ = false;
    std::string master_name_; // quoted, for messages
};

} // namespace quirebind
