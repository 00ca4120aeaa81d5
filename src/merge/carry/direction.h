#pragma once

#include "merge/carry/room.h"
#include "merge/xml/xml.h"

#include <string>
#include <unordered_map>
#include <utility>

namespace quirebind {

// Right-to-left text: a moved paragraph, run or table keeps the direction it had in its own
// document where the output's styles would change it, written as direct formatting.
class Direction
{
public:
    explicit Direction(CarryCommon& common) : c_(common) {}

    // Whether the styles of either side say anything of direction (decided once per document).
    bool active() { return state().active; }
    // The door: `element` (a paragraph, run or table, before its references are carried) keeps
    // its direction.
    void keep(xmlNode* element);
    // A new block: the addresses of the last one's paragraphs may be given to new ones.
    void begin_subtree() { paragraphs_.clear(); }

private:
    struct State
    {
        bool known = false;
        bool active = false;
        std::string later_table_style; // the default table styles, "" when none
        std::string output_table_style;
    };
    const State& state();
    void keep_paragraph(xmlNode* paragraph);
    void keep_run(xmlNode* run);
    void keep_table(xmlNode* table);

    CarryCommon& c_;
    State state_;
    // Run direction each paragraph's style gives (later, output), by paragraph.
    std::unordered_map<const xmlNode*, std::pair<int, int>> paragraphs_;
};

} // namespace quirebind
