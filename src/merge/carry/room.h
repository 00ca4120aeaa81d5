#pragma once

#include "merge/xml/xml.h"

#include <string>

namespace quirebind {

class Comments;
class Direction;
class Ids;
class Lists;
class Marks;
class Notes;
class OutputDocument;
class Package;
class Parts;
class Sections;
class SourceParts;
class Styles;

// Where content being carried comes from and goes to: a part of the later document and the
// output's part that takes it.
struct CarryContext
{
    const std::string& source_part;
    const std::string& target_part;
};

// What a room asks of the carrier: what it brings in (a note, a comment, a part, a picture
// bullet) is carried in turn, by the same walk as the content that referred to it.
class SubtreeCarrier
{
public:
    // Rewrites the references in `subtree`, content of the later document's `source_part` going
    // into the output's `target_part`. False when the subtree itself is to be dropped.
    virtual bool carry(xmlNode* subtree, const std::string& source_part,
                       const std::string& target_part) = 0;

protected:
    ~SubtreeCarrier() = default;
};

// What every room of one later document's carrier reaches, held by reference and shared by all:
// the output, the later document and its shared parts, the ids every room draws from, the
// carrier for its walk (what a room brings in is carried in turn) and the sibling rooms. A room
// keeps its own state private; its siblings ask it through its door.
//
// NOTE: the carrier binds these references before it builds the rooms they name; a room only
// reaches a sibling once the carrier is whole.
struct CarryCommon
{
    OutputDocument& out;
    const Package& later;
    SourceParts& source;
    Ids& ids;
    SubtreeCarrier& carrier;
    Parts& parts;
    Styles& styles;
    Lists& lists;
    Notes& notes;
    Comments& comments;
    Marks& marks;
    Sections& sections;
    Direction& direction;
};

} // namespace quirebind
