#include "merge/carry/document_carrier.h"
#include "merge/carry/markup.h"

#include <cstring>

namespace quirebind {

DocumentCarrier::DocumentCarrier(OutputDocument& out, const Package& later)
    : out_(out), later_(later), source_(later), ids_(out)
{
    // What the documents before this one moved into the notes and comments is final (their
    // carriers have finished): it is compressed and its trees freed, so memory does not grow
    // with the number of documents.
    out_.flush_appended();
}

DocumentCarrier::~DocumentCarrier() = default;

void DocumentCarrier::finish()
{
    carry_pending_parts();
    for (const auto& name : marks_.new_bookmark_names) {
        out_.bookmark_names.insert(lower_ascii(name));
    }
    comments_.finish();
}

} // namespace quirebind
