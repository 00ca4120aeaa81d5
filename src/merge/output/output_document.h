#pragma once

#include "merge/output/bookmark_names.h"
#include "merge/output/custom_properties.h"
#include "merge/output/id_space.h"
#include "merge/output/media_index.h"
#include "merge/output/output_ids.h"
#include "merge/output/output_relationships.h"
#include "merge/output/output_tree.h"
#include "merge/output/appended_runs.h"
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
    std::string unused_part_name(const std::string& wanted)
    {
        return relationships_.unused_part_name(wanted);
    }
    // A relationship from `source_part` to `target_part` (an output part), reusing an equal one.
    std::string relate(const std::string& source_part, const std::string& type,
                       const std::string& target_part, const std::string& preferred_id = "")
    {
        return relationships_.relate(source_part, type, target_part, preferred_id);
    }
    // An external relationship of `source_part`, reusing an equal one.
    std::string relate_external(const std::string& source_part, const std::string& type,
                                const std::string& target, const std::string& preferred_id = "")
    {
        return relationships_.relate_external(source_part, type, target, preferred_id);
    }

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

    Package& master_;
    PackageWriter& writer_;
    AppendedRuns runs_;
    std::map<SharedPart, std::unique_ptr<OutputTree>> trees_;
    OutputRelationships relationships_;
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
