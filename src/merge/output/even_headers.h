#pragma once

#include "merge/package/package.h"
#include "merge/xml/xml.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quirebind {

// Whether even pages have headers of their own is a setting of the whole document. When the
// output turns it on for a document kept with its sections that uses it, every other section
// must show on even pages what it showed before: its default header and footer.

// Gives `sect` (a w:sectPr) an even header and footer reference equal to its default one,
// where it has a default one and no even one.
void even_as_default(xmlNode* sect);

// The same for every section of a master's body child (`block`: a paragraph that ends a
// section, or the body's own w:sectPr).
void even_as_default_in_block(xmlNode* block);

// Whether any of the later documents (opened one at a time by `open`, 1 to count - 1; one it
// gives as null is passed over) turns on even and odd headers.
bool any_uses_even_and_odd(std::size_t count,
                           const std::function<std::unique_ptr<Package>(std::size_t)>& open);

} // namespace quirebind
