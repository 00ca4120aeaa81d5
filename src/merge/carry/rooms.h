#pragma once

// What the carrier's rooms that are not yet classes of their own remember for one later
// document. Their operations are the DocumentCarrier's, one file per room (parts.cpp,
// styles.cpp, lists.cpp, marks.cpp, sections.cpp); the notes, the comments, the ids and the
// later document's own parts are classes of their own (notes.h, comments.h, ids.h,
// source_parts.h), reached through their doors.

#include "merge/output/kept_sections.h"
#include "merge/output/output_document.h"
#include "merge/xml/xml.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quirebind {

// Relationships and the parts they reach (parts.cpp).
struct PartsRoom
{
    // (source part, relationship id, target part) -> the output's relationship id
    std::map<std::tuple<std::string, std::string, std::string>, std::string> relationship_map;
    std::map<std::string, std::string> part_map; // later part -> output part
    struct PendingPart
    {
        std::string source_part;
        std::string name; // in the output
        std::string type; // of the relationship that reached it
    };
    std::deque<PendingPart> pending_parts;
    bool carrying_pending = false;
    std::set<std::string> rewritten_parts; // output parts already written with changes
    std::set<std::pair<const OutputTree*, const xmlDoc*>> aligned; // namespaces already aligned
};

// Styles, matched by name (styles.cpp).
struct StylesRoom
{
    std::map<std::pair<std::string, std::string>, std::string> style_map; // (id, type) -> id
    std::set<std::string> styles_copied; // output ids of styles copied from here
    // Keep the later document's look: a style that formats otherwise than the output's style of
    // its name comes in under a name of its own, with its formatting written out in full.
    bool keep_formatting = false;
    // While a header or footer is carried and sections are not kept: its styles are matched by
    // name as in the plain merge, so that the part keeps its content (style references
    // included) as it was. A kept section's header shows with its own document's styles.
    bool shared_only = false;
    bool keeping() const { return keep_formatting && !shared_only; }
    // The later document's default paragraph style, when it formats otherwise than the
    // output's and so is written on paragraphs without a style ("" when not; decided once).
    bool default_known = false;
    std::string default_apart;
};

// Lists: each later document's lists get definitions of their own (lists.cpp).
struct ListsRoom
{
    std::map<std::string, std::string> num_map;
    std::map<std::string, std::string> abstract_num_map;
    std::map<std::string, std::string> pic_bullet_map;
};

// Bookmarks, links to them, field instructions and the properties they show (marks.cpp,
// links.cpp).
struct MarksRoom
{
    std::map<std::string, std::string> bookmark_map;
    std::vector<std::string> new_bookmark_names;
    std::unordered_set<std::string> seen_names;      // lower-case names met in this document
    std::unordered_set<std::string> generated_names; // lower-case new names given here
    std::set<std::string> dropped_bookmarks;         // ids of _GoBack marks left out
    std::set<const xmlNode*> emptied_instructions;   // later pieces of a rewritten instruction
    // The later document's bookmark names (lower-case), read ahead of its body on the first
    // link by relationship to one: the link may come before the bookmark.
    bool later_bookmarks_known = false;
    std::unordered_set<std::string> later_bookmarks;
    bool later_custom_loaded = false;
    XmlDocPtr later_custom; // the later document's custom properties, read on first use
};

// Document boundaries when each document keeps its sections (sections.cpp).
struct SectionsRoom
{
    KeptSections* kept = nullptr; // set when sections are kept
    bool first_seen = false;      // the document's first section properties have been met
    int own_even_and_odd = -1;    // the later document's evenAndOddHeaders, read on first use
    // References given here: they are the output's already, and the walk leaves them alone.
    std::unordered_set<const xmlNode*> made;
};

} // namespace quirebind
