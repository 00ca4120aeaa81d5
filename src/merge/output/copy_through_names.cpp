/*
 * Decides whether a block's markup can go into the output as it was read, which holds only if its
 * prefixes mean the same there. The walk in usable covers element names, attribute names and the
 * attribute values that themselves name prefixes, and gives up at the first one that does not fit.
 * Prefixes from the surrounding scope are judged by prefix_usable, which remembers its answer for
 * each binding in usable_.
 */
#include "merge/output/copy_through_names.h"

namespace quirebind {

bool CopyThroughNames::prefix_usable(const RawScope& scope, int binding)
{
    // A negative binding stands for no entry of the scope, so there is no namespace to compare.
    if (binding < 0) {
        return false;
    }
    signed char& usable = usable_[static_cast<std::size_t>(binding)];
    if (usable < 0) {
        const RawScope::Binding& b = scope.at(binding);
        // A prefix the output already binds must have the same URI. For an unbound one, prefix_for
        // is asked with the source's prefix as its wish, and any other answer means the copied
        // tags would use the wrong prefix.
        const std::string* bound = namespaces_.lookup(b.prefix);
        usable = bound != nullptr ? *bound == b.uri
                                  : namespaces_.prefix_for(b.uri, b.prefix, true) == b.prefix;
    }
    return usable == 1;
}

bool CopyThroughNames::usable(const RawBlock& block, const RawScope& scope)
{
    // -1 means not asked yet, 0 no and 1 yes; the answers are kept while the scope's size stays
    // the same.
    if (usable_.size() != scope.size()) {
        usable_.assign(scope.size(), -1);
    }
    const auto& elements = block.elements();
    const auto& attributes = block.attributes();
    // A prefix declared in the block is copied with its declaration; one of the scope must stand
    // for the same namespace in the output.
    const auto usable = [&](const RawNamespace& n) {
        return n.in_block || prefix_usable(scope, n.binding);
    };
    const auto prefixes_usable = [&](std::size_t i, const std::string& list, bool qualified) {
        // In a qualified list "w14:p" yields the prefix w14; in a plain list such as "w14 wp14"
        // each whole token is a prefix.
        for (const std::string& token : split_tokens(list)) {
            const std::size_t colon = qualified ? token.find(':') : std::string::npos;
            const std::string prefix = colon == std::string::npos ? token : token.substr(0, colon);
            if (qualified && colon == std::string::npos) {
                continue; // an unprefixed name
            }
            if (!usable(resolve_prefix(block, scope, i, prefix))) {
                return false;
            }
        }
        return true;
    };
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const RawBlock::Element& e = elements[i];
        if (e.prefix.empty()) {
            return false; // a default namespace: left to the writer
        }
        const RawNamespace element_ns = resolve_prefix(block, scope, i, e.prefix);
        // Section properties are recognised by namespace, so they refuse the block under whatever
        // prefix the source gave them.
        if (!usable(element_ns) || (e.local == "sectPr" && element_ns.uri == ns::w)) {
            return false;
        }
        for (std::uint32_t a = e.first_attribute; a < e.first_attribute + e.attribute_count; ++a) {
            const RawBlock::Attribute& attribute = attributes[a];
            if (attribute.prefix.empty()) {
                // mc:Choice names the prefixes it requires.
                if (attribute.local == "Requires" && element_ns.uri == ns::mc &&
                    !prefixes_usable(i, attribute.text(), false)) {
                    return false;
                }
                continue;
            }
            // The xml prefix is bound by the XML standard itself and needs no declaration.
            if (attribute.prefix == "xml") {
                continue;
            }
            const RawNamespace attribute_ns = resolve_prefix(block, scope, i, attribute.prefix);
            if (!usable(attribute_ns)) {
                return false;
            }
            // Two prefixes of one namespace naming the same attribute: not well-formed.
            for (std::uint32_t o = e.first_attribute; o < a; ++o) {
                if (attributes[o].local == attribute.local && !attributes[o].prefix.empty() &&
                    attributes[o].prefix != "xml" &&
                    resolve_prefix(block, scope, i, attributes[o].prefix).uri == attribute_ns.uri) {
                    return false;
                }
            }
            // Markup compatibility attributes name prefixes in their values.
            if (attribute_ns.uri == ns::mc) {
                // These three list element or attribute names, the other two bare prefixes. A
                // prefix may occur only in such a value, where the checks on names would miss it.
                const bool qualified = attribute.local == "ProcessContent" ||
                                       attribute.local == "PreserveElements" ||
                                       attribute.local == "PreserveAttributes";
                if ((qualified || attribute.local == "Ignorable" ||
                     attribute.local == "MustUnderstand") &&
                    !prefixes_usable(i, attribute.text(), qualified)) {
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace quirebind
