#pragma once

#include "merge/carry/room.h"
#include "merge/output/kept_sections.h"
#include "merge/xml/xml.h"

#include <unordered_set>

namespace quirebind {

// Document boundaries when each document keeps its sections: a document's first section
// properties are given empty headers and footers of the kinds they lack, which they would
// otherwise take from the document before; even pages show the default ones where only the
// output tells them apart.
class Sections
{
public:
    explicit Sections(CarryCommon& common) : c_(common) {}

    void keep(KeptSections& kept) { kept_ = &kept; }
    bool kept() const { return kept_ != nullptr; }

    // The door, as the walk enters an element of the main part: section properties get what
    // they lack. False for a reference made here, which is the output's already and which the
    // walk leaves alone.
    bool enter(xmlNode* element);
    // A new block: the addresses of the last one's nodes may be given to new ones.
    void begin_subtree() { made_.clear(); }

private:
    void carry_section(xmlNode* sect);

    CarryCommon& c_;
    KeptSections* kept_ = nullptr; // set when sections are kept
    bool first_seen_ = false;      // the document's first section properties have been met
    int own_even_and_odd_ = -1;    // the later document's evenAndOddHeaders, read on first use
    std::unordered_set<const xmlNode*> made_;
};

} // namespace quirebind
