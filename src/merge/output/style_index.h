#pragma once

#include "merge/xml/xml.h"

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quirebind {

// The output's styles by id, and by type and lower-case name: those of the master's styles part,
// then each one copied into it. Word matches styles by name (it gives built-in ones ids in the
// user's language), and tells names apart without case.
class StyleIndex
{
public:
    // Records the styles of the output's styles part, as read.
    void index_part(xmlNode* root);
    // Records a style now in the output's styles part, under its id, type ("paragraph" when it
    // names none) and the name it shows (`lower_name`, lower-case). The first style of an id or
    // of a type and name is the one found.
    void add(const std::string& id, const std::string& type, const std::string& lower_name,
             xmlNode* style);

    bool has_id(const std::string& id) const { return by_id_.count(id) != 0; }
    // Whether a style of any type shows this name (lower-case).
    bool has_name(const std::string& lower_name) const { return names_.count(lower_name) != 0; }
    // The id of the style of `type` named `lower_name` (lower-case), or nullptr.
    const std::string* same_name(const std::string& type, const std::string& lower_name) const;
    const std::unordered_map<std::string, xmlNode*>& by_id() const { return by_id_; }

    // Whether the styles say anything of text direction, once looked at: only a document whose
    // styles speak of it can bring that in, so it is looked at again after one.
    std::optional<bool> mentions_direction() const { return mentions_direction_; }
    void set_mentions_direction(std::optional<bool> mentions) { mentions_direction_ = mentions; }

private:
    std::unordered_map<std::string, xmlNode*> by_id_;
    std::map<std::pair<std::string, std::string>, std::string> by_name_;
    std::unordered_set<std::string> names_; // lower-case, whatever the type
    std::optional<bool> mentions_direction_;
};

} // namespace quirebind
