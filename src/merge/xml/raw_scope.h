#pragma once

#include "merge/xml/raw_block.h"

#include <string>
#include <string_view>
#include <vector>

namespace quirebind {

// The namespace bindings in force where a body's children stand (the root's declarations, then
// the body's), for the prefixes of raw blocks.
class RawScope
{
public:
    struct Binding
    {
        std::string prefix;
        std::string uri;
    };
    void clear() { bindings_.clear(); }
    // A later binding of the same prefix shadows an earlier one.
    void bind(std::string prefix, std::string uri);
    // Index of the binding in force for `prefix`, or -1.
    int find(std::string_view prefix) const;
    const Binding& at(int index) const { return bindings_[static_cast<std::size_t>(index)]; }
    std::size_t size() const { return bindings_.size(); }

private:
    std::vector<Binding> bindings_;
    mutable int last_ = -1; // most lookups are of the prefix looked up last
};

// The namespace a prefix stands for where element `element` of a block stands: declared in the
// block itself, or bound in the scope (`binding`); `uri` is empty when neither.
struct RawNamespace
{
    int binding = -1;
    bool in_block = false;
    std::string_view uri;
};
RawNamespace resolve_prefix(const RawBlock& block, const RawScope& scope, std::size_t element,
                            std::string_view prefix);

} // namespace quirebind
