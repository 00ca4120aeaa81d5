// Footnotes and endnotes: each note a later document refers to comes along under a new id.
#include "merge/carry/document_carrier.h"
#include "merge/carry/markup.h"

namespace quirebind {

std::string DocumentCarrier::map_note(bool footnote, const std::string& id)
{
    auto& map = footnote ? notes_.footnote_map : notes_.endnote_map;
    const auto cached = map.find(id);
    if (cached != map.end()) {
        return cached->second;
    }
    std::string result;
    SourceTree& source = source_.notes(footnote);
    const auto found = source.by_id.find(id);
    if (found != source.by_id.end()) {
        OutputTree* tree = out_.shared(footnote ? SharedPart::footnotes : SharedPart::endnotes, true);
        align_namespaces(*tree, source.doc.get());
        IdSpace<long long>& ids = footnote ? out_.footnote_ids : out_.endnote_ids;
        long long wanted = 0;
        result = std::to_string(parse_number(id, wanted) && wanted > 0 ? ids.claim(wanted) : ids.fresh());
        map[id] = result;
        xmlNode* note = move_into(found->second, *tree, tree->root());
        set_val(note, "id", result);
        carry(note, source.part, tree->part);
    }
    map[id] = result;
    return result;
}

} // namespace quirebind
