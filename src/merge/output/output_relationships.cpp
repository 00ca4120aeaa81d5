/*
 * Hands out unused part names and links parts by relationship, reusing a link that has the same
 * type, target and mode. relate() and relate_external() look up a key in a hash index kept per
 * source part, and add to the writer's list and to the index only when the lookup fails. The index
 * is filled from the writer on the first request for a part and afterwards learns only of links
 * made here. It stores positions in the writer's list, so removing or reordering entries there
 * would make lookups miss.
 */
#include "merge/output/output_relationships.h"

#include "merge/xml/wordml.h"

#include "quoted.h"

#include <algorithm>
#include <cstring>

namespace quirebind {

OutputRelationships::OutputRelationships(const Package& master, PackageWriter& writer)
    : writer_(writer)
{
    for (const auto& name : master.entry_names()) {
        // Lower-cased because part names in a package are compared without regard to ASCII case.
        used_parts_lower_.insert(lower_ascii(name));
    }
}

// The returned name is reserved at once, before a part is written under it, so asking twice for
// the same name gives two different ones.
std::string OutputRelationships::unused_part_name(const std::string& wanted)
{
    // The set knows the master's names and those handed out here; the writer is asked as well for
    // parts put into it directly.
    auto free = [&](const std::string& name) {
        return !writer_.has(name) && used_parts_lower_.count(lower_ascii(name)) == 0;
    };
    std::string name = wanted;
    if (!free(name)) {
        const auto slash = wanted.rfind('/');
        auto dot = wanted.rfind('.');
        // A dot in a folder name starts no extension: "a.b/item" keeps its whole length as stem
        // and gets numbers at the end, as in "a.b/item1".
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
            dot = wanted.size();
        }
        std::string stem = wanted.substr(0, dot);
        const std::string ext = wanted.substr(dot);
        const std::size_t base_start = slash == std::string::npos ? 0 : slash + 1;
        // If "media/image7.png" is taken, the stem becomes "media/image" and the search starts at
        // "media/image1.png". Stopping at base_start keeps digits of the folder: "word2/7.xml"
        // leaves "word2/".
        while (stem.size() > base_start && std::isdigit(static_cast<unsigned char>(stem.back()))) {
            stem.pop_back();
        }
        // Numbers below the one remembered for this stem were all found taken, and names are
        // never given back: the search goes on from there rather than from 1 each time.
        unsigned& next = next_suffix_[lower_ascii(stem + ext)];
        for (unsigned n = std::max(next, 1u);; ++n) {
            name = stem + std::to_string(n) + ext;
            if (free(name)) {
                next = n + 1;
                break;
            }
        }
    }
    used_parts_lower_.insert(lower_ascii(name));
    return name;
}

// The reference stays valid while other parts are indexed, since std::map does not move its
// elements.
OutputRelationships::RelationshipIndex&
OutputRelationships::relationship_index(const std::string& part)
{
    auto it = relationship_index_.find(part);
    if (it == relationship_index_.end()) {
        it = relationship_index_.emplace(part, RelationshipIndex()).first;
        const Relationships& rels = writer_.relationships(part);
        for (std::size_t i = 0; i < rels.size(); ++i) {
            const Relationship r = rels[i];
            // Internal targets are resolved, decoded and lower-cased, so one ending in
            // "Media/A%20b.png" is keyed as "media/a b.png". External targets keep their spelling,
            // as case can matter in them.
            const std::string target =
                r.external ? r.target
                           : lower_ascii(percent_decode(resolve_part_name(part, r.target)));
            index_relationship(it->second,
                               r.type.str() + "\n" + target + (r.external ? "\nE" : "\nI"), i);
        }
    }
    return it->second;
}

void OutputRelationships::index_relationship(RelationshipIndex& index, const std::string& key,
                                             std::size_t item)
{
    // With 16 slots, ten entries fit and the eleventh triggers growth to 32 (11 * 3 > 32). This
    // also leaves an empty slot for each probe to stop at.
    if ((index.count + 1) * 3 > index.slots.size() * 2) {
        // Rebuilt at twice the size, so that at most two slots in three are taken.
        auto old = std::move(index.slots);
        // Starting at 16 and doubling keeps the size a power of two, which masking with size - 1
        // depends on.
        index.slots.assign(std::max<std::size_t>(16, old.size() * 2), {0, 0});
        const std::size_t mask = index.slots.size() - 1;
        for (const auto& slot : old) {
            if (slot.second != 0) {
                // The stored hash is enough to place an entry again, so the keys need not be
                // rebuilt.
                std::size_t at = slot.first & mask;
                while (index.slots[at].second != 0) {
                    at = (at + 1) & mask;
                }
                index.slots[at] = slot;
            }
        }
    }
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string>()(key));
    const std::size_t mask = index.slots.size() - 1;
    std::size_t at = hash & mask;
    while (index.slots[at].second != 0) {
        at = (at + 1) & mask;
    }
    // Position 0 is stored as 1, because 0 marks an empty slot. Equal relationships each take a
    // slot; find_relationship() chooses between them.
    index.slots[at] = {hash, static_cast<std::uint32_t>(item + 1)};
    ++index.count;
}

std::optional<std::string>
OutputRelationships::find_relationship(RelationshipIndex& index, const std::string& part,
                                       const std::string& key, const std::string& type,
                                       const std::string& target, bool external)
{
    // A part without relationships has no slots yet, and size - 1 would wrap around to a huge
    // mask.
    if (index.slots.empty()) {
        return std::nullopt;
    }
    const Relationships& rels = writer_.relationships(part);
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string>()(key));
    const std::size_t mask = index.slots.size() - 1;
    // The first one added under the key wins, as it did when each key was kept whole.
    std::uint32_t first_taken = 0;
    for (std::size_t at = hash & mask; index.slots[at].second != 0; at = (at + 1) & mask) {
        const auto [slot_hash, taken] = index.slots[at];
        // The second test keeps a stored position from reading past the end of the writer's list.
        if (slot_hash != hash || taken > rels.size()) {
            continue;
        }
        // Equal hashes are not equal keys: the relationship itself is compared.
        const std::size_t i = taken - 1;
        if (rels.external_of(i) != external || rels.type_of(i) != type) {
            continue;
        }
        const std::string_view r_target = rels.target_of(i);
        // The relative form that relate() writes is tried first; other spellings go through the
        // same normalization as the index key.
        if (external
                ? r_target == target
                : (r_target == relative_target(part, target) ||
                   lower_ascii(percent_decode(resolve_part_name(part, std::string(r_target)))) ==
                       lower_ascii(target))) {
            // Probing does not follow the order of adding once the table has wrapped or been
            // rebuilt, so the lowest position is kept: of 5 and 3, 3 wins.
            if (first_taken == 0 || taken < first_taken) {
                first_taken = taken;
            }
        }
    }
    if (first_taken == 0) {
        return std::nullopt;
    }
    return std::string(rels.id_of(first_taken - 1));
}

// `preferred_id` counts only for a new relationship; a reused one keeps its id, so callers must
// use the returned value.
std::string OutputRelationships::relate(const std::string& source_part, const std::string& type,
                                        const std::string& target_part,
                                        const std::string& preferred_id)
{
    // Must come before the addition below: an index built afterwards would already contain the new
    // relationship, and it would be entered twice.
    auto& index = relationship_index(source_part);
    const std::string key = type + "\n" + lower_ascii(target_part) + "\nI";
    if (auto found = find_relationship(index, source_part, key, type, target_part, false)) {
        return *found;
    }
    Relationships& rels = writer_.relationships(source_part);
    const std::string id =
        rels.add_preferring(preferred_id, type, relative_target(source_part, target_part), false);
    // Relies on the new relationship being the last in the list.
    index_relationship(index, key, rels.size() - 1);
    return id;
}

std::string OutputRelationships::relate_external(const std::string& source_part,
                                                 const std::string& type, const std::string& target,
                                                 const std::string& preferred_id)
{
    auto& index = relationship_index(source_part);
    // The target is not lower-cased, so links that differ only in case stay separate.
    const std::string key = type + "\n" + target + "\nE";
    if (auto found = find_relationship(index, source_part, key, type, target, true)) {
        return *found;
    }
    Relationships& rels = writer_.relationships(source_part);
    const std::string id = rels.add_preferring(preferred_id, type, target, true);
    index_relationship(index, key, rels.size() - 1);
    return id;
}

} // namespace quirebind
