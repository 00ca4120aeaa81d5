#include "merge/package/relationships.h"

#include "error.h"
#include "merge/package/part_names.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quirebind {

namespace {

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

std::size_t Relationships::slot_of(const std::string& id) const
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = std::hash<std::string>()(id) & mask;
    while (slots_[at] != 0 && items_[slots_[at] - 1].id != id) {
        at = (at + 1) & mask;
    }
    return at;
}

void Relationships::index(std::size_t item)
{
    if ((items_.size() + 1) * 2 > slots_.size()) {
        // Rebuilt at twice the size, so that at most half the slots are taken.
        std::vector<std::uint32_t> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(16, old.size() * 2), 0);
        for (const std::uint32_t taken : old) {
            if (taken != 0) {
                slots_[slot_of(items_[taken - 1].id)] = taken;
            }
        }
    }
    const std::size_t at = slot_of(items_[item].id);
    if (slots_[at] == 0) { // the first of an id wins
        slots_[at] = static_cast<std::uint32_t>(item + 1);
    }
}

const Relationship* Relationships::find(const std::string& id) const
{
    if (slots_.empty()) {
        return nullptr;
    }
    const std::uint32_t taken = slots_[slot_of(id)];
    return taken == 0 ? nullptr : &items_[taken - 1];
}

const Relationship* Relationships::first_of_type(const std::string& type) const
{
    for (const auto& r : items_) {
        if (r.type == type) {
            return &r;
        }
    }
    return nullptr;
}

void Relationships::add(Relationship relationship)
{
    if (items_.size() >= 0xFFFFFFFEu) {
        throw Error("too many relationships in one part");
    }
    items_.push_back(std::move(relationship));
    index(items_.size() - 1);
}

std::string Relationships::add_new(const std::string& type, const std::string& target, bool external)
{
    std::string id;
    do {
        id = "rId" + std::to_string(next_id_++);
    } while (find(id) != nullptr);
    add({id, type, target, external});
    return id;
}

std::string Relationships::add_preferring(const std::string& id, const std::string& type,
                                          const std::string& target, bool external)
{
    if (!id.empty() && find(id) == nullptr) {
        add({id, type, target, external});
        return id;
    }
    return add_new(type, target, external);
}

void Relationships::remove(const std::vector<std::string>& ids)
{
    std::deque<Relationship> kept;
    for (auto& r : items_) {
        if (std::find(ids.begin(), ids.end(), r.id) == ids.end()) {
            kept.push_back(std::move(r));
        }
    }
    items_.clear();
    slots_.clear();
    for (auto& r : kept) {
        add(std::move(r));
    }
}

std::string Relationships::to_xml() const
{
    std::string out;
    write_xml([&out](const char* data, std::size_t size) { out.append(data, size); });
    return out;
}

void Relationships::write_xml(const std::function<void(const char* data, std::size_t size)>& sink) const
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                      "relationships\">";
    auto attr = [&out](const char* name, const std::string& value) {
        out += ' ';
        out += name;
        out += "=\"";
        for (char c : value) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
            }
        }
        out += '"';
    };
    for (const auto& r : items_) {
        out += "<Relationship";
        attr("Id", r.id);
        attr("Type", r.type);
        attr("Target", r.target);
        if (r.external) {
            attr("TargetMode", "External");
        }
        out += "/>";
        if (out.size() >= (1u << 16)) {
            sink(out.data(), out.size());
            out.clear();
        }
    }
    out += "</Relationships>";
    sink(out.data(), out.size());
}

} // namespace quirebind
