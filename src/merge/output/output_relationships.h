#pragma once

#include "merge/package/package.h"
#include "merge/package/package_writer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quirebind {

// The output's part names and relationships: fresh part names, and links made once and found
// again by index.
class OutputRelationships
{
public:
    OutputRelationships(const Package& master, PackageWriter& writer);

    // A part name not used in the output, as close to `wanted` as possible.
    std::string unused_part_name(const std::string& wanted);
    // A relationship from `source_part` to `target_part` (an output part), reusing an equal one.
    std::string relate(const std::string& source_part, const std::string& type,
                       const std::string& target_part, const std::string& preferred_id = "");
    // An external relationship of `source_part`, reusing an equal one.
    std::string relate_external(const std::string& source_part, const std::string& type,
                                const std::string& target, const std::string& preferred_id = "");

private:
    // The relationships of a part by what they are, to reuse an equal one: open addressing of
    // (32 bits of) the hash of "type\ntarget\n(E|I)" (targets of internal ones resolved and
    // lower-cased) and the relationship's index + 1 (0: empty), checked against the
    // relationship itself.
    struct RelationshipIndex
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;
        std::size_t count = 0;
    };
    RelationshipIndex& relationship_index(const std::string& part);
    // The id of the relationship of `part` that `key` (of `target`, as the index has it) names,
    // if there is one.
    std::optional<std::string> find_relationship(RelationshipIndex& index, const std::string& part,
                                                 const std::string& key, const std::string& type,
                                                 const std::string& target, bool external);
    void index_relationship(RelationshipIndex& index, const std::string& key, std::size_t item);

    PackageWriter& writer_;
    std::set<std::string> used_parts_lower_;
    std::unordered_map<std::string, unsigned> next_suffix_; // lower-case stem and extension
    std::map<std::string, RelationshipIndex> relationship_index_;
};

} // namespace quirebind
