#include "merge/output/name_set.h"

#include "quoted.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace quirebind {

namespace {

constexpr std::size_t block_size = 16 * 1024;

} // namespace

std::string_view NameSet::text_of(const char* entry)
{
    std::uint32_t size = 0;
    std::memcpy(&size, entry, sizeof size);
    return {entry + sizeof size, size};
}

std::size_t NameSet::slot_of(std::string_view name) const
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = std::hash<std::string_view>()(name) & mask;
    while (slots_[at] != nullptr && text_of(slots_[at]) != name) {
        at = (at + 1) & mask;
    }
    return at;
}

const char* NameSet::store(std::string_view name)
{
    const auto size = static_cast<std::uint32_t>(name.size());
    const std::size_t need = sizeof size + name.size();
    char* entry = nullptr;
    if (need > block_size / 4) {
        // A long one is kept on its own, so that blocks are not left mostly empty.
        long_entries_.push_back(std::make_unique<char[]>(need));
        entry = long_entries_.back().get();
    } else {
        if (need > block_free_) {
            blocks_.push_back(std::make_unique<char[]>(block_size));
            block_free_ = block_size;
        }
        entry = blocks_.back().get() + (block_size - block_free_);
        block_free_ -= need;
    }
    std::memcpy(entry, &size, sizeof size);
    std::memcpy(entry + sizeof size, name.data(), name.size());
    return entry;
}

bool NameSet::insert(std::string_view name)
{
    if (name.size() > 0xFFFFFFFFu) {
        // Names come from attributes of parts of at most a few GB; this keeps the length exact.
        throw Error("cannot keep a name of more than 4 GB");
    }
    if ((size_ + 1) * 3 > slots_.size() * 2) {
        // Rebuilt at twice the size, so that at most two slots in three are taken.
        std::vector<const char*> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(16, old.size() * 2), nullptr);
        for (const char* entry : old) {
            if (entry != nullptr) {
                slots_[slot_of(text_of(entry))] = entry;
            }
        }
    }
    const std::size_t at = slot_of(name);
    if (slots_[at] != nullptr) {
        return false;
    }
    slots_[at] = store(name);
    ++size_;
    return true;
}

} // namespace quirebind
