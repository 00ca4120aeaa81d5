/*
 * Works on part names, relationship targets and type strings as plain text, without opening a
 * package. resolve_part_name and relative_target are counterparts: one turns a written target into
 * a name from the package root, the other turns such a name into a target. Escapes need a step of
 * their own, as relative_target adds them while resolve_part_name leaves them in place;
 * percent_decode undoes them. The macro checks lower the text they are given and look it up in
 * fixed lists.
 */
#include "merge/package/part_names.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quirebind {

// The second-character test turns down drive prefixes such as "C:". Empty segments pass, so "a//b"
// and "a/" are accepted.
bool is_safe_part_name(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
        (name.size() >= 2 && name[1] == ':')) {
        return false;
    }
    // Unsigned, so that bytes of 0x80 and up do not turn negative and fall under 0x20.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    std::size_t start = 0;
    // `<=` gives the text after the last slash its turn; past it, start becomes size + 1 and the
    // loop ends.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string segment = name.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The extension comes without its dot and in lower case: "word/a.PNG" gives "png". A dot in a
// folder's name does not count: in "a.b/c" the dot at 1 is before the slash at 3, so the result is
// empty.
std::string extension_of(const std::string& part)
{
    const auto slash = part.rfind('/');
    const auto dot = part.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    return lower_ascii(part.substr(dot + 1));
}

// "word/document.xml" gives "word/_rels/document.xml.rels", and "" gives "_rels/.rels".
std::string rels_part_name(const std::string& part)
{
    const auto slash = part.rfind('/');
    if (slash == std::string::npos) {
        return "_rels/" + part + ".rels";
    }
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Keeps the segments as a stack: ".." drops the last one, or does nothing at the root, so the
// result cannot climb out of the package. Empty segments and "." vanish, which also removes a
// leading slash.
static std::string normalize_segments(const std::string& path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(std::move(segment));
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& s : segments) {
        if (!result.empty()) {
            result += '/';
        }
        result += s;
    }
    return result;
}

// From "word/document.xml", "../a/b.xml#c" loses its fragment, becomes "word/../a/b.xml" and ends
// as "a/b.xml". The result has no leading slash, even for a target that starts with one.
std::string resolve_part_name(const std::string& source_part, const std::string& target)
{
    std::string clean = target;
    const auto hash = clean.find('#');
    if (hash != std::string::npos) {
        clean.erase(hash);
    }
    // Before the test for a leading slash, so that a target starting with a backslash also counts
    // from the root.
    std::replace(clean.begin(), clean.end(), '\\', '/');
    if (!clean.empty() && clean[0] == '/') {
        return normalize_segments(clean);
    }
    const auto slash = source_part.rfind('/');
    const std::string base = slash == std::string::npos ? "" : source_part.substr(0, slash + 1);
    return normalize_segments(base + clean);
}

// A part under the source's folder gets a short target, another one a target from the root: from
// "word/document.xml", "word/media/a.png" gives "media/a.png" and "docs/a.xml" gives
// "/docs/a.xml". No ".." is ever written.
std::string relative_target(const std::string& source_part, const std::string& part)
{
    const auto slash = source_part.rfind('/');
    const std::string base = slash == std::string::npos ? "" : source_part.substr(0, slash + 1);
    const std::string path = part.compare(0, base.size(), base) == 0 ? part.substr(base.size()) : "/" + part;
    // A target is a URI: spaces and bytes beyond ASCII in an entry's name are escaped.
    std::string target;
    // The byte must be unsigned: c >> 4 indexes the digits, and a negative value would read
    // outside them. A space (0x20) becomes "%20", the byte 0xC3 "%C3".
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '#' || c == '?') {
            static const char* const hex = "0123456789ABCDEF";
            target += '%';
            target += hex[c >> 4];
            target += hex[c & 15];
        } else {
            target += static_cast<char>(c);
        }
    }
    return target;
}

// One pass, so decoded text is not decoded again: "%2541" gives "%41". A '%' without two hex
// digits after it is kept as it is.
std::string percent_decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits are tested first because std::stoi throws when it finds no number to
        // convert.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

// Through unsigned char, as std::tolower is undefined for negative values other than EOF.
std::string lower_text(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

bool is_macro_relationship(const std::string& type)
{
    // Compared with lowered text, so an entry with a capital letter would never match.
    static const char* const types[] = {
        "http://schemas.microsoft.com/office/2006/relationships/vbaproject",
        "http://schemas.microsoft.com/office/2006/relationships/wordvbadata",
        "http://schemas.microsoft.com/office/2006/relationships/attachedtoolbars",
        "http://schemas.microsoft.com/office/2006/relationships/vbaprojectsignature",
        "http://schemas.microsoft.com/office/2014/relationships/vbaprojectsignatureagile",
        "http://schemas.microsoft.com/office/2020/07/relationships/vbaprojectsignaturev3",
    };
    const std::string lower = lower_text(type);
    for (const char* t : types) {
        if (lower == t) {
            return true;
        }
    }
    return false;
}

// The list lives until the program ends, so the reference stays valid. Its entries must be in
// lower case, as is_macro_content_type looks up lowered text.
const std::vector<std::string>& macro_content_types()
{
    static const std::vector<std::string> types = {
        "application/vnd.ms-office.vbaproject",
        "application/vnd.ms-word.vbadata+xml",
        "application/vnd.ms-office.vbaprojectsignature",
        "application/vnd.ms-office.vbaprojectsignatureagile",
        "application/vnd.ms-office.vbaprojectsignaturev3",
        "application/vnd.ms-word.attachedtoolbars",
    };
    return types;
}

bool is_macro_content_type(const std::string& type)
{
    // Parameters after ';' do not change what the part is.
    std::string lower = lower_text(type.substr(0, type.find(';')));
    // Spaces before the ';' remain after the cut and would spoil the exact comparison.
    while (!lower.empty() && lower.back() == ' ') {
        lower.pop_back();
    }
    const auto& types = macro_content_types();
    return std::find(types.begin(), types.end(), lower) != types.end();
}

} // namespace quirebind
