#pragma once

#include "merge/xml/raw_scope.h"
#include "merge/xml/xml_writer.h"

#include <vector>

namespace quirebind {

// Whether a block of a later document can be copied through into the output's main part with
// the names it has: each prefix must stand for the same namespace in the output as in its own
// document (it is declared on the output's root when free, as the writer would), unless the
// block declares it itself; and it must hold no section properties, which are ended on the tree.
class CopyThroughNames
{
public:
    explicit CopyThroughNames(OutputNamespaces& namespaces) : namespaces_(namespaces) {}

    // Before each later document: what was learnt of the last one's bindings no longer holds.
    void reset() { usable_.clear(); }
    bool usable(const RawBlock& block, const RawScope& scope);

private:
    bool prefix_usable(const RawScope& scope, int binding);

    OutputNamespaces& namespaces_;
    // Per binding of the scope: unknown (-1), not usable (0) or usable (1).
    std::vector<signed char> usable_;
};

} // namespace quirebind
