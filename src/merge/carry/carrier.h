#pragma once

#include "merge/output/output_document.h"
#include "merge/package/package.h"
#include "merge/xml/xml.h"
#include "merge/xml/xml_writer.h"

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quirebind {

// Carries what one later document's moved content refers to into the output: the parts its
// relationships point to, its styles, lists, notes and comments, under ids that do not collide
// with what the output already holds. One carrier serves one later document.
class Carrier : public ElementHook
{
public:
    Carrier(OutputDocument& out, const Package& later);
    ~Carrier() override;
    Carrier(const Carrier&) = delete;
    Carrier& operator=(const Carrier&) = delete;

    // Rewrites the references in `subtree`, content of the later document's `source_part` that
    // is going into the output's `target_part`. False when the subtree itself is to be dropped
    // (a mark whose note or comment the later document does not have).
    bool carry(xmlNode* subtree, const std::string& source_part, const std::string& target_part);

    // As a hook of the writer: carries the later document's main content as it is written.
    void begin_subtree() override;
    bool enter(xmlNode* element) override;

    // Once the document's content has been carried: its bookmark names join the output's.
    void finish();

private:
    // One of the later document's own parts, read on first use, its children indexed by id.
    struct SourceTree
    {
        bool loaded = false;
        std::string part;
        XmlDocPtr doc;
        std::unordered_map<std::string, xmlNode*> by_id;
        // Entries keyed by an attribute (threads and durable ids of comments), taken once each.
        bool entries_indexed = false;
        std::vector<xmlNode*> entries;
        std::unordered_map<std::string, std::vector<std::size_t>> entry_index;
        xmlNode* root() const { return doc ? xmlDocGetRootElement(doc.get()) : nullptr; }
    };
    struct Source
    {
        SourceTree styles;
        SourceTree nums;
        std::unordered_map<std::string, xmlNode*> abstracts;
        std::unordered_map<std::string, xmlNode*> pic_bullets;
        SourceTree footnotes;
        SourceTree endnotes;
        SourceTree comments;
        SourceTree comments_extended;
        SourceTree comments_ids;
        SourceTree comments_extensible;
        SourceTree people;
        bool defaults_read = false;
        std::string default_paragraph_style;
    };
    void load(SourceTree& tree, const char* rel_type, const char* element, const char* id_attr);
    SourceTree& styles();
    SourceTree& numbering();

    struct Context
    {
        const std::string& source_part;
        const std::string& target_part;
    };
    bool carry_walk(xmlNode* subtree, const std::string& source_part,
                    const std::string& target_part);
    bool carry_element(xmlNode* element, const Context& context);
    enum class NsKind { none, w, r, w14, o, wp, other };
    NsKind ns_kind(const xmlNs* ns);
    void carry_paragraph_numbering(xmlNode* paragraph);
    void carry_field_instruction(xmlNode* instr);

    // Relationships and parts.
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

    // Styles, lists, notes, comments.
    std::string map_style(const std::string& id, const std::string& type);
    std::string copy_style(xmlNode* style, const std::string& type);
    std::string map_num(const std::string& id);
    std::string map_abstract_num(const std::string& id);
    std::string map_pic_bullet(const std::string& id);
    std::string map_note(bool footnote, const std::string& id);
    std::string map_comment(const std::string& id);
    void carry_comment_extras(const std::vector<std::string>& old_para_ids, xmlNode* comment);
    // The entries of `tree` of that element whose `key_attr` is one of `keys`, not taken before.
    std::vector<xmlNode*> take_entries(SourceTree& tree, const char* ns_uri, const char* element,
                                       const char* key_attr, const std::vector<std::string>& keys);
    // The numbering a style of the later document gives (numId, ilvl), following basedOn.
    std::pair<std::string, std::string> source_style_numbering(const std::string& id);
    std::string output_style_num_id(const std::string& id);
    void carry_level(xmlNode* level);

    // Ids.
    std::string map_annotation(const std::string& kind, const std::string& id);
    std::string map_bookmark_name(const std::string& name);
    std::string rewrite_field(const std::string& instruction);
    std::string map_hex(HexIdSpace& space, std::map<std::string, std::string>& seen,
                        const std::string& value);

    // Prepares an output tree to take content from a later part: namespaces its root lacks and
    // the markup it declares ignorable.
    void align_namespaces(OutputTree& tree, xmlDoc* source);
    // A deep copy of `node` placed as the last child of `parent` (or before `before`).
    xmlNode* copy_into(xmlNode* node, OutputTree& tree, xmlNode* parent, xmlNode* before = nullptr);
    // `node` itself moved there from the later document's tree.
    xmlNode* move_into(xmlNode* node, OutputTree& tree, xmlNode* parent, xmlNode* before = nullptr);

    // A link to a bookmark of the same document, by a relationship whose target is "#name"
    // (carrier_links.cpp).
    std::string carry_fragment_link(const Context& context, const Relationship& rel,
                                    const std::string& id);
    // The custom document properties a field instruction shows (custom_properties.cpp).
    void carry_document_properties(const std::string& instruction);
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
    std::unique_ptr<Source> source_;

    std::map<std::tuple<std::string, std::string, std::string>, std::string> relationship_map_;
    std::map<std::string, std::string> part_map_;       // later part -> output part
    struct PendingPart
    {
        std::string source_part;
        std::string name; // in the output
        std::string type; // of the relationship that reached it
    };
    std::deque<PendingPart> pending_parts_;
    bool carrying_pending_ = false;
    std::set<std::string> rewritten_parts_; // output parts already written with changes
    std::map<std::pair<std::string, std::string>, std::string> style_map_;
    std::set<std::string> styles_copied_;                // output ids of styles copied from here
    std::map<std::string, std::string> num_map_;
    std::map<std::string, std::string> abstract_num_map_;
    std::map<std::string, std::string> pic_bullet_map_;
    std::map<std::string, std::string> footnote_map_;
    std::map<std::string, std::string> endnote_map_;
    std::map<std::string, std::string> comment_map_;
    std::map<std::pair<std::string, std::string>, std::string> annotation_map_;
    std::map<std::string, std::string> bookmark_map_;
    std::vector<std::string> new_bookmark_names_;
    std::unordered_set<std::string> seen_names_;      // lower-case names met in this document
    std::unordered_set<std::string> generated_names_; // lower-case new names given here
    std::map<std::string, std::string> para_id_map_;
    std::map<std::string, std::string> text_id_map_;
    std::map<std::string, std::string> durable_id_map_;
    std::map<std::string, std::string> perm_map_;
    std::unordered_map<const xmlChar*, int> element_kinds_; // interned name -> kind, per subtree
    std::array<std::pair<const xmlNs*, NsKind>, 16> ns_cache_{};
    std::size_t ns_cache_size_ = 0;
    std::set<std::pair<const OutputTree*, const xmlDoc*>> aligned_;
    std::vector<std::pair<xmlNode*, std::string>> reply_parents_; // commentEx, old parent paraId
    std::set<std::string> carried_comment_para_ids_;            // old paraIds of carried comments
    std::set<std::string> dropped_bookmarks_;                   // ids of _GoBack marks left out
    std::set<const xmlNode*> emptied_instructions_; // later pieces of a rewritten instruction
    // The later document's bookmark names (lower-case), read ahead of its body on the first
    // link by relationship to one: the link may come before the bookmark.
    bool later_bookmarks_known_ = false;
    std::unordered_set<std::string> later_bookmarks_;
    bool later_custom_loaded_ = false;
    XmlDocPtr later_custom_; // the later document's custom properties, read on first use
    DirectionState direction_;
};

} // namespace quirebind
