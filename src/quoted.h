#pragma once

#include <quirebind/error.h>

#include <string>

namespace quirebind {

// "'<path>'" as messages quote file names.
std::string quoted(const std::string& path);

} // namespace quirebind
