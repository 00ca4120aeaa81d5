#pragma once

#include <quirebind/export.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quirebind {

// The documents directly in `folder`, as full paths in natural order: every entry, of whatever
// kind, whose name ends in ".docx" (exactly) and does not start with "~$", the Office lock-file
// prefix. A recipe's folder entry is read this way. Throws Error when the folder cannot be read.
QUIREBIND_API std::vector<std::string> folder_documents(const std::string& folder);

// The positions of `utf8_texts` in natural order ("chapter 2" before "chapter 10", case
// ignored); tied texts keep their relative order.
QUIREBIND_API std::vector<std::size_t> natural_order(const std::vector<std::string>& utf8_texts);

} // namespace quirebind
