#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quirebind {

// A relationship type. The few types there are are each held once, shared by every relationship
// of that type: the output's main part may have tens of thousands of relationships.
class RelationshipType
{
public:
    RelationshipType();
    RelationshipType(const std::string& text); // NOLINT: a type is its text
    RelationshipType(const char* text) : RelationshipType(std::string(text)) {} // NOLINT

    const std::string& str() const { return *text_; }
    operator const std::string&() const { return *text_; } // NOLINT: read as its text
    bool empty() const { return text_->empty(); }

    friend bool operator==(const RelationshipType& a, const std::string& b)
    {
        return *a.text_ == b;
    }
    friend bool operator==(const RelationshipType& a, const char* b) { return *a.text_ == b; }
    friend bool operator==(const RelationshipType& a, const RelationshipType& b)
    {
        return a.text_ == b.text_ || *a.text_ == *b.text_;
    }

private:
    std::shared_ptr<const std::string> text_;
};

struct Relationship
{
    std::string id;
    RelationshipType type;
    std::string target; // as written in the part
    bool external = false;
};

// The relationships of one part. The output's main part gathers those of every document merged
// (tens of thousands of links), so they are kept compactly: the ids and targets in blocks of
// text, each relationship a few words beside them, its type an index into the part's few types.
// What is read is a copy.
class Relationships
{
public:
    class Iterator
    {
    public:
        using value_type = Relationship;
        using difference_type = std::ptrdiff_t;
        Iterator(const Relationships* rels, std::size_t at) : rels_(rels), at_(at) {}
        Relationship operator*() const { return (*rels_)[at_]; }
        Iterator& operator++()
        {
            ++at_;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        const Relationships* rels_;
        std::size_t at_;
    };
    struct Range
    {
        const Relationships* rels;
        Iterator begin() const { return {rels, 0}; }
        Iterator end() const { return {rels, rels->size()}; }
    };

    Relationships() = default;
    Relationships(Relationships&&) = default;
    Relationships& operator=(Relationships&&) = default;

    std::optional<Relationship> find(const std::string& id) const;
    bool contains(const std::string& id) const
    {
        return !slots_.empty() && slots_[slot_of(id)] != 0;
    }
    std::optional<Relationship> first_of_type(const std::string& type) const;
    // Every relationship, in the order added.
    Range all() const { return {this}; }
    std::size_t size() const { return items_.size(); }
    Relationship operator[](std::size_t i) const;
    // Parts of the i-th relationship, read in place.
    std::string_view id_of(std::size_t i) const { return {items_[i].text, items_[i].id_size}; }
    std::string_view target_of(std::size_t i) const
    {
        return {items_[i].text + items_[i].id_size, items_[i].target_size};
    }
    const RelationshipType& type_of(std::size_t i) const { return types_[items_[i].type]; }
    bool external_of(std::size_t i) const { return items_[i].external; }

    void add(const Relationship& relationship);
    // Adds a relationship under an id the part does not use yet, and returns the id.
    std::string add_new(const std::string& type, const std::string& target, bool external);
    // Adds a relationship under `id` when the part does not use it yet, else under a new id.
    std::string add_preferring(const std::string& id, const std::string& type,
                               const std::string& target, bool external);
    void remove(const std::vector<std::string>& ids);
    bool empty() const { return items_.empty(); }
    std::string to_xml() const;
    // The same XML, handed to `out` in pieces of bounded size.
    void write_xml(const std::function<void(const char* data, std::size_t size)>& out) const;

private:
    struct Item
    {
        const char* text; // the id, then the target
        std::uint32_t id_size;
        std::uint32_t target_size;
        std::uint32_t type; // in types_
        bool external;
    };

    // Where `id` is in slots_, or the empty slot where it would go.
    std::size_t slot_of(std::string_view id) const;
    void index(std::size_t item);
    std::uint32_t type_number(const RelationshipType& type);
    const char* store(const std::string& id, const std::string& target);

    std::deque<Item> items_;
    // Each once; the views are of the shared texts, which stay put as the vector grows.
    std::vector<RelationshipType> types_;
    std::unordered_map<std::string_view, std::uint32_t> type_numbers_;
    std::vector<std::unique_ptr<char[]>> blocks_; // the last one is being filled
    std::size_t block_size_ = 0;                  // of the last one
    std::size_t block_free_ = 0;                  // bytes left at its end
    std::vector<std::unique_ptr<char[]>> long_texts_;
    // Open addressing by id, of item index + 1 (0: empty): a few bytes a relationship.
    std::vector<std::uint32_t> slots_;
    unsigned next_id_ = 1;
};

} // namespace quirebind
