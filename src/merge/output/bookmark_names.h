#pragma once

#include "merge/output/name_set.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quirebind {

// The bookmark names of the output, and the new names given to those moved content brings that
// the output holds already. Word tells bookmark names apart without case, so they are kept in
// lower case.
class BookmarkNames
{
public:
    // Records a name the output holds (in any case).
    void add(std::string_view name);
    // Whether the output holds `lower_name` (lower-case).
    bool taken(const std::string& lower_name) const { return names_.count(lower_name) != 0; }

    // A name for a bookmark called `name` that the output holds: its first 34 bytes (Word keeps
    // names to 40 characters; the cut does not split a character's UTF-8 bytes) and "_2", "_3",
    // ...: the first free in the output for which `taken_here` (given it in lower case) is
    // false too.
    std::string renamed(const std::string& name,
                        const std::function<bool(const std::string& lower_name)>& taken_here);

private:
    NameSet names_; // lower-case
    // For each lower-case base of renamed bookmarks ("intro" of "Intro_2"), the suffix to try
    // next: those below it are taken, so a thousandth collision costs one try, not a thousand.
    std::unordered_map<std::string, unsigned> next_suffix_;
};

} // namespace quirebind
