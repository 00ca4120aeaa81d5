#pragma once

#include <string>
#include <vector>

namespace quirebind {

// The documents directly in `folder`, as full paths in natural order: every entry, of whatever
// kind, whose name ends in ".docx" (exactly) and does not start with "~$", the Office lock-file
// prefix. Throws Error when the folder cannot be read.
std::vector<std::string> folder_documents(const std::string& folder);

} // namespace quirebind
