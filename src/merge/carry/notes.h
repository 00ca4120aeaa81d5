#pragma once

#include "merge/carry/room.h"

#include <map>
#include <string>

namespace quirebind {

// Footnotes and endnotes: each note a later document refers to comes along under a new id.
class Notes
{
public:
    explicit Notes(CarryCommon& common) : c_(common) {}

    // The door: the output's id for the later document's footnote (or endnote) `id`, the note
    // brought in on first use; "" when the later document has no such note.
    std::string note(bool footnote, const std::string& id);

private:
    CarryCommon& c_;
    std::map<std::string, std::string> footnotes_; // later id -> output id
    std::map<std::string, std::string> endnotes_;
};

} // namespace quirebind
