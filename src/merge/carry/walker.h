#pragma once

#include "merge/carry/room.h"
#include "merge/output/reference_rules.h"
#include "merge/xml/wordml.h"
#include "merge/xml/xml.h"

#include <array>
#include <cstddef>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>

namespace quirebind {

// The walk over moved content as trees: each element is classified once per name, the rooms
// add what they add to it, and what it refers to is asked of the room that carries it;
// references that cannot be resolved are dropped.
class Walker
{
public:
    explicit Walker(CarryCommon& common) : c_(common) {}

    // Walks `subtree`; false when the subtree itself is to be dropped. A walk may start inside
    // another (a note met in the body).
    bool walk(xmlNode* subtree, const CarryContext& context);
    // One element, its children left to the caller; false when it is to be dropped.
    bool element(xmlNode* element, const CarryContext& context);
    // A new block of the main part: the last one's nodes are freed.
    void begin_subtree();

private:
    // Applies the element's rows; false when the element is to be dropped.
    bool apply_rules(xmlNode* element, std::span<const Rule> rules, const CarryContext& context);
    WordNs ns_kind(const xmlNs* ns);
    void carry_field_instruction(xmlNode* instr, const Rule& rule, const CarryContext& context);

    CarryCommon& c_;
    // Valid while one subtree is walked.
    std::unordered_map<const xmlChar*, ElementKind> element_kinds_; // interned name -> kind
    std::array<std::pair<const xmlNs*, WordNs>, 16> ns_cache_{};
    std::size_t ns_cache_size_ = 0;
    std::set<const xmlNode*> emptied_instructions_; // later pieces of a rewritten instruction
};

} // namespace quirebind
