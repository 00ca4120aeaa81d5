#include "merge/xml/raw_block.h"

#include <libxml/uri.h>

#include <algorithm>
#include <string>

namespace quirebind {

namespace {

// What the parser's namespace checks take as the namespace name of a prefix: not the names of
// the xml and xmlns namespaces, which only their own prefixes may stand for, and a URI as the
// parser reads one (it refuses "a b"; a relative one only draws a warning). A block declaring
// anything else goes to the parser, which refuses it with its message.
bool acceptable_namespace(std::string_view uri)
{
    if (uri == "http://www.w3.org/XML/1998/namespace" || uri == "http://www.w3.org/2000/xmlns/") {
        return false;
    }
    const std::string text(uri);
    xmlURI* parsed = xmlParseURI(text.c_str());
    if (parsed == nullptr) {
        return false;
    }
    xmlFreeURI(parsed);
    return true;
}

// Classes of the bytes below 0x80.
enum : unsigned char {
    name_start = 1,
    name_char = 2,
    space = 4,
    text_plain = 8,  // stands for itself in text
    value_plain = 16 // stands for itself in a double-quoted attribute value
};

struct ByteClasses
{
    unsigned char of[256] = {};
    ByteClasses()
    {
        for (int c = 'a'; c <= 'z'; ++c) {
            of[c] |= name_start | name_char;
            of[c - 'a' + 'A'] |= name_start | name_char;
        }
        of['_'] |= name_start | name_char;
        for (int c = '0'; c <= '9'; ++c) {
            of[c] |= name_char;
        }
        of['.'] |= name_char;
        of['-'] |= name_char;
        for (unsigned char c : {' ', '\t', '\r', '\n'}) {
            of[c] |= space;
        }
        for (int c = 0x20; c < 0x80; ++c) {
            if (c != '<' && c != '&' && c != ']') {
                of[c] |= text_plain;
            }
            if (c != '<' && c != '&' && c != '"') {
                of[c] |= value_plain;
            }
        }
        // Line breaks are counted, so they take the slow path.
        // In values they are read as spaces, so a value holding one is decoded.
        of['\t'] |= text_plain;
        of['\r'] |= text_plain;
    }
};
const ByteClasses classes;

inline unsigned char class_of(char c) { return classes.of[static_cast<unsigned char>(c)]; }

constexpr int truncated = -1;
constexpr int malformed = 0;

// Length of the UTF-8 sequence at p if it encodes a character XML allows, else malformed, or
// truncated when the text ends inside it.
int utf8_length(const char* p, const char* end)
{
    const auto byte = [&](int i) { return static_cast<unsigned char>(p[i]); };
    const auto tail = [&](int i) { return byte(i) >= 0x80 && byte(i) <= 0xBF; };
    const unsigned char c0 = byte(0);
    int n = 0;
    if (c0 < 0xC2) {
        return malformed; // a continuation byte, or an overlong form of ASCII
    }
    n = c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : c0 < 0xF5 ? 4 : 0;
    if (n == 0) {
        return malformed;
    }
    const std::ptrdiff_t available = end - p;
    for (int i = 1; i < n; ++i) {
        if (i >= available) {
            return truncated;
        }
        if (!tail(i)) {
            return malformed;
        }
    }
    const unsigned char c1 = byte(1);
    if (n == 3) {
        if ((c0 == 0xE0 && c1 < 0xA0) || (c0 == 0xED && c1 > 0x9F)) {
            return malformed; // overlong, or a surrogate
        }
        if (c0 == 0xEF && c1 == 0xBF && (byte(2) == 0xBE || byte(2) == 0xBF)) {
            return malformed; // U+FFFE and U+FFFF are not characters
        }
    } else if (n == 4) {
        if ((c0 == 0xF0 && c1 < 0x90) || (c0 == 0xF4 && c1 > 0x8F)) {
            return malformed; // overlong, or beyond U+10FFFF
        }
    }
    return n;
}

bool is_xml_char(std::uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the reference at p ('&'), or malformed (an entity XML does not predefine counts as
// malformed here: without a document type it is an error), or truncated.
int reference_length(const char* p, const char* end)
{
    const char* q = p + 1;
    if (q >= end) {
        return truncated;
    }
    if (*q == '#') {
        ++q;
        if (q >= end) {
            return truncated;
        }
        const bool hex = *q == 'x';
        if (hex) {
            ++q;
        }
        std::uint32_t value = 0;
        int digits = 0;
        for (;; ++q) {
            if (q >= end) {
                return truncated;
            }
            const char c = *q;
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                break;
            }
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            if (value > 0x10FFFF) {
                return malformed;
            }
            ++digits;
        }
        if (digits == 0 || *q != ';' || !is_xml_char(value)) {
            return malformed;
        }
        return static_cast<int>(q + 1 - p);
    }
    for (const std::string_view name : {"amp;", "lt;", "gt;", "quot;", "apos;"}) {
        const std::size_t available = static_cast<std::size_t>(end - q);
        const std::size_t n = std::min(available, name.size());
        if (std::string_view(q, n) == name.substr(0, n)) {
            return n < name.size() ? truncated : static_cast<int>(1 + name.size());
        }
    }
    return malformed;
}

} // namespace

// One scan's cursor. Each step returns `complete` when it has read its piece, or why the scan
// stops there.
struct RawBlock::Scanner
{
    RawBlock& block;
    const char* const begin;
    const char* p;
    const char* const end;
    std::uint64_t max_elements;
    std::size_t max_depth;

    // A name of the subset (ASCII, at most one prefix).
    Scan name(std::string_view& prefix, std::string_view& local)
    {
        const char* start = p;
        const char* colon = nullptr;
        if (p >= end) {
            return Scan::need_more;
        }
        if ((class_of(*p) & name_start) == 0) {
            return Scan::other;
        }
        for (++p;; ++p) {
            if (p >= end) {
                return Scan::need_more;
            }
            if (class_of(*p) & name_char) {
                continue;
            }
            if (*p != ':') {
                break;
            }
            if (colon != nullptr || p + 1 >= end) {
                return colon != nullptr ? Scan::other : Scan::need_more;
            }
            if ((class_of(p[1]) & name_start) == 0) {
                return Scan::other;
            }
            colon = p;
        }
        if (static_cast<unsigned char>(*p) >= 0x80) {
            return Scan::other; // a name outside ASCII
        }
        if (colon != nullptr) {
            prefix = std::string_view(start, static_cast<std::size_t>(colon - start));
            local = std::string_view(colon + 1, static_cast<std::size_t>(p - colon - 1));
        } else {
            prefix = {};
            local = std::string_view(start, static_cast<std::size_t>(p - start));
        }
        return Scan::complete;
    }

    bool skip_space()
    {
        const char* start = p;
        while (p < end && (class_of(*p) & space) != 0) {
            block.newlines_ += *p == '\n';
            ++p;
        }
        return p != start;
    }

    // A reference or a UTF-8 sequence at p.
    Scan escape_or_utf8(bool reference)
    {
        const int n = reference ? reference_length(p, end) : utf8_length(p, end);
        if (n <= 0) {
            return n == truncated ? Scan::need_more : Scan::other;
        }
        p += n;
        return Scan::complete;
    }

    // "=" and a double-quoted value, after an attribute's name.
    Scan value(Attribute& attribute)
    {
        skip_space();
        if (p >= end) {
            return Scan::need_more;
        }
        if (*p != '=') {
            return Scan::other;
        }
        ++p;
        skip_space();
        if (p >= end) {
            return Scan::need_more;
        }
        if (*p != '"') {
            return Scan::other;
        }
        const char* start = ++p;
        while (true) {
            if (p >= end) {
                return Scan::need_more;
            }
            const char c = *p;
            if (class_of(c) & value_plain) {
                ++p;
                continue;
            }
            if (c == '"') {
                break;
            }
            if (c == '\n' || c == '\t' || c == '\r') {
                block.newlines_ += c == '\n';
                attribute.needs_decoding = true;
                ++p;
                continue;
            }
            if (c != '&' && static_cast<unsigned char>(c) < 0x80) {
                return Scan::other; // '<' or a control character
            }
            attribute.needs_decoding = attribute.needs_decoding || c == '&';
            if (const Scan s = escape_or_utf8(c == '&'); s != Scan::complete) {
                return s;
            }
        }
        attribute.value = std::string_view(start, static_cast<std::size_t>(p - start));
        ++p;
        return Scan::complete;
    }

    // One attribute or namespace declaration of `element`.
    Scan attribute(const Element& element)
    {
        Attribute attribute;
        if (const Scan s = name(attribute.prefix, attribute.local); s != Scan::complete) {
            return s;
        }
        if (attribute.prefix.empty() && attribute.local == "xmlns") {
            return Scan::other; // a default namespace is left to the parser
        }
        if (const Scan s = value(attribute); s != Scan::complete) {
            return s;
        }
        if (attribute.prefix == "xmlns") {
            if (attribute.needs_decoding || attribute.value.empty() || attribute.local == "xml" ||
                attribute.local == "xmlns") {
                return Scan::other;
            }
            for (std::size_t i = element.first_declaration; i < block.declarations_.size(); ++i) {
                if (block.declarations_[i].prefix == attribute.local) {
                    return Scan::other;
                }
            }
            if (!acceptable_namespace(attribute.value)) {
                return Scan::other;
            }
            block.declarations_.push_back({attribute.local, attribute.value});
            return Scan::complete;
        }
        for (std::size_t i = element.first_attribute; i < block.attributes_.size(); ++i) {
            if (block.attributes_[i].local == attribute.local &&
                block.attributes_[i].prefix == attribute.prefix) {
                return Scan::other; // the same attribute twice
            }
        }
        block.attributes_.push_back(attribute);
        return Scan::complete;
    }

    // A start tag (p after its '<'); `closed` when it was an empty-element tag.
    Scan start_tag(bool& closed)
    {
        Element element;
        if (const Scan s = name(element.prefix, element.local); s != Scan::complete) {
            return s;
        }
        if (block.elements_.size() >= max_elements || block.open_.size() >= max_depth) {
            return Scan::other;
        }
        element.parent = block.open_.empty() ? -1 : block.open_.back();
        element.first_attribute = static_cast<std::uint32_t>(block.attributes_.size());
        element.first_declaration = static_cast<std::uint32_t>(block.declarations_.size());
        closed = false;
        while (true) {
            const bool spaced = skip_space();
            if (p >= end || (*p == '/' && p + 1 >= end)) {
                return Scan::need_more;
            }
            if (*p == '>' || *p == '/') {
                if (*p == '/' && p[1] != '>') {
                    return Scan::other;
                }
                closed = *p == '/';
                p += closed ? 2 : 1;
                break;
            }
            if (!spaced) {
                return Scan::other; // attributes must stand apart
            }
            if (const Scan s = attribute(element); s != Scan::complete) {
                return s;
            }
        }
        element.tag_end = static_cast<std::uint32_t>(p - begin);
        element.content_end = element.tag_end;
        element.empty = closed;
        element.attribute_count =
            static_cast<std::uint32_t>(block.attributes_.size()) - element.first_attribute;
        element.declaration_count =
            static_cast<std::uint32_t>(block.declarations_.size()) - element.first_declaration;
        block.elements_.push_back(element);
        if (!closed) {
            block.open_.push_back(static_cast<int>(block.elements_.size() - 1));
        }
        return Scan::complete;
    }

    // An end tag (p after its "</"), which must close the element open last.
    Scan end_tag()
    {
        const auto content_end = static_cast<std::uint32_t>(p - 2 - begin);
        std::string_view prefix;
        std::string_view local;
        if (const Scan s = name(prefix, local); s != Scan::complete) {
            return s;
        }
        skip_space();
        if (p >= end) {
            return Scan::need_more;
        }
        const Element& open = block.elements_[static_cast<std::size_t>(block.open_.back())];
        if (*p != '>' || open.prefix != prefix || open.local != local) {
            return Scan::other;
        }
        ++p;
        block.elements_[static_cast<std::size_t>(block.open_.back())].content_end = content_end;
        block.open_.pop_back();
        return Scan::complete;
    }

    // Text up to the next tag, and that tag's first two bytes.
    Scan text()
    {
        while (true) {
            if (p >= end) {
                return Scan::need_more;
            }
            const char c = *p;
            if (class_of(c) & text_plain) {
                ++p;
                continue;
            }
            if (c == '<') {
                break;
            }
            if (c == '\n') {
                ++block.newlines_;
                ++p;
                continue;
            }
            if (c == ']') {
                if (end - p < 3) {
                    return Scan::need_more;
                }
                if (p[1] == ']' && p[2] == '>') {
                    return Scan::other; // not allowed in text
                }
                ++p;
                continue;
            }
            if (c != '&' && static_cast<unsigned char>(c) < 0x80) {
                return Scan::other; // a control character
            }
            if (const Scan s = escape_or_utf8(c == '&'); s != Scan::complete) {
                return s;
            }
        }
        if (p + 1 >= end) {
            return Scan::need_more;
        }
        if (p[1] != '/' && (class_of(p[1]) & name_start) == 0) {
            return Scan::other; // a comment, a processing instruction, CDATA, or malformed
        }
        return Scan::complete;
    }
};

RawBlock::Scan RawBlock::scan(std::string_view text, std::uint64_t max_elements, int max_depth)
{
    elements_.clear();
    attributes_.clear();
    declarations_.clear();
    open_.clear();
    newlines_ = 0;
    size_ = 0;
    bytes_ = {};
    Scanner scanner{*this,        text.data(),
                    text.data(),  text.data() + text.size(),
                    max_elements, static_cast<std::size_t>(std::max(max_depth, 0))};
    const char*& p = scanner.p;
    if (text.size() < 2 || text[0] != '<' || (class_of(text[1]) & name_start) == 0) {
        return text.size() < 2 && (text.empty() || text[0] == '<') ? Scan::need_more : Scan::other;
    }
    while (true) {
        // p is at a tag's '<', and the text before it has been read.
        Scan s;
        if (p[1] == '/') {
            p += 2;
            s = scanner.end_tag();
        } else {
            ++p;
            bool closed = false;
            s = scanner.start_tag(closed);
        }
        if (s != Scan::complete) {
            return s;
        }
        if (open_.empty()) {
            break;
        }
        if ((s = scanner.text()) != Scan::complete) {
            return s;
        }
    }
    size_ = static_cast<std::size_t>(p - text.data());
    bytes_ = text.substr(0, size_);
    return Scan::complete;
}

std::string_view RawBlock::declared_uri(std::size_t element, std::string_view prefix) const
{
    for (int i = static_cast<int>(element); i >= 0;
         i = elements_[static_cast<std::size_t>(i)].parent) {
        const Element& e = elements_[static_cast<std::size_t>(i)];
        for (std::uint32_t d = e.first_declaration; d < e.first_declaration + e.declaration_count;
             ++d) {
            if (declarations_[d].prefix == prefix) {
                return declarations_[d].uri;
            }
        }
    }
    return {};
}

std::size_t RawBlock::find_end(std::string_view text)
{
    // Tags are counted; comments, processing instructions, CDATA and quoted values are skipped
    // whole, since they may hold '<' and '>'.
    std::size_t depth = 0;
    std::size_t i = 0;
    const auto skip_past = [&](std::string_view end_mark) {
        const std::size_t at = text.find(end_mark, i);
        i = at == std::string_view::npos ? at : at + end_mark.size();
        return i != std::string_view::npos;
    };
    while (true) {
        i = text.find('<', i);
        if (i == std::string_view::npos || i + 1 >= text.size()) {
            return std::string_view::npos;
        }
        const std::string_view rest = text.substr(i);
        if (rest.substr(0, 4) == "<!--") {
            if (!skip_past("-->")) {
                return std::string_view::npos;
            }
            continue;
        }
        if (rest.substr(0, 9) == "<![CDATA[") {
            if (!skip_past("]]>")) {
                return std::string_view::npos;
            }
            continue;
        }
        if (rest[1] == '?' || rest[1] == '!') {
            if (!skip_past(">")) {
                return std::string_view::npos;
            }
            continue;
        }
        const bool end_tag = rest[1] == '/';
        // To the tag's '>', past quoted values.
        char quote = 0;
        std::size_t j = i + 1;
        for (; j < text.size(); ++j) {
            const char c = text[j];
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (j >= text.size()) {
            return std::string_view::npos;
        }
        const bool empty = !end_tag && text[j - 1] == '/';
        i = j + 1;
        if (end_tag) {
            if (depth == 0 || --depth == 0) {
                return i;
            }
        } else if (!empty) {
            ++depth;
        } else if (depth == 0) {
            return i;
        }
    }
}

std::string RawBlock::text_of(std::size_t element, bool& only_text) const
{
    const Element& e = elements_[element];
    only_text = element + 1 >= elements_.size() ||
                elements_[element + 1].parent != static_cast<int>(element);
    std::string out;
    if (only_text) {
        append_unescaped(out, bytes_.substr(e.tag_end, e.content_end - e.tag_end), false);
    }
    return out;
}

std::string RawBlock::Attribute::text() const
{
    if (!needs_decoding) {
        return std::string(value);
    }
    std::string out;
    append_unescaped(out, value);
    return out;
}

void append_unescaped(std::string& out, std::string_view value, bool attribute_value)
{
    // Line breaks written as such read as "\n" ("\r\n" as one); in a value, they and tabs read
    // as spaces.
    const auto append_normalised = [&out, attribute_value](std::string_view part) {
        for (std::size_t i = 0; i < part.size(); ++i) {
            const char c = part[i];
            if (c == '\r' && i + 1 < part.size() && part[i + 1] == '\n') {
                continue;
            }
            if (attribute_value) {
                out += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
            } else {
                out += c == '\r' ? '\n' : c;
            }
        }
    };
    std::size_t i = 0;
    while (i < value.size()) {
        const std::size_t amp = value.find('&', i);
        if (amp == std::string_view::npos) {
            append_normalised(value.substr(i));
            return;
        }
        append_normalised(value.substr(i, amp - i));
        const std::size_t semi = value.find(';', amp);
        const std::string_view ref = value.substr(amp + 1, semi - amp - 1);
        if (ref == "amp") {
            out += '&';
        } else if (ref == "lt") {
            out += '<';
        } else if (ref == "gt") {
            out += '>';
        } else if (ref == "quot") {
            out += '"';
        } else if (ref == "apos") {
            out += '\'';
        } else {
            const bool hex = ref.size() > 1 && ref[1] == 'x';
            const std::uint32_t c = static_cast<std::uint32_t>(
                std::stoul(std::string(ref.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10));
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        i = semi + 1;
    }
}

} // namespace quirebind
