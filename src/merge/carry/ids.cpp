// Annotation ids and paragraph, text and durable ids, renumbered where the output took them.
#include "merge/carry/ids.h"

#include "merge/carry/markup.h"

namespace quirebind {

std::string Ids::annotation(const std::string& kind, const std::string& id)
{
    // The same number under two kinds makes two keys, so each claims an id of its own.
    const auto key = std::make_pair(kind, id);
    // Looked up before claiming: a second claim for the end of a pair could part it from its
    // start.
    const auto cached = annotation_.find(key);
    if (cached != annotation_.end()) {
        return cached->second;
    }
    long long value = 0;
    // An id that is not a number claims nothing and passes through unchanged.
    const std::string result =
        parse_number(id, value) ? std::to_string(out_.ids().claim(IdKind::annotation, value)) : id;
    annotation_[key] = result;
    return result;
}

std::string Ids::map_hex(HexIdKind kind, std::map<std::string, std::string>& seen,
                         const std::string& value)
{
    const auto cached = seen.find(value);
    if (cached != seen.end()) {
        return cached->second;
    }
    std::uint32_t parsed = 0;
    std::string result;
    if (!HexIdSpace::parse(value, parsed)) {
        // Text that does not parse is replaced, and repeats of it share the replacement through
        // `seen`.
        result = HexIdSpace::format(out_.ids().claim(kind, 0));
    } else {
        const std::uint32_t claimed = out_.ids().claim(kind, parsed);
        // When the number is granted as asked, the source's own spelling is kept instead of being
        // formatted anew.
        result = claimed == parsed ? value : HexIdSpace::format(claimed);
    }
    seen[value] = result;
    return result;
}

} // namespace quirebind
