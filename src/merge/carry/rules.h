#pragma once

#include "merge/carry/room.h"
#include "merge/output/reference_rules.h"

#include <string>
#include <string_view>

namespace quirebind {

// The element a rule's value belongs to, as far as a room needs to know it.
struct Subject
{
    std::string_view local;            // its local name
    bool in_body = false;              // it stands directly in the body
    const std::string* name = nullptr; // its w:name, where one of its rows reads it
};

// The answer of the room `rule` asks for `value`; `found` false when the room has no such
// thing. Both walks, over trees and over bytes, ask through here.
std::string ask(CarryCommon& c, const Rule& rule, const std::string& value, const Subject& subject,
                const CarryContext& context, bool& found);

} // namespace quirebind
