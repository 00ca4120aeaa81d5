#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quirebind {

// A set of short names that only grows (the output's bookmark names, tens of thousands after a
// few thousand documents). Each name is kept once, after its length, in blocks of text, and
// found by open addressing on pointers to it: some twenty bytes a name beside its text, where a
// set of strings took some seventy.
class NameSet
{
public:
    NameSet() = default;
    NameSet(const NameSet&) = delete;
    NameSet& operator=(const NameSet&) = delete;

    // False when the set held `name` already.
    bool insert(std::string_view name);
    std::size_t count(std::string_view name) const
    {
        return slots_.empty() || slots_[slot_of(name)] == nullptr ? 0 : 1;
    }
    std::size_t size() const { return size_; }

private:
    static std::string_view text_of(const char* entry);
    // Where `name` is in slots_, or the empty slot where it would go.
    std::size_t slot_of(std::string_view name) const;
    const char* store(std::string_view name);

    std::vector<const char*> slots_; // entries: their length (4 bytes) then their text
    std::size_t size_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_; // the last one is being filled
    std::size_t block_free_ = 0;                  // bytes left at its end
    std::vector<std::unique_ptr<char[]>> long_entries_;
};

} // namespace quirebind
