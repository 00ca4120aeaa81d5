#pragma once

#include "merge/carry/comments.h"
#include "merge/carry/ids.h"
#include "merge/carry/notes.h"
#include "merge/carry/room.h"
#include "merge/carry/rooms.h"
#include "merge/carry/source_parts.h"
#include "merge/carry/style_look.h"
#include "merge/carry/theme_resolver.h"
#include "merge/output/output_document.h"
#include "merge/output/reference_rules.h"
#include "merge/package/package.h"
#include "merge/xml/xml.h"
#include "merge/xml/xml_writer.h"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quirebind {

// Carries what one later document's moved content refers to into the output: the parts its
// relationships point to, its styles, lists, notes and comments, under ids that do not collide
// with what the output already holds. One carrier serves one later document.
//
// The walk (walker.cpp) classifies each element and hands what it refers to to the room that
// carries it; each room keeps its own state (rooms.h, ids.h, source_parts.h) and its operations
// live in a file of its name.
class DocumentCarrier : public ElementHook
{
public:
    DocumentCarrier(OutputDocument& out, const Package& later);
    ~DocumentCarrier() override;
    DocumentCarrier(const DocumentCarrier&) = delete;
    DocumentCarrier& operator=(const DocumentCarrier&) = delete;

    // Rewrites the references in `subtree`, content of the later document's `source_part` that
    // is going into the output's `target_part`. False when the subtree itself is to be dropped
    // (a mark whose note or comment the later document does not have).
    bool carry(xmlNode* subtree, const std::string& source_part, const std::string& target_part);

    // As a hook of the writer: carries the later document's main content as it is written.
    void begin_subtree() override;
    bool enter(xmlNode* element) override;
    // Carries a block of the main part read as bytes, rewriting only the attribute values that
    // change (copy_through.cpp). Blocks that need more than that are declined.
    bool carry_raw(const RawBlock& block, const RawScope& scope, std::string& out) override;

    // Once the document's content has been carried: its bookmark names join the output's.
    void finish();

    // Each of the document's section properties keeps its headers and footers as they were: the
    // first is given empty ones for the kinds it lacks, which it would otherwise take from the
    // section before it (sections.cpp).
    void keep_sections(KeptSections& kept) { sections_.kept = &kept; }

    // The document's styles keep their look where the output's of the same name differ
    // (styles.cpp).
    void keep_source_formatting() { styles_.keep_formatting = true; }

    // Doors of the parts for the rooms (parts.cpp), which bring content into the output's trees.
    // Prepares an output tree to take content from a later part: namespaces its root lacks and
    // the markup it declares ignorable.
    void align_namespaces(OutputTree& tree, xmlDoc* source);
    // A deep copy of `node` placed as the last child of `parent` (or before `before`).
    xmlNode* copy_into(xmlNode* node, OutputTree& tree, xmlNode* parent, xmlNode* before = nullptr);
    // `node` itself moved there from the later document's tree.
    xmlNode* move_into(xmlNode* node, OutputTree& tree, xmlNode* parent, xmlNode* before = nullptr);

private:
    struct Context
    {
        const std::string& source_part;
        const std::string& target_part;
    };

    // The element a rule's value belongs to, as far as a room needs to know it.
    struct Subject
    {
        std::string_view local;            // its local name
        bool in_body = false;              // it stands directly in the body
        const std::string* name = nullptr; // its w:name, where one of its rows reads it
    };
    // The answer of the room `rule` asks for `value` (rules.cpp); `found` false when the room
    // has no such thing.
    std::string ask(const Rule& rule, const std::string& value, const Subject& subject,
                    const Context& context, bool& found);

    // The walk (walker.cpp).
    bool carry_walk(xmlNode* subtree, const std::string& source_part,
                    const std::string& target_part);
    bool carry_element(xmlNode* element, const Context& context);
    // Applies the element's rows; false when the element is to be dropped.
    bool apply_rules(xmlNode* element, std::span<const Rule> rules, const Context& context);
    WordNs ns_kind(const xmlNs* ns);
    void carry_field_instruction(xmlNode* instr, const Rule& rule, const Context& context);

    // Parts (parts.cpp).
    std::string carry_relationship(const Context& context, const std::string& id);
    // Gives a later part its output name and queues its content to be carried.
    std::string copy_part(const std::string& source_part, const std::string& type);
    // Carries the queued parts, and what they queue in turn, until none is left.
    void carry_pending_parts();
    void carry_part_content(const std::string& source_part, const std::string& name,
                            const std::string& type);
    std::string copy_media(const std::string& source_part, const std::string& content_type);
    // Whether the later part holds the same bytes as the output's part, read as streams.
    bool same_contents(const std::string& source_part, const std::string& output_part);
    void carry_diagram_drawing(const Context& context, const std::string& source_data,
                               const std::string& output_data);

    // Styles (styles.cpp).
    std::string map_style(const std::string& id, const std::string& type);
    // `apart`: the output has a style of that name that formats otherwise.
    std::string copy_style(xmlNode* style, const std::string& type, bool apart = false);
    // Writes the later style's effective formatting into its copy in the output.
    void write_look(xmlNode* style, xmlNode* copy, const std::string& type);
    // The look of the later document's style `id`, its theme fonts and colours written out
    // where the output's theme gives others.
    StyleLook later_look(const std::string& id, bool with_defaults);
    // The later document's theme against the output's (theme_resolver.h), read on first use.
    const ThemeResolver& themes();
    std::unique_ptr<ThemeResolver> themes_;
    // A paragraph without a style of its own keeps the later document's default one, where the
    // output's default formats otherwise.
    void keep_default_style(xmlNode* paragraph);
    // The later document's default paragraph style when it is to be written on paragraphs
    // without a style, else "" (decided once).
    const std::string& default_style_to_keep();

    // Lists (lists.cpp).
    void carry_paragraph_numbering(xmlNode* paragraph);
    // Whether a paragraph without a numId of its own, of style `paragraph_style` ("" for none),
    // must be given one in the output to keep the list its style gave it: which, and its level.
    bool numbering_to_add(const std::string& paragraph_style, std::string& num_id, std::string& level);
    std::string map_num(const std::string& id);
    std::string map_abstract_num(const std::string& id);
    std::string map_pic_bullet(const std::string& id);
    // The numbering a style of the later document gives (numId, ilvl), following basedOn.
    std::pair<std::string, std::string> source_style_numbering(const std::string& id);
    std::string output_style_num_id(const std::string& id);
    void carry_level(xmlNode* level);

    // Marks (marks.cpp, links.cpp).
    std::string map_bookmark_name(const std::string& name);
    std::string rewrite_field(const std::string& instruction);
    // A link to a bookmark of the same document, by a relationship whose target is "#name".
    std::string carry_fragment_link(const Context& context, const Relationship& rel,
                                    const std::string& id);
    // The custom document properties a field instruction shows.
    void carry_document_properties(const std::string& instruction);

    // Sections (sections.cpp): a body's or paragraph's section properties, about to be carried.
    void carry_section(xmlNode* sect);

    // Direction (direction.cpp): a moved paragraph, run or table keeps the direction it had in
    // its own document where the output's styles would change it.
    void keep_direction(xmlNode* element);
    struct DirectionState
    {
        bool known = false;
        bool active = false;           // the styles of either side say anything of direction
        std::string later_table_style; // the default table styles, "" when none
        std::string output_table_style;
        // Run direction each paragraph's style gives (later, output), by paragraph.
        std::unordered_map<const xmlNode*, std::pair<int, int>> paragraphs;
    };
    DirectionState& direction();

    OutputDocument& out_;
    const Package& later_;
    SourceParts source_;
    Ids ids_;
    PartsRoom parts_;
    StylesRoom styles_;
    ListsRoom lists_;
    CarryCommon common_{out_, later_, source_, ids_, *this};
    Notes notes_{common_};       // door: note(kind, id)
    Comments comments_{common_}; // door: comment(id)
    MarksRoom marks_;
    SectionsRoom sections_;
    DirectionState direction_;

    // Copying blocks through (copy_through.cpp): the kind of each binding of the scope, and
    // the attribute values to replace in the block being carried.
    std::vector<WordNs> raw_kinds_;
    const RawScope* raw_scope_ = nullptr;
    struct Replacement
    {
        std::size_t offset;
        std::size_t length;
        std::string value;
        bool markup = false; // written as it is, not as an attribute's value
    };
    std::vector<Replacement> replacements_;
    // replacements_ of drawing ids, claimed last, and their row
    std::vector<std::pair<std::size_t, const Rule*>> drawing_ids_;
    class RawWalk;

    // The walk's caches, valid while one subtree is walked.
    std::unordered_map<const xmlChar*, ElementKind> element_kinds_; // interned name -> kind
    std::array<std::pair<const xmlNs*, WordNs>, 16> ns_cache_{};
    std::size_t ns_cache_size_ = 0;
};

} // namespace quirebind
