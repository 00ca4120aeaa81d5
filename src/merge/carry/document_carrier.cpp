#include "merge/carry/document_carrier.h"

#include "merge/xml/wordml.h"

namespace quirebind {

DocumentCarrier::DocumentCarrier(OutputDocument& out, const Package& later)
    : out_(out), later_(later), source_(later), ids_(out)
{
}

DocumentCarrier::~DocumentCarrier() = default;

bool DocumentCarrier::carry(xmlNode* subtree, const std::string& source_part,
                            const std::string& target_part)
{
    const bool keep = walker_.walk(subtree, CarryContext{source_part, target_part});
    parts_.carry_pending();
    return keep;
}

void DocumentCarrier::begin_subtree()
{
    // Addresses of the last block's nodes, which are freed: a new node may get one of them.
    sections_.begin_subtree();
    direction_.begin_subtree();
    walker_.begin_subtree();
}

bool DocumentCarrier::enter(xmlNode* element)
{
    if (!sections_.enter(element)) {
        return true;
    }
    const bool keep = walker_.element(element, CarryContext{later_.main_part(), out_.main_part()});
    parts_.carry_pending();
    return keep;
}

bool DocumentCarrier::carry_raw(const RawBlock& block, const RawScope& scope, std::string& out)
{
    // What keeping the direction of the later document's text adds is written into the tree.
    // (Blocks with section properties, which keeping sections changes, never come here.)
    if (direction_.active()) {
        return false;
    }
    return copy_through_.carry(block, scope, out);
}

void DocumentCarrier::finish()
{
    parts_.carry_pending();
    marks_.finish();
    comments_.finish();
}

} // namespace quirebind
