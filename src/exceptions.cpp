// The exceptions' key functions: their type information and virtual tables live here, in the
// library, once, so that a program catching them across the shared library's boundary matches
// the library's own.
#include <quirebind/error.h>

namespace quirebind {

Error::~Error() = default;
RecipeError::~RecipeError() = default;

} // namespace quirebind
