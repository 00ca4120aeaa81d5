// Links to a place in the same document: a hyperlink relationship without TargetMode whose
// target is "#name" leads to the bookmark of that name.
#include "merge/carry/document_carrier.h"

#include "merge/output/main_part_outline.h"

namespace quirebind {

std::string DocumentCarrier::carry_fragment_link(const Context& context, const Relationship& rel,
                                         const std::string& id)
{
    if (!marks_.later_bookmarks_known) {
        marks_.later_bookmarks_known = true;
        marks_.later_bookmarks = outline_main_part(later_).bookmark_names;
    }
    std::string fragment = rel.target.substr(1);
    // The bookmark may have been renamed on a collision; the link follows it, as w:anchor does.
    // A fragment naming none of this document's bookmarks is left as it was.
    if (marks_.later_bookmarks.count(lower_ascii(fragment)) != 0) {
        fragment = map_bookmark_name(fragment);
    }
    return out_.writer()
        .relationships(context.target_part)
        .add_preferring(id, rel.type, "#" + fragment, false);
}

} // namespace quirebind
