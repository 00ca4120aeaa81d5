/*
 * Stores a part's relationships compactly, finds them by id and writes them as XML. add copies the
 * id and target into a text block, replaces the type by its number and then enters the item in a
 * hash table of ids; the other ways of adding end in add. Items and their text stay put once
 * stored, so lookups can work on views into the blocks. Type texts are shared between parts
 * through a pool for the whole process, which a mutex guards.
 */
#include "merge/package/relationships.h"

#include "quoted.h"
#include "merge/package/part_names.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quirebind {

namespace {

// Equal types may still have separate texts, once the pool is full or the text is over the length
// limit, so comparing pointers alone cannot prove two types different. The pool never drops an
// entry.
std::shared_ptr<const std::string> intern_type(const std::string& text)
{
    // Bounded, as the types come from the packages read: past the bound, or for a type too long
    // to be a real one, each relationship keeps its own copy.
    constexpr std::size_t max_types = 1024;
    constexpr std::size_t max_length = 512;
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const std::string>> pool;
    if (text.size() <= max_length) {
        std::lock_guard lock(mutex);
        const auto found = pool.find(text);
        if (found != pool.end()) {
            return found->second;
        }
        if (pool.size() < max_types) {
            auto shared = std::make_shared<const std::string>(text);
            pool.emplace(text, shared);
            return shared;
        }
    }
    return std::make_shared<const std::string>(text);
}

} // namespace

RelationshipType::RelationshipType() : text_(intern_type(std::string())) {}

RelationshipType::RelationshipType(const std::string& text) : text_(intern_type(text)) {}

namespace {

// Blocks of text start small and double up to this: most parts hold a handful of relationships
// (a header's picture), while the output's main part may hold tens of thousands.
constexpr std::size_t first_block_size = 256;
constexpr std::size_t max_block_size = 64 * 1024;

} // namespace

// Linear probing: with 16 slots the mask is 15, so a hash of 37 starts at slot 5 and moves on,
// wrapping round, until it meets the id or a free slot. The number of slots must be a power of two
// for the mask to work, and at least one must be free or the search would not end. slots_ must not
// be empty; find and contains test that first.
std::size_t Relationships::slot_of(std::string_view id) const
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = std::hash<std::string_view>()(id) & mask;
    while (slots_[at] != 0 && id_of(slots_[at] - 1) != id) {
        at = (at + 1) & mask;
    }
    return at;
}

// The item must already be in items_, as its id is read from there and the size counts it. The
// first item makes 16 slots; the eighth gives (8 + 1) * 2 = 18, over 16, and doubles them to 32.
void Relationships::index(std::size_t item)
{
    if ((items_.size() + 1) * 2 > slots_.size()) {
        // Rebuilt at twice the size, so that at most half the slots are taken.
        std::vector<std::uint32_t> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(16, old.size() * 2), 0);
        for (const std::uint32_t taken : old) {
            if (taken != 0) {
                // Ids in the old table are distinct, so each lands in a free slot of the new one.
                slots_[slot_of(id_of(taken - 1))] = taken;
            }
        }
    }
    const std::size_t at = slot_of(id_of(item));
    // A later item with the same id stays in items_ and is still written out, but find does not
    // return it.
    if (slots_[at] == 0) { // the first of an id wins
        slots_[at] = static_cast<std::uint32_t>(item + 1);
    }
}

std::uint32_t Relationships::type_number(const RelationshipType& type)
{
    const auto found = type_numbers_.find(type.str());
    if (found != type_numbers_.end()) {
        return found->second;
    }
    const auto number = static_cast<std::uint32_t>(types_.size());
    types_.push_back(type);
    // The key is a view, so it is taken from the entry in types_, which keeps the text alive.
    type_numbers_.emplace(types_.back().str(), number);
    return number;
}

// Puts the id and target side by side with no terminator, so the sizes kept in the item are what
// separates them. The blocks are never reallocated, which keeps earlier items' pointers valid when
// blocks_ grows.
const char* Relationships::store(const std::string& id, const std::string& target)
{
    const std::size_t need = id.size() + target.size();
    char* text = nullptr;
    // The item then has a null text with both sizes 0, which reads back as two empty views.
    if (need == 0) {
        return nullptr;
    }
    if (need > max_block_size / 4) {
        // A long one is kept on its own, so that blocks are not left mostly empty.
        long_texts_.push_back(std::make_unique<char[]>(need));
        text = long_texts_.back().get();
    } else {
        // What is left of the old block is given up. A first block for 1000 bytes grows from 256
        // through 512 to 1024.
        if (need > block_free_) {
            std::size_t size = blocks_.empty() ? first_block_size
                                               : std::min(max_block_size, block_size_ * 2);
            while (size < need) {
                size *= 2;
            }
            blocks_.push_back(std::make_unique<char[]>(size));
            block_size_ = size;
            block_free_ = size;
        }
        // The used part comes first: 200 bytes free of 256 puts the text at offset 56.
        text = blocks_.back().get() + (block_size_ - block_free_);
        block_free_ -= need;
    }
    std::memcpy(text, id.data(), id.size());
    std::memcpy(text + id.size(), target.data(), target.size());
    return text;
}

// Builds copies and does not check the range: `i` must be below size().
Relationship Relationships::operator[](std::size_t i) const
{
    return {std::string(id_of(i)), type_of(i), std::string(target_of(i)), external_of(i)};
}

std::optional<Relationship> Relationships::find(const std::string& id) const
{
    if (slots_.empty()) {
        return std::nullopt;
    }
    const std::uint32_t taken = slots_[slot_of(id)];
    if (taken == 0) {
        return std::nullopt;
    }
    return (*this)[taken - 1];
}

// A type the part has never seen ends the search at once; otherwise the items are scanned in
// order, comparing numbers instead of texts.
std::optional<Relationship> Relationships::first_of_type(const std::string& type) const
{
    const auto found = type_numbers_.find(type);
    if (found == type_numbers_.end()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].type == found->second) {
            return (*this)[i];
        }
    }
    return std::nullopt;
}

void Relationships::add(const Relationship& relationship)
{
    // The table holds item index + 1 in 32 bits, so the count must stay below that range.
    if (items_.size() >= 0xFFFFFFFEu) {
        throw Error("too many relationships in one part");
    }
    if (relationship.id.size() > 0xFFFFFFFFu || relationship.target.size() > 0xFFFFFFFFu) {
        throw Error("a relationship's id or target is longer than 4 GB");
    }
    const std::uint32_t type = type_number(relationship.type);
    items_.push_back({store(relationship.id, relationship.target),
                      static_cast<std::uint32_t>(relationship.id.size()),
                      static_cast<std::uint32_t>(relationship.target.size()), type,
                      relationship.external});
    // Last, since index reads the id through the stored item.
    index(items_.size() - 1);
}

// The counter only moves on, so ids already tried are not tried again. If rId1 and rId2 are taken,
// a fresh part gives rId3 and leaves the counter at 4.
std::string Relationships::add_new(const std::string& type, const std::string& target,
                                   bool external)
{
    std::string id;
    do {
        id = "rId" + std::to_string(next_id_++);
    } while (contains(id));
    add({id, type, target, external});
    return id;
}

// The id returned may differ from the one asked for, so references must be written with the
// returned one. An empty id counts as no preference.
std::string Relationships::add_preferring(const std::string& id, const std::string& type,
                                          const std::string& target, bool external)
{
    if (!id.empty() && !contains(id)) {
        add({id, type, target, external});
        return id;
    }
    return add_new(type, target, external);
}

// Builds a new set from what stays, since clearing a slot could cut a probe chain and hide ids
// stored beyond it. This also frees the removed text. Every item with a listed id goes, duplicates
// included, and indexes of later items shift.
void Relationships::remove(const std::vector<std::string>& ids)
{
    Relationships kept;
    // The counter is carried over, so that add_new does not start again from rId1 and give out the
    // ids it gave before.
    kept.next_id_ = next_id_;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (std::find(ids.begin(), ids.end(), id_of(i)) == ids.end()) {
            kept.add((*this)[i]);
        }
    }
    *this = std::move(kept);
}

std::string Relationships::to_xml() const
{
    std::string out;
    write_xml([&out](const char* data, std::size_t size) { out.append(data, size); });
    return out;
}

// Items are written in the order added. The sink must use or copy its data during the call,
// because the buffer is cleared and filled again afterwards.
void Relationships::write_xml(
    const std::function<void(const char* data, std::size_t size)>& sink) const
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                      "relationships\">";
    // Stored text is unescaped, so escaping happens here; the quote is included because it would
    // end the attribute.
    auto attr = [&out](const char* name, std::string_view value) {
        out += ' ';
        out += name;
        out += "=\"";
        for (char c : value) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
                break;
            }
        }
        out += '"';
    };
    for (std::size_t i = 0; i < items_.size(); ++i) {
        out += "<Relationship";
        attr("Id", id_of(i));
        attr("Type", type_of(i).str());
        attr("Target", target_of(i));
        if (external_of(i)) {
            attr("TargetMode", "External");
        }
        out += "/>";
        // Tested after a whole element, so a piece can pass 65536 bytes by the length of the last
        // one.
        if (out.size() >= (1u << 16)) {
            sink(out.data(), out.size());
            out.clear();
        }
    }
    // The closing tag goes out with whatever remains, so the sink is called at least once, even
    // for an empty set.
    out += "</Relationships>";
    sink(out.data(), out.size());
}

} // namespace quirebind
