#pragma once

#include "merge/carry/room.h"
#include "merge/package/relationships.h"
#include "merge/xml/xml.h"

#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace quirebind {

// Bookmarks, what leads to them (anchors, links by relationship, field instructions) and the
// document properties fields show. A bookmark whose name the output has taken already is
// renamed, and everything that names it follows.
class Marks
{
public:
    explicit Marks(CarryCommon& common) : c_(common) {}

    // The doors. A bookmark's id: `name` is its start's w:name (nullptr for its end); Word's
    // own "last edit" mark outside the body's top level is left out (`found` false), its end
    // with it.
    std::string bookmark_id(const std::string& id, const std::string* name, bool in_body,
                            bool& found);
    // A bookmark's name as the output has it; "_GoBack" as bookmark_id leaves it out.
    std::string bookmark(const std::string& name, bool in_body, bool& found);
    // A name that leads to a bookmark (w:anchor, a field's argument) as the output has it.
    std::string anchor(const std::string& name);
    // A field instruction with the bookmarks it names renamed; the custom document properties it
    // shows come along.
    std::string field(const std::string& instruction);
    // A link to a bookmark of the same document, by a relationship whose target is "#name".
    std::string fragment_link(const CarryContext& context, const Relationship& rel,
                              const std::string& id);

    // Once the document's content has been carried: its bookmark names join the output's.
    void finish();

private:
    std::string rewrite_field(const std::string& instruction);
    void carry_document_properties(const std::string& instruction);

    CarryCommon& c_;
    std::map<std::string, std::string> names_; // lower-case later name -> output name
    std::vector<std::string> new_names_;
    std::unordered_set<std::string> seen_names_;      // lower-case names met in this document
    std::unordered_set<std::string> generated_names_; // lower-case new names given here
    std::set<std::string> dropped_;                   // ids of _GoBack marks left out
    // The later document's bookmark names (lower-case), read ahead of its body on the first
    // link by relationship to one: the link may come before the bookmark.
    bool later_bookmarks_known_ = false;
    std::unordered_set<std::string> later_bookmarks_;
    bool later_custom_loaded_ = false;
    XmlDocPtr later_custom_; // the later document's custom properties, read on first use
};

} // namespace quirebind
