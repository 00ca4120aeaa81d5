#pragma once

#include <functional>
#include <string_view>

namespace quirebind {

// Runs one button's action. Qt lets no exception pass through its event loop, so whatever the
// action throws ends here: one line on standard error, and the window carries on.
void run_guarded(std::string_view action_name, const std::function<void()>& action) noexcept;

} // namespace quirebind
