#pragma once

#include "merge/package/spool.h"
#include "merge/xml/xml.h"

#include <cstdint>
#include <string>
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
    std::string name;             // the marker's text
    bool after = true;            // added nodes follow the marker, else they precede it
    xmlNode* first_new = nullptr; // (before the marker) the first one added since the last flush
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

} // namespace quirebind
