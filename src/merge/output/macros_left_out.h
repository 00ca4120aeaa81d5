#pragma once

#include "merge/package/package.h"
#include "merge/xml/xml.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quirebind {

class PackageWriter;

// The master's macros, which the output (a plain .docx) leaves out, whatever the master's
// content type says: every part of a macro content type, the parts macro relationships (of any
// part) lead to, and what those parts alone lead to. A part that a kept part reaches by another
// relationship stays (a project whose relationships point at the styles, a picture, the main
// part). Every relationship of a macro type, or to a part left out, goes, and so does each
// reference to one of those (an element that is nothing without it goes whole).
class MacrosLeftOut
{
public:
    explicit MacrosLeftOut(const Package& master);

    // Whether the master has macros to leave out (for the notice that says so).
    bool any() const { return !removed_.empty() || !dropped_.empty(); }
    // Whether the main part refers to a relationship that goes: it is written anew then.
    bool main_changes() const { return main_ids_ != nullptr; }
    // Removes the references to relationships that go from a subtree of the master's main
    // part, before it is written. The subtree's root itself stays.
    void strip_main(xmlNode* subtree) const;
    // Leaves the macros out of the output built on the master, and turns its main part into a
    // document's (a template's or a macro document's main part is not one).
    void apply(PackageWriter& output) const;

private:
    const Package& master_;
    std::set<std::string> removed_;                        // exact part names
    std::map<std::string, std::set<std::string>> dropped_; // source part -> relationship ids
    const std::set<std::string>* main_ids_ = nullptr;
};

// Whether a later document carries macros (a macro relationship of its main part, or a part of a
// macro content type), which the merge does not carry.
bool has_macros(const Package& package);

} // namespace quirebind
