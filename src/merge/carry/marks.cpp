// Bookmarks and the field instructions that name them.
#include "merge/carry/document_carrier.h"
#include "merge/carry/markup.h"

#include <algorithm>
#include <cstring>

namespace quirebind {

std::string DocumentCarrier::map_bookmark_name(const std::string& name)
{
    // Word tells bookmark names apart without case: "#INTRO" leads to the bookmark "Intro".
    const std::string key = lower_ascii(name);
    const auto cached = marks_.bookmark_map.find(key);
    if (cached != marks_.bookmark_map.end()) {
        return lower_ascii(cached->second) == key ? name : cached->second;
    }
    // Taken: by the output so far, or as the new name of another of this document's bookmarks.
    std::string result = name;
    if (out_.bookmark_names.count(key) != 0 || marks_.generated_names.count(key) != 0) {
        // Word keeps bookmark names to 40 characters, and tells them apart without case. The
        // cut does not split a character's UTF-8 bytes.
        std::size_t cut = std::min<std::size_t>(name.size(), 34);
        while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        const std::string base = name.substr(0, cut);
        unsigned& next = out_.bookmark_suffixes.try_emplace(lower_ascii(base), 2).first->second;
        for (unsigned n = next;; ++n) {
            result = base + "_" + std::to_string(n);
            const std::string candidate = lower_ascii(result);
            if (out_.bookmark_names.count(candidate) == 0 && marks_.generated_names.count(candidate) == 0 &&
                marks_.seen_names.count(candidate) == 0) {
                next = n + 1;
                break;
            }
        }
        marks_.generated_names.insert(lower_ascii(result));
    }
    marks_.seen_names.insert(key);
    marks_.bookmark_map[key] = result;
    marks_.new_bookmark_names.push_back(result);
    return result;
}

// Field instructions that name a bookmark: REF, PAGEREF and NOTEREF take it as their first
// argument, HYPERLINK after \l.
std::string DocumentCarrier::rewrite_field(const std::string& instruction)
{
    struct Token
    {
        std::size_t start;
        std::size_t length;
    };
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < instruction.size()) {
        while (i < instruction.size() && std::isspace(static_cast<unsigned char>(instruction[i]))) {
            ++i;
        }
        if (i >= instruction.size()) {
            break;
        }
        const std::size_t start = i;
        if (instruction[i] == '"') {
            ++i;
            while (i < instruction.size() && instruction[i] != '"') {
                ++i;
            }
            if (i < instruction.size()) {
                ++i;
            }
        } else {
            while (i < instruction.size() && !std::isspace(static_cast<unsigned char>(instruction[i]))) {
                ++i;
            }
        }
        tokens.push_back({start, i - start});
    }
    std::string result = instruction;
    std::ptrdiff_t shift = 0;
    auto replace_name = [&](const Token& t) {
        std::string token = instruction.substr(t.start, t.length);
        const bool quoted = token.size() >= 2 && token.front() == '"' && token.back() == '"';
        const std::string name = quoted ? token.substr(1, token.size() - 2) : token;
        if (name.empty()) {
            return;
        }
        const std::string mapped = map_bookmark_name(name);
        if (mapped == name) {
            return;
        }
        const std::string replacement = quoted ? "\"" + mapped + "\"" : mapped;
        result.replace(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(t.start) + shift), t.length, replacement);
        shift += static_cast<std::ptrdiff_t>(replacement.size()) - static_cast<std::ptrdiff_t>(t.length);
    };
    for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
        const std::string word = lower_ascii(instruction.substr(tokens[k].start, tokens[k].length));
        if (word == "ref" || word == "pageref" || word == "noteref") {
            replace_name(tokens[k + 1]);
        } else if (word == "\\l" && k > 0) {
            bool in_hyperlink = false;
            for (std::size_t j = 0; j < k; ++j) {
                in_hyperlink = in_hyperlink ||
                               lower_ascii(instruction.substr(tokens[j].start, tokens[j].length)) == "hyperlink";
            }
            if (in_hyperlink) {
                replace_name(tokens[k + 1]);
            }
        }
    }
    return result;
}

} // namespace quirebind
