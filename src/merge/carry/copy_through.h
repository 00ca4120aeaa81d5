#pragma once

#include "merge/carry/room.h"
#include "merge/output/reference_rules.h"
#include "merge/xml/raw_block.h"
#include "merge/xml/raw_scope.h"
#include "merge/xml/wordml.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quirebind {

// The walk over moved content as bytes: a block of the main part is written out with only the
// attribute values that change replaced, asked by the same rows as the walk over trees.
class CopyThrough
{
public:
    explicit CopyThrough(CarryCommon& common) : c_(common) {}

    // Appends the carried block to `out`; false (and nothing appended) when the block needs more
    // than new values and is left to the walk over its tree.
    bool carry(const RawBlock& block, const RawScope& scope, std::string& out);

private:
    class RawWalk;

    CarryCommon& c_;
    // The kind of each binding of the scope.
    std::vector<WordNs> raw_kinds_;
    const RawScope* raw_scope_ = nullptr;
    // The attribute values to replace in the block being carried.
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
};

} // namespace quirebind
