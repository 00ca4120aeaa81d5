#pragma once

#include "merge/output/bookmark_names.h"
#include "merge/output/custom_properties.h"
#include "merge/output/id_space.h"
#include "merge/output/media_index.h"
#include "merge/output/output_ids.h"
#include "merge/output/style_index.h"
#include "merge/package/package.h"
#include "merge/package/package_writer.h"
#include "merge/xml/wordml.h"
#include "merge/xml/xml.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quirebind {

// The text of the comment that marks where appended content goes in a streamed part.
inline constexpr const char* appended_marker = "quirebind:appended";

// A place in a shared part where what documents move in is written out as a stream: a comment
// node marks it; what a document adds goes next to it (after it, at the end of the root, for the
// notes and comments; just before it, in its group, for the list definitions) and, once that
// document is carried (its ids final), is serialised, compressed and freed.
struct AppendedRun
{
    xmlNode* marker = nullptr;
    std::string name;              // the marker's text
    bool after = true;             // added nodes follow the marker, else they precede it
    xmlNode* first_new = nullptr;  // (before the marker) the first one added since the last flush
    std::vector<CompressedChunk> pieces; // raw deflate pieces, each ending on a byte boundary
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    // The last 32 KB of the run's text: each piece is compressed as if it followed it, as
    // documents' list definitions and notes repeat one another.
    std::string window;
    // Serialised and not yet compressed: a few documents' worth, compressed together.
    std::string text;
};

// A story or list part of the output that moved content is added to: the master's own part,
// parsed on first use, or a new one made when the master has none.
//
// Notes, comments and list definitions grow with every document, so they are not held whole:
// the part is written as the tree up to its first marker, the compressed pieces of that run, the
// tree up to the next marker, and so on, then the rest of the tree.
struct OutputTree
{
    std::string part;
    XmlDocPtr doc;
    bool changed = false;
    xmlNode* root() const { return xmlDocGetRootElement(doc.get()); }

    std::vector<AppendedRun> runs; // in document order
};

enum class SharedPart {
    styles,
    numbering,
    footnotes,
    endnotes,
    comments,
    comments_extended,
    comments_ids,
    comments_extensible,
    people,
    settings,
    font_table,
};

// Where list definitions go in the output's numbering part, which holds picture bullets, then
// abstract definitions, then lists, then numIdMacAtCleanup. Each group ends with a marker of the
// part's runs, so placing one more definition takes no walk of the part, and what a document
// added can be written out once it is carried.
class NumberingSlots
{
public:
    enum Kind { pic_bullet = 0, abstract_num = 1, num = 2 };
    // The child to insert a definition of `kind` before (nullptr: at the end).
    xmlNode* before(xmlNode* root, Kind kind);
    // Records that `node` of `kind` now stands just before `before` under `root`.
    void inserted(xmlNode* root, Kind kind, xmlNode* node, xmlNode* before);
    // Puts the markers of the three groups into `tree` (the numbering part), as its runs.
    void mark(OutputTree& tree);

private:
    bool indexed_ = false;
    // First child that is any of: [0] abstractNum, num, numIdMacAtCleanup; [1] num,
    // numIdMacAtCleanup; [2] numIdMacAtCleanup.
    xmlNode* first_[3] = {nullptr, nullptr, nullptr};
    OutputTree* tree_ = nullptr; // once marked
};

// Everything the output knows while later documents are carried into it: the package being
// built, the shared parts that grow, and the ids already taken.
class OutputDocument
{
public:
    // `level`: the deflate level of the notes and comments compressed as the merge goes.
    OutputDocument(Package& master, PackageWriter& writer, int level = 6);

    Package& master() { return master_; }
    PackageWriter& writer() { return writer_; }
    const std::string& main_part() const { return master_.main_part(); }

    // The output's part of that kind; nullptr when the master has none and `create` is false.
    OutputTree* shared(SharedPart kind, bool create);
    // The id of the output's default paragraph style, or "".
    const std::string& default_paragraph_style();
    // Records what the master's main content holds (called for each of its body subtrees).
    void scan_master_content(xmlNode* subtree);

    // A part name not used in the output, as close to `wanted` as possible.
    std::string unused_part_name(const std::string& wanted);
    // A relationship from `source_part` to `target_part` (an output part), reusing an equal one.
    std::string relate(const std::string& source_part, const std::string& type,
                       const std::string& target_part, const std::string& preferred_id = "");
    // An external relationship of `source_part`, reusing an equal one.
    std::string relate_external(const std::string& source_part, const std::string& type,
                                const std::string& target, const std::string& preferred_id = "");

    // Compresses and frees what the documents carried so far moved into the notes, comments and
    // list definitions.
    void flush_appended();

    // The output's custom document properties.
    OutputCustomProperties& custom_properties() { return custom_properties_; }

    // Writes every changed shared part into the package.
    void finish();

    // The indexes of what the output holds, each kept by its own class.
    OutputIds& ids() { return ids_; }
    StyleIndex& style_index() { return style_index_; }
    BookmarkNames& bookmark_names() { return bookmark_names_; }
    MediaIndex& media() { return media_; }
    NumberingSlots& numbering_slots() { return numbering_slots_; }

private:
    OutputTree* load(SharedPart kind, bool create);
    // A new, empty part of that kind, related from the main part, into `tree`.
    void create_part(SharedPart kind, OutputTree& tree);
    // Records the ids a part just read already uses.
    void index_loaded(SharedPart kind, OutputTree& tree);
    // A new notes part: its separators are named in the settings, as Word writes them.
    void name_separators(SharedPart kind);
    void index_numbering(OutputTree& tree);
    void index_notes(OutputTree& tree, IdKind ids, const char* element);
    void scan_story(xmlNode* root);

    // Compresses the run's text held so far as its next piece.
    void compress_appended(AppendedRun& run);
    // What a run holds before it is compressed. Compressing each document's few notes on its
    // own started a compressor and primed it with 32 KB each time, more than the notes cost.
    static constexpr std::size_t appended_piece_size = std::size_t{256} << 10;

    Package& master_;
    PackageWriter& writer_;
    int level_;
    // What documents moved into the shared parts, compressed, waits here for the archive.
    std::shared_ptr<Spool> spool_ = std::make_shared<Spool>();
    std::map<SharedPart, std::unique_ptr<OutputTree>> trees_;
    std::set<std::string> used_parts_lower_;
    std::unordered_map<std::string, unsigned> next_suffix_; // lower-case stem and extension
    // The relationships of a part by what they are, to reuse an equal one: open addressing of
    // (32 bits of) the hash of "type\ntarget\n(E|I)" (targets of internal ones resolved and lower-cased) and
    // the relationship's index + 1 (0: empty), checked against the relationship itself.
    struct RelationshipIndex
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;
        std::size_t count = 0;
    };
    RelationshipIndex& relationship_index(const std::string& part);
    // The id of the relationship of `part` that `key` (of `target`, as the index has it) names,
    // if there is one.
    std::optional<std::string> find_relationship(RelationshipIndex& index, const std::string& part,
                                         const std::string& key, const std::string& type,
                                         const std::string& target, bool external);
    void index_relationship(RelationshipIndex& index, const std::string& key, std::size_t item);
    std::map<std::string, RelationshipIndex> relationship_index_;
    bool default_style_known_ = false;
    std::string default_paragraph_style_;
    OutputCustomProperties custom_properties_;
    OutputIds ids_;
    StyleIndex style_index_;
    BookmarkNames bookmark_names_;
    MediaIndex media_{master_};
    NumberingSlots numbering_slots_;
};

} // namespace quirebind
