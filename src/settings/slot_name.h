#pragma once

#include <string_view>

namespace quirebind {

// Whether `name` can name a slot: the master's paragraph reads "{{name}}", a name without
// spaces or braces.
bool valid_slot_name(std::string_view name);

} // namespace quirebind
