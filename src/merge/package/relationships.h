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

    friend bool operator==(const RelationshipType& a, const std::string& b) { return *a.text_ == b; }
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

class Relationships
{
public:
    const Relationship* find(const std::string& id) const;
    const Relationship* first_of_type(const std::string& type) const;
    // Every relationship, in the order added; what add() returns stays valid.
    const std::deque<Relationship>& all() const { return items_; }
    std::size_t size() const { return items_.size(); }
    const Relationship& operator[](std::size_t i) const { return items_[i]; }
    void add(Relationship relationship);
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
    // Where `id` is in slots_, or the empty slot where it would go.
    std::size_t slot_of(const std::string& id) const;
    void index(std::size_t item);

    std::deque<Relationship> items_;
    // Open addressing by id, of item index + 1 (0: empty): a few bytes a relationship.
    std::vector<std::uint32_t> slots_;
    unsigned next_id_ = 1;
};

} // namespace quirebind
