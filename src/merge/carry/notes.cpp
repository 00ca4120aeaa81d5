// Footnotes and endnotes: each note a later document refers to comes along under a new id.
#include "merge/carry/notes.h"

#include "merge/carry/parts.h"
#include "merge/carry/source_parts.h"
#include "merge/output/output_document.h"
#include "merge/carry/markup.h"

namespace quirebind {

std::string Notes::note(bool footnote, const std::string& id)
{
    auto& map = footnote ? footnotes_ : endnotes_;
    const auto cached = map.find(id);
    if (cached != map.end()) {
        return cached->second;
    }
    std::string result;
    SourceTree& source = c_.source.notes(footnote);
    const auto found = source.by_id.find(id);
    if (found != source.by_id.end()) {
        OutputTree* tree =
            c_.out.shared(footnote ? SharedPart::footnotes : SharedPart::endnotes, true);
        c_.parts.align_namespaces(*tree, source.doc.get());
        OutputIds& ids = c_.out.ids();
        const IdKind kind = footnote ? IdKind::footnote : IdKind::endnote;
        long long wanted = 0;
        result = std::to_string(parse_number(id, wanted) && wanted > 0 ? ids.claim(kind, wanted)
                                                                       : ids.fresh(kind));
        // Recorded before the note's content is carried: it may refer to itself.
        map[id] = result;
        xmlNode* note = c_.parts.move_into(found->second, *tree, tree->root());
        set_val(note, "id", result);
        c_.carrier.carry(note, source.part, tree->part);
    }
    map[id] = result;
    return result;
}

} // namespace quirebind
