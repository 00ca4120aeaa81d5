// The exceptions' key functions: their type information and virtual tables live here, in the
// library, once, so that a program catching them across the shared library's boundary matches
// the library's own.
#include <quirebind/error.h>

namespace quirebind {

Error::~Error() = default;
RecipeError::RecipeError(const std::string& message, bool unreadable, std::string path, int line,
                         int column)
    : Error(message), unreadable_(unreadable), path_(std::move(path)), line_(line), column_(column)
{
}
RecipeError::~RecipeError() = default;
OutputRefused::~OutputRefused() = default;

} // namespace quirebind
