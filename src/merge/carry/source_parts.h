#pragma once

#include "merge/package/package.h"
#include "merge/xml/xml.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace quirebind {

// One of the later document's own parts, read on first use, its children indexed by id.
struct SourceTree
{
    bool loaded = false;
    std::string part;
    XmlDocPtr doc;
    std::unordered_map<std::string, xmlNode*> by_id;
    // Entries keyed by an attribute (threads and durable ids of comments), taken once each.
    bool entries_indexed = false;
    std::vector<xmlNode*> entries;
    std::unordered_map<std::string, std::vector<std::size_t>> entry_index;
    xmlNode* root() const { return doc ? xmlDocGetRootElement(doc.get()) : nullptr; }
};

// The later document's shared parts (styles, numbering, notes, comments and their companions),
// each read the first time content refers to it. Definitions carried into the output are moved
// out of these trees, so each is taken at most once.
class SourceParts
{
public:
    explicit SourceParts(const Package& later) : later_(later) {}

    SourceTree& styles();                         // by styleId
    const std::string& default_paragraph_style(); // "" when none
    SourceTree& numbering();                      // lists by numId
    xmlNode* abstract_num(const std::string& id); // nullptr when there is none of that id
    xmlNode* pic_bullet(const std::string& id);
    SourceTree& notes(bool footnote); // by id
    SourceTree& comments();           // by id
    SourceTree& comments_extended();
    SourceTree& comments_ids();
    SourceTree& comments_extensible();
    SourceTree& people();

private:
    void load(SourceTree& tree, const char* rel_type, const char* element, const char* id_attr);

    const Package& later_;
    SourceTree styles_;
    SourceTree nums_;
    std::unordered_map<std::string, xmlNode*> abstracts_;
    std::unordered_map<std::string, xmlNode*> pic_bullets_;
    SourceTree footnotes_;
    SourceTree endnotes_;
    SourceTree comments_;
    SourceTree comments_extended_;
    SourceTree comments_ids_;
    SourceTree comments_extensible_;
    SourceTree people_;
    bool defaults_read_ = false;
    std::string default_paragraph_style_;
};

} // namespace quirebind
