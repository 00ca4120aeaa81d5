/*
 * Looks up output pictures in a multimap that the first find or add fills with the master's image
 * parts.
 */
#include "merge/output/media_index.h"

namespace quirebind {

void MediaIndex::index_master()
{
    // Set before the loop, so a listing that throws partway is not run again.
    indexed_ = true;
    for (const auto& name : master_.entry_names()) {
        if (master_.content_type(name).rfind("image/", 0) == 0) {
            const auto stored = master_.stored_size_and_crc(name);
            media_.emplace(key(stored), Media{name, stored.first});
        }
    }
}

std::string MediaIndex::find(const SizeAndCrc& size_and_crc,
                             const std::function<bool(const std::string& part)>& same)
{
    if (!indexed_) {
        index_master();
    }
    const auto range = media_.equal_range(key(size_and_crc));
    for (auto it = range.first; it != range.second; ++it) {
        // Different sizes can share a key; once sizes match, an equal key means an equal CRC.
        if (it->second.size == size_and_crc.first && same(it->second.part)) {
            return it->second.part;
        }
    }
    return {};
}

void MediaIndex::add(const SizeAndCrc& size_and_crc, const std::string& part)
{
    if (!indexed_) {
        index_master();
    }
    // Pictures whose keys collide are all kept, for find to tell apart.
    media_.emplace(key(size_and_crc), Media{part, size_and_crc.first});
}

} // namespace quirebind
