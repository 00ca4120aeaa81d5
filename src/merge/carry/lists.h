#pragma once

#include "merge/carry/room.h"
#include "merge/xml/xml.h"

#include <map>
#include <string>

namespace quirebind {

// Lists: each later document's lists get definitions of their own, so they keep their format
// and their counting and never continue another document's list.
class Lists
{
public:
    explicit Lists(CarryCommon& common) : c_(common) {}

    // The door: the output's numId for the later document's list `id`, the list brought in on
    // first use; "0" (no numbering) when the later document does not define it.
    std::string num(const std::string& id);

    // A paragraph that is a list item through its style is given the numbering it needs to keep
    // its own list in the output (the later document's ids, which the walk then maps).
    void number_paragraph(xmlNode* paragraph);
    // Whether a paragraph without a numId of its own, of style `paragraph_style` ("" for none),
    // must be given one in the output to keep the list its style gave it: which, and its level.
    bool numbering_to_add(const std::string& paragraph_style, std::string& num_id,
                          std::string& level);

private:
    std::string abstract_num(const std::string& id);
    std::string pic_bullet(const std::string& id);
    void carry_level(xmlNode* level);

    CarryCommon& c_;
    std::map<std::string, std::string> nums_; // later id -> output id
    std::map<std::string, std::string> abstract_nums_;
    std::map<std::string, std::string> pic_bullets_;
};

} // namespace quirebind
