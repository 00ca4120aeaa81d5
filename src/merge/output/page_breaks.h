#pragma once

#include "merge/xml/xml.h"

namespace quirebind {

// Makes `block`, the first body block of a later document, start on a new page. A paragraph
// gets w:pageBreakBefore, which adds no line; one that starts with a page break already, or
// ends a section that starts a new page, is left as it is; a content control's first block is
// the one that breaks. Returns false when that is not a paragraph (a table): a paragraph has to
// go before it to carry the break.
bool break_page_before(xmlNode* block);

} // namespace quirebind
