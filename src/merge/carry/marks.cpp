// Bookmarks, the field instructions that name them and the document properties they show.
#include "merge/carry/marks.h"

#include "merge/carry/ids.h"
#include "merge/carry/markup.h"
#include "merge/output/custom_properties.h"
#include "merge/output/output_document.h"

#include "quoted.h"

#include <algorithm>
#include <cstring>

namespace quirebind {

std::string Marks::bookmark_id(const std::string& id, const std::string* name, bool in_body,
                               bool& found)
{
    // Word's own "last edit" mark: the output keeps the master's. (Only one directly in the body
    // stays, renamed, as a block of its own.) Its end goes with it.
    if (name != nullptr ? *name == "_GoBack" && !in_body : dropped_.count(id) != 0) {
        if (name != nullptr) {
            dropped_.insert(id);
        }
        found = false;
        return {};
    }
    found = true;
    return c_.ids.annotation("bookmark", id);
}

std::string Marks::bookmark(const std::string& name, bool in_body, bool& found)
{
    if (name == "_GoBack" && !in_body) {
        found = false;
        return {};
    }
    found = true;
    return anchor(name);
}

std::string Marks::field(const std::string& instruction)
{
    carry_document_properties(instruction);
    return rewrite_field(instruction);
}

void Marks::finish()
{
    for (const auto& name : new_names_) {
        c_.out.bookmark_names().add(name);
    }
}

std::string Marks::anchor(const std::string& name)
{
    // Word tells bookmark names apart without case: "#INTRO" leads to the bookmark "Intro".
    const std::string key = lower_ascii(name);
    const auto cached = names_.find(key);
    if (cached != names_.end()) {
        return lower_ascii(cached->second) == key ? name : cached->second;
    }
    // Taken: by the output so far, or as the new name of another of this document's bookmarks.
    std::string result = name;
    if (c_.out.bookmark_names().taken(key) || generated_names_.count(key) != 0) {
        result = c_.out.bookmark_names().renamed(name, [this](const std::string& candidate) {
            return generated_names_.count(candidate) != 0 || seen_names_.count(candidate) != 0;
        });
        generated_names_.insert(lower_ascii(result));
    }
    seen_names_.insert(key);
    names_[key] = result;
    new_names_.push_back(result);
    return result;
}

// Field instructions that name a bookmark: REF, PAGEREF and NOTEREF take it as their first
// argument, HYPERLINK after \l.
std::string Marks::rewrite_field(const std::string& instruction)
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
            while (i < instruction.size() &&
                   !std::isspace(static_cast<unsigned char>(instruction[i]))) {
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
        const std::string mapped = anchor(name);
        if (mapped == name) {
            return;
        }
        const std::string replacement = quoted ? "\"" + mapped + "\"" : mapped;
        result.replace(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(t.start) + shift),
                       t.length, replacement);
        shift +=
            static_cast<std::ptrdiff_t>(replacement.size()) - static_cast<std::ptrdiff_t>(t.length);
    };
    for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
        const std::string word = lower_ascii(instruction.substr(tokens[k].start, tokens[k].length));
        if (word == "ref" || word == "pageref" || word == "noteref") {
            replace_name(tokens[k + 1]);
        } else if (word == "\\l" && k > 0) {
            bool in_hyperlink = false;
            for (std::size_t j = 0; j < k; ++j) {
                in_hyperlink = in_hyperlink ||
                               lower_ascii(instruction.substr(tokens[j].start, tokens[j].length)) ==
                                   "hyperlink";
            }
            if (in_hyperlink) {
                replace_name(tokens[k + 1]);
            }
        }
    }
    return result;
}

void Marks::carry_document_properties(const std::string& instruction)
{
    const std::string name = docproperty_name(instruction);
    if (name.empty() || c_.out.custom_properties().defines(name)) {
        return;
    }
    if (!later_custom_loaded_) {
        later_custom_loaded_ = true;
        try {
            later_custom_ = read_custom_properties(c_.later);
        } catch (const Error&) {
            // A damaged properties part costs only the values the fields would show.
        }
    }
    if (xmlNode* property = find_custom_property(later_custom_.get(), name)) {
        c_.out.custom_properties().add(property);
    }
}

} // namespace quirebind
