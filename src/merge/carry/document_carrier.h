#pragma once

#include "merge/carry/comments.h"
#include "merge/carry/copy_through.h"
#include "merge/carry/direction.h"
#include "merge/carry/ids.h"
#include "merge/carry/lists.h"
#include "merge/carry/marks.h"
#include "merge/carry/notes.h"
#include "merge/carry/parts.h"
#include "merge/carry/room.h"
#include "merge/carry/sections.h"
#include "merge/carry/source_parts.h"
#include "merge/carry/styles.h"
#include "merge/carry/walker.h"
#include "merge/output/kept_sections.h"
#include "merge/output/output_document.h"
#include "merge/package/package.h"
#include "merge/xml/xml.h"
#include "merge/xml/xml_writer.h"

#include <string>

namespace quirebind {

// Carries what one later document's moved content refers to into the output: the parts its
// relationships point to, its styles, lists, notes and comments, under ids that do not collide
// with what the output already holds. One carrier serves one later document.
//
// The carrier owns the rooms and the two walks, over trees (walker.h) and over bytes
// (copy_through.h). A walk classifies each element and asks what it refers to of the room that
// carries it (rules.h); each room keeps its own state and reaches its siblings through the
// references they share (room.h).
class DocumentCarrier : public ElementHook, public SubtreeCarrier
{
public:
    DocumentCarrier(OutputDocument& out, const Package& later);
    ~DocumentCarrier() override;
    DocumentCarrier(const DocumentCarrier&) = delete;
    DocumentCarrier& operator=(const DocumentCarrier&) = delete;

    // Rewrites the references in `subtree`, content of the later document's `source_part` that
    // is going into the output's `target_part`. False when the subtree itself is to be dropped
    // (a mark whose note or comment the later document does not have).
    bool carry(xmlNode* subtree, const std::string& source_part,
               const std::string& target_part) override;

    // As a hook of the writer: carries the later document's main content as it is written.
    void begin_subtree() override;
    bool enter(xmlNode* element) override;
    // Carries a block of the main part read as bytes, rewriting only the attribute values that
    // change. Blocks that need more than that are declined.
    bool carry_raw(const RawBlock& block, const RawScope& scope, std::string& out) override;

    // Once the document's content has been carried: its bookmark names join the output's.
    void finish();

    // Each of the document's section properties keeps its headers and footers as they were: the
    // first is given empty ones for the kinds it lacks, which it would otherwise take from the
    // section before it.
    void keep_sections(KeptSections& kept) { sections_.keep(kept); }

    // The document's styles keep their look where the output's of the same name differ.
    void keep_source_formatting() { styles_.keep_formatting(); }

private:
    OutputDocument& out_;
    const Package& later_;
    SourceParts source_;
    Ids ids_;
    CarryCommon common_{out_,   later_, source_,   ids_,   *this,     parts_,    styles_,
                        lists_, notes_, comments_, marks_, sections_, direction_};
    Parts parts_{common_};         // door: relationship(context, id)
    Styles styles_{common_};       // door: style(id, type)
    Lists lists_{common_};         // door: num(id)
    Notes notes_{common_};         // door: note(kind, id)
    Comments comments_{common_};   // door: comment(id)
    Marks marks_{common_};         // doors: bookmark_id, bookmark, anchor, field, fragment_link
    Sections sections_{common_};   // door: enter(element)
    Direction direction_{common_}; // door: keep(element)
    Walker walker_{common_};
    CopyThrough copy_through_{common_};
};

} // namespace quirebind
