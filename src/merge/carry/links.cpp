// Links to a place in the same document: a hyperlink relationship without TargetMode whose
// target is "#name" leads to the bookmark of that name.
#include "merge/carry/marks.h"

#include "merge/output/output_document.h"

#include "merge/output/main_part_outline.h"

namespace quirebind {

std::string Marks::fragment_link(const CarryContext& context, const Relationship& rel,
                                 const std::string& id)
{
    if (!later_bookmarks_known_) {
        later_bookmarks_known_ = true;
        later_bookmarks_ = outline_main_part(c_.later).bookmark_names;
    }
    std::string fragment = rel.target.substr(1);
    // The bookmark may have been renamed on a collision; the link follows it, as w:anchor does.
    // A fragment naming none of this document's bookmarks is left as it was.
    if (later_bookmarks_.count(lower_ascii(fragment)) != 0) {
        fragment = anchor(fragment);
    }
    return c_.out.writer()
        .relationships(context.target_part)
        .add_preferring(id, rel.type, "#" + fragment, false);
}

} // namespace quirebind
