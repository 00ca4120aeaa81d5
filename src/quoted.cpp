/*
 * Puts single quotes around a file name, escaping nothing inside it.
 */
#include "quoted.h"

namespace quirebind {

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

} // namespace quirebind
