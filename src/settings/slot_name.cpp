/*
 * Scans the name once and refuses it at the first blank, tab, line-break character or brace; empty
 * is refused up front.
 */
#include "settings/slot_name.h"

namespace quirebind {

bool valid_slot_name(std::string_view name)
{
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (space || c == '{' || c == '}') {
            return false;
        }
    }
    return true;
}

} // namespace quirebind
