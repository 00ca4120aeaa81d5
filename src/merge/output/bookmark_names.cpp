/*
 * Finds free names for colliding bookmarks, comparing in lower case but returning the name in its
 * own case.
 */
#include "merge/output/bookmark_names.h"

#include "merge/xml/wordml.h"

#include <algorithm>

namespace quirebind {

void BookmarkNames::add(std::string_view name) { names_.insert(lower_ascii(std::string(name))); }

std::string BookmarkNames::renamed(const std::string& name,
                                   const std::function<bool(const std::string&)>& taken_here)
{
    std::size_t cut = std::min<std::size_t>(name.size(), 34);
    // Bytes of the form 10xxxxxx continue a character: if one begins at 33 and runs over 34, the
    // cut moves back to 33.
    while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    const std::string base = name.substr(0, cut);
    unsigned& next = next_suffix_.try_emplace(lower_ascii(base), 2).first->second;
    for (unsigned n = next;; ++n) {
        std::string result = base + "_" + std::to_string(n);
        const std::string candidate = lower_ascii(result);
        if (!taken(candidate) && !taken_here(candidate)) {
            // The result is not recorded in names_, but the next call for this base starts past
            // it.
            next = n + 1;
            return result;
        }
    }
}

} // namespace quirebind
