#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quirebind {

// One child of a document's body read as bytes, so that it can be copied through as it was read
// with only a few attribute values rewritten, never built into a tree.
//
// Only a plain subset of XML is taken: elements and attributes with ASCII names of at most one
// prefix, attribute values in double quotes, text, and the predefined entity and character
// references, and namespace declarations with a prefix. A comment, a processing instruction, a
// CDATA section, a default namespace declaration, a name outside ASCII, and anything malformed
// make the scan report `other`: the caller reads the
// block with libxml2 instead, which takes the rest of XML and says what is wrong. What is taken
// is checked as strictly as a parser would (nesting, names, UTF-8, the characters XML allows), so
// bytes copied through are always well-formed.
class RawBlock
{
public:
    struct Element
    {
        std::string_view prefix; // "" when none
        std::string_view local;
        int parent = -1; // index in elements(), -1 for the block's own element
        std::uint32_t first_attribute = 0;
        std::uint32_t attribute_count = 0;
        std::uint32_t first_declaration = 0;
        std::uint32_t declaration_count = 0;
        std::uint32_t tag_end = 0;     // offset just past its start tag
        std::uint32_t content_end = 0; // offset of its end tag (tag_end when it has none)
        bool empty = false;            // written as an empty-element tag ("<a/>")
    };
    // A namespace declaration with a prefix (xmlns:p="uri"), copied through where it stands.
    struct Declaration
    {
        std::string_view prefix;
        std::string_view uri;
    };
    struct Attribute
    {
        std::string_view prefix;
        std::string_view local;
        std::string_view value;      // as written, between the quotes
        bool needs_decoding = false; // holds references, or tabs and line breaks
        // The value as a parser gives it: references replaced, tabs and line breaks as spaces.
        std::string text() const;
    };

    enum class Scan {
        complete,  // the element is whole: size() bytes
        need_more, // the text ends inside the element
        other,     // outside the subset, or not well-formed: read it with a parser
    };

    // Scans the element that starts at text[0]. Stops with `other` at more than `max_elements`
    // elements or `max_depth` levels.
    Scan scan(std::string_view text, std::uint64_t max_elements, int max_depth);

    std::size_t size() const { return size_; }
    std::string_view bytes() const { return bytes_; }
    const std::vector<Element>& elements() const { return elements_; }
    const std::vector<Attribute>& attributes() const { return attributes_; }
    bool has_declarations() const { return !declarations_.empty(); }
    // The text inside element i as a parser reads it; `only_text` false (and "") when it holds
    // elements.
    std::string text_of(std::size_t element, bool& only_text) const;
    // The namespace `prefix` is declared for inside the block where element i stands, or an
    // empty view (null data) when the block does not declare it there.
    std::string_view declared_uri(std::size_t element, std::string_view prefix) const;

    // Where the element starting at text[0] ends, found without checking it (for a block the
    // scan does not take, to hand it to a parser alone); npos when the text ends first.
    static std::size_t find_end(std::string_view text);
    // Where a value starts in bytes(), for rewriting it.
    std::size_t offset_of(std::string_view value) const
    {
        return static_cast<std::size_t>(value.data() - bytes_.data());
    }
    // Line breaks in the block, so that a parser reading around it can keep its line count.
    std::size_t newlines() const { return newlines_; }

private:
    struct Scanner;
    std::string_view bytes_;
    std::size_t size_ = 0;
    std::size_t newlines_ = 0;
    std::vector<Element> elements_;
    std::vector<Attribute> attributes_;
    std::vector<Declaration> declarations_;
    std::vector<int> open_; // indexes of the elements not yet closed
};

// Appends `value` (already checked) as a parser reads it: the predefined entity and character
// references replaced, line breaks written as such made "\n", and in an attribute's value, those
// and tabs made spaces.
void append_unescaped(std::string& out, std::string_view value, bool attribute_value = true);

} // namespace quirebind
