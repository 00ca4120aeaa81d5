#pragma once

#include "merge/package/package.h"
#include "merge/xml/xml.h"
#include "settings/slot_name.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quirebind {

// The name of a slot paragraph: one whose whole text, trimmed, is "{{name}}" (a name without
// spaces or braces); "" for any other paragraph. Text in a text box inside it is not its own.
std::string slot_name(xmlNode* paragraph);

// The slots of a master: paragraphs of its body, which content can take the place of, and those
// elsewhere (in a table, a text box, a header or footer, a note or comment), which it cannot.
struct MasterSlots
{
    struct Place
    {
        std::string name;
        std::size_t index = 0; // of the body's child, counting every child the body holds
    };
    std::vector<Place> body; // in document order
    struct Elsewhere
    {
        std::string name;
        std::string where; // "a table", "a header", ...
    };
    std::vector<Elsewhere> elsewhere;
};

// Reads the master's body as a stream (showing each child to `visit` on the way) and the parts
// its text may stand in otherwise. Throws Error naming the master when a part cannot be read.
MasterSlots find_slots(const Package& master, const std::function<void(xmlNode*)>& visit);

// The message for a slot `name` that the master's body does not have: where "{{name}}" stands
// inside a longer paragraph, that it must be a paragraph of its own; otherwise the nearest slot
// name, or the master's slots. Reads the master's body again when the slot is not among `slots`.
std::string missing_slot_message(const Package& master, const MasterSlots& slots,
                                 const std::string& name);

} // namespace quirebind
