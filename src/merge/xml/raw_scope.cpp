/*
 * Resolves a raw block's prefix to a namespace: the block's own declarations are asked first, then
 * the scope's bindings from newest to oldest, so the innermost declaration wins.
 */
#include "merge/xml/raw_scope.h"

namespace quirebind {

void RawScope::bind(std::string prefix, std::string uri)
{
    bindings_.push_back({std::move(prefix), std::move(uri)});
    // The new binding may shadow the remembered one, so the remembered index is dropped.
    last_ = -1;
}

int RawScope::find(std::string_view prefix) const
{
    if (last_ >= 0 && bindings_[static_cast<std::size_t>(last_)].prefix == prefix) {
        return last_;
    }
    for (std::size_t i = bindings_.size(); i-- > 0;) {
        if (bindings_[i].prefix == prefix) {
            last_ = static_cast<int>(i);
            return last_;
        }
    }
    return -1;
}

RawNamespace resolve_prefix(const RawBlock& block, const RawScope& scope, std::size_t element,
                            std::string_view prefix)
{
    RawNamespace found;
    if (prefix.empty()) {
        return found;
    }
    if (block.has_declarations()) {
        const std::string_view uri = block.declared_uri(element, prefix);
        if (uri.data() != nullptr) {
            found.uri = uri;
            found.in_block = true;
            return found;
        }
    }
    found.binding = scope.find(prefix);
    if (found.binding >= 0) {
        // This view points into the scope's own string, so it must not be used after the scope
        // changes.
        found.uri = scope.at(found.binding).uri;
    }
    return found;
}

} // namespace quirebind
