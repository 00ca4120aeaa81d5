#include "merge/output/main_part_outline.h"

#include "quoted.h"

#include <cstring>
#include <vector>

namespace quirebind {

namespace {

constexpr std::size_t chunk_size = std::size_t{1} << 20;
// Names are kept this deep: a paragraph's properties are never deeper in a real document, and
// a hostile one nested millions deep must not cost memory for each level.
constexpr std::size_t max_named_depth = 256;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view local_of(std::string_view qname)
{
    const auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string decode_attribute(std::string_view raw)
{
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        static const std::pair<const char*, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool done = false;
        for (const auto& [entity, c] : entities) {
            const std::size_t n = std::strlen(entity);
            if (raw.compare(i, n, entity) == 0) {
                out += c;
                i += n - 1;
                done = true;
                break;
            }
        }
        if (!done) {
            out += raw[i];
        }
    }
    return out;
}

// Finds the value of the attribute whose local name is `local` in a start tag's text (after
// its name); false when there is none.
bool attribute_in(std::string_view tag, std::string_view local, std::string& value)
{
    std::size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (is_space(tag[i]) || tag[i] == '/')) {
            ++i;
        }
        const std::size_t name_start = i;
        while (i < tag.size() && tag[i] != '=' && !is_space(tag[i])) {
            ++i;
        }
        const std::string_view name = tag.substr(name_start, i - name_start);
        while (i < tag.size() && (is_space(tag[i]) || tag[i] == '=')) {
            ++i;
        }
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) {
            return false;
        }
        const char quote = tag[i++];
        const std::size_t value_start = i;
        while (i < tag.size() && tag[i] != quote) {
            ++i;
        }
        if (local_of(name) == local) {
            value = decode_attribute(tag.substr(value_start, i - value_start));
            return true;
        }
        ++i;
    }
    return false;
}

class Scanner
{
public:
    explicit Scanner(MainPartOutline& outline) : outline_(outline) {}

    // Handles the complete markup in `data` from `pos`; returns where an incomplete piece
    // starts (data.size() when everything was handled).
    std::size_t feed(std::string_view data, std::size_t pos)
    {
        while (pos < data.size()) {
            const void* found = std::memchr(data.data() + pos, '<', data.size() - pos);
            if (found == nullptr) {
                return data.size();
            }
            const std::size_t at =
                static_cast<std::size_t>(static_cast<const char*>(found) - data.data());
            const std::size_t next = markup(data, at);
            if (next == std::string_view::npos) {
                return at;
            }
            pos = next;
        }
        return pos;
    }

private:
    // Handles the markup starting at `at` (a '<'); returns the position after it, or npos when
    // it does not end within `data`.
    std::size_t markup(std::string_view data, std::size_t at)
    {
        const auto until = [&](const char* end) {
            const std::size_t e = data.find(end, at + 1);
            return e == std::string_view::npos ? e : e + std::strlen(end);
        };
        const std::string_view rest = data.substr(at);
        if (rest.size() < 2) {
            return std::string_view::npos;
        }
        if (rest.compare(0, 4, "<!--") == 0) {
            return until("-->");
        }
        if (rest.compare(0, 9, "<![CDATA[") == 0) {
            return until("]]>");
        }
        if (rest[1] == '?') {
            return until("?>");
        }
        if (rest[1] == '!') {
            if (rest.size() < 9) {
                return std::string_view::npos; // may yet be a comment or CDATA
            }
            return until(">");
        }
        // A tag: its end is the first '>' outside a quoted value.
        char quote = 0;
        std::size_t end = at + 1;
        for (; end < data.size(); ++end) {
            const char c = data[end];
            if (quote != 0) {
                quote = c == quote ? '\0' : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (end >= data.size()) {
            return std::string_view::npos;
        }
        const std::string_view tag = data.substr(at + 1, end - at - 1);
        if (!tag.empty() && tag[0] == '/') {
            if (depth_ > 0) {
                --depth_;
            }
            return end + 1;
        }
        std::size_t name_end = 0;
        while (name_end < tag.size() && !is_space(tag[name_end]) && tag[name_end] != '/') {
            ++name_end;
        }
        const std::string_view local = local_of(tag.substr(0, name_end));
        if (local == "sectPr" && depth_ > 0 && depth_ <= stack_.size() &&
            stack_[depth_ - 1] == "pPr") {
            outline_.section_break = true;
        } else if (local == "bookmarkStart") {
            std::string name;
            if (attribute_in(tag.substr(name_end), "name", name)) {
                outline_.bookmark_names.insert(lower_ascii(name));
            }
        }
        const bool empty = !tag.empty() && tag.back() == '/';
        if (!empty) {
            if (depth_ < max_named_depth) {
                if (depth_ == stack_.size()) {
                    stack_.emplace_back();
                }
                stack_[depth_].assign(local);
            }
            ++depth_;
        }
        return end + 1;
    }

    MainPartOutline& outline_;
    std::vector<std::string> stack_; // local names of the open elements, reused
    std::size_t depth_ = 0;          // open elements, named or not
};

} // namespace

MainPartOutline outline_main_part(const Package& package)
{
    MainPartOutline outline;
    Scanner scanner(outline);
    std::uint64_t size = 0;
    ZipFilePtr file = package.open_part(package.main_part(), &size);
    std::string buffer;
    std::size_t kept = 0; // bytes at the buffer's start not handled yet
    std::uint64_t delivered = 0;
    for (;;) {
        buffer.resize(kept + chunk_size);
        const zip_int64_t n = zip_fread(file.get(), buffer.data() + kept, chunk_size);
        // A damaged part, or one longer than its entry says: the stream that reads the body
        // next says what is wrong, in its words; nothing more is read here.
        delivered += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        if (n <= 0 || delivered > size) {
            break;
        }
        buffer.resize(kept + static_cast<std::size_t>(n));
        const std::size_t done = scanner.feed(buffer, 0);
        buffer.erase(0, done);
        kept = buffer.size();
    }
    return outline;
}

} // namespace quirebind
