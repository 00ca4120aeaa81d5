#pragma once

#include <stdexcept>
#include <string>

namespace quirebind {

// The one failure the core throws. Its message is meant for the user: what was being done, to
// which file, and why it failed, in plain words ("cannot open 'b.docx': not a ZIP archive").
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "'<path>'" as messages quote file names.
std::string quoted(const std::string& path);

} // namespace quirebind
