#pragma once

#include "merge/carry/room.h"
#include "merge/xml/xml.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quirebind {

// Comments, with their companion parts (threads, resolved state, durable ids) and authors: each
// comment a later document's marks name comes along under an id of the one annotation space.
class Comments
{
public:
    explicit Comments(CarryCommon& common) : c_(common) {}

    // The door: the output's id for the later document's comment `id`, the comment brought in
    // on first use; "" when the later document has no such comment.
    std::string comment(const std::string& id);
    // Once the document's content has been carried: replies whose parent came along point at
    // it, the others become comments of their own.
    void finish();

private:
    void carry_extras(const std::vector<std::string>& old_para_ids, xmlNode* comment);
    template <typename Part>
    std::vector<xmlNode*> move_companion_entries(const Part& part,
                                                 const std::vector<std::string>& keys);

    CarryCommon& c_;
    std::map<std::string, std::string> map_;                      // later id -> output id
    std::vector<std::pair<xmlNode*, std::string>> reply_parents_; // commentEx, old parent paraId
    std::set<std::string> carried_para_ids_;                      // old paraIds of carried comments
};

} // namespace quirebind
