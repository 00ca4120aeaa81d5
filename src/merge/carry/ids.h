#pragma once

#include "merge/output/output_document.h"

#include <map>
#include <string>
#include <utility>

namespace quirebind {

// The ids a later document's content carries that must be unique in the output, renumbered
// where the output has taken them already. One map per kind, shared by every room: a comment's
// range marks, its reference and its entry in the comments part meet on the same new id, and a
// paragraph id means the same paragraph in the body, the comments and their threads.
class Ids
{
public:
    explicit Ids(OutputDocument& out) : out_(out) {}

    // Comments, bookmarks, revisions and permissions share one space; `kind` keys the pairs
    // (a start and its end share a kind).
    std::string annotation(const std::string& kind, const std::string& id);
    std::string para(const std::string& id) { return map_hex(HexIdKind::para, para_, id); }
    std::string text(const std::string& id) { return map_hex(HexIdKind::text, text_, id); }
    std::string durable(const std::string& id) { return map_hex(HexIdKind::durable, durable_, id); }

private:
    std::string map_hex(HexIdKind kind, std::map<std::string, std::string>& seen,
                        const std::string& value);

    OutputDocument& out_;
    std::map<std::pair<std::string, std::string>, std::string> annotation_;
    std::map<std::string, std::string> para_;
    std::map<std::string, std::string> text_;
    std::map<std::string, std::string> durable_;
};

} // namespace quirebind
