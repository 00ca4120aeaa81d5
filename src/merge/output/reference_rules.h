#pragma once

// The rules for what moved content refers to, written once: for each kind of element and each
// attribute, which of the carrier's rooms is asked for the value it takes in the output, what
// becomes of the element when the room has no such thing, and what the master's own value is
// recorded as so that later documents' values keep clear of it. The walk over a tree
// (carry/walker.cpp) and the walk over a block's bytes (carry/copy_through.cpp) both apply
// these rows, and the master's ids are recorded through them (note_content_ids); what differs
// between the walks is only how a value is replaced or an element removed.

#include "merge/xml/wordml.h"
#include "merge/xml/xml.h"

#include <span>

namespace quirebind {

class OutputDocument;

// The room asked, and what it is asked.
enum class Ask : unsigned char {
    nothing,     // the value stays as it is (another room sets it)
    style,       // style(id, type): matched by name, or brought in
    num,         // num(id): the document's list, under its own id
    note,        // note(kind, id): the note, brought in under a new id
    comment,     // comment(id): the comment and its companion parts, under a new id
    bookmark_id, // annotation("bookmark", id); none for the marks of a bookmark left out
    bookmark,    // bookmark(name): renamed when the output has the name; none for Word's
                 // "last edit" mark outside the body (the output keeps the master's)
    annotation,  // annotation(key, id): the one space of comments, bookmarks, revisions and
                 // permissions; the key is the pair name of a start and its end, or a
                 // revision's own name
    anchor,      // bookmark(name), for a link to a bookmark
    field,       // field(instruction): the properties it shows come along, bookmarks it names
                 // follow their renames
    drawing,     // drawing(id): unique over every story
    part,        // part(relationship): the part it leads to comes along
    para,        // para(id): one paragraph id space for the body, comments and threads
    text,        // text(id)
};

// What becomes of the element when the room answers that it has no such thing.
enum class Missing : unsigned char {
    keep,           // cannot happen, or the value stays
    drop,           // the element goes (the byte walk leaves the block to the tree)
    drop_attribute, // the attribute goes; the element too where it is nothing without it
};

// What the master's value is recorded as.
enum class Record : unsigned char { none, annotation, bookmark_name, drawing, para, text };

// How an annotation id is keyed: starts and ends share their pair's key.
enum class Key : unsigned char { pair, element };

struct Rule
{
    ElementKind kind;      // k_other for a row that holds on every element
    WordNs ns;             // the attribute's namespace
    const char* attribute; // its local name; nullptr for the element's text, "*" for any
    Ask ask;
    const char* argument; // the style type or note kind asked for
    Key key;              // for Ask::annotation
    const char* parent;   // the row holds only under this w: element (nullptr: anywhere)
    Missing missing;
    Record record;
};

// The rows for elements of that kind, in the order they are asked.
std::span<const Rule> rules_for(ElementKind kind);

// The row for an attribute that holds on every element (relationship ids, paragraph and text
// ids), or nullptr.
const Rule* attribute_rule(WordNs ns, std::string_view local);

// Whether a row's room is asked even when its attribute is absent, as for an empty value: it
// finds nothing under no id, and the element goes (or is given the room's value).
bool asked_when_absent(const Rule& rule);

// Whether the byte walk leaves an element of that kind to the tree whatever it holds.
bool bytes_need_tree(ElementKind kind);

// Whether an element is nothing without the part its relationship leads to, and goes with it.
bool nothing_without_its_part(ElementKind kind, std::string_view local);

// Walks a subtree of the master's (or of a part already in the output) and records the values
// the rows say to record: annotation ids, bookmark names, drawing ids, paragraph and text ids.
void note_content_ids(xmlNode* subtree, OutputDocument& out);

} // namespace quirebind
