#pragma once

#include "merge/xml/raw_scope.h"
#include "merge/xml/xml.h"

#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quirebind {

// The namespace declarations that content written under the output's root element can rely
// on: those of the root and of the body element. Moved content that needs a namespace they do
// not bind gets a new declaration on the root, under its own prefix when that is free.
class OutputNamespaces
{
public:
    void bind_root(const std::string& prefix, const std::string& uri);
    void bind_body(const std::string& prefix, const std::string& uri);

    // URI bound to `prefix` where body content stands, or nullptr.
    const std::string* lookup(const std::string& prefix) const;
    // A prefix bound to `uri` where body content stands (a non-empty one when `prefixed`),
    // preferring `preferred`; declares one on the root when there is none.
    const std::string& prefix_for(const std::string& uri, const std::string& preferred,
                                  bool prefixed);
    // A prefix bound nowhere in the output's root or body, based on `preferred`.
    std::string unused_prefix(const std::string& preferred) const;

    // Declarations added to the root, in order.
    const std::vector<std::pair<std::string, std::string>>& added() const { return added_; }
    // Every prefix bound where body content stands, with its URI.
    const std::unordered_map<std::string, std::string>& bindings() const { return effective_; }

private:
    struct Binding
    {
        std::string prefix;
        std::string uri;
    };
    std::vector<Binding> root_;
    std::vector<Binding> body_;
    std::vector<std::pair<std::string, std::string>> added_;
    std::unordered_map<std::string, std::string> effective_; // prefix -> uri
};

// Sees each element just before it is written, and may change it or its children, or leave it
// out (false). Used to carry references while content is written, in the same pass.
class ElementHook
{
public:
    virtual ~ElementHook() = default;
    virtual void begin_subtree() {}
    virtual bool enter(xmlNode* element) = 0;
    // The same for a block read as bytes: appends it to `out` as it is to be written, with what
    // it refers to carried. False, with `out` as it was, when it needs a tree for that.
    virtual bool carry_raw(const RawBlock& block, const RawScope& scope, std::string& out)
    {
        (void)block;
        (void)scope;
        (void)out;
        return false;
    }
};

// Writes libxml2 nodes as XML text, binding every namespace a node uses in the output: a
// namespace declared inside the written subtree is declared again where it was; one declared
// above it in its source document is resolved against the output's root and body.
class XmlWriter
{
public:
    XmlWriter(std::string& out, OutputNamespaces& namespaces);

    // Writes `node` and its subtree, showing each element to `hook` first. False when the hook
    // left the node itself out.
    bool write(xmlNode* node, ElementHook* hook = nullptr);
    // Start tag of an element as it stands in its document, with extra declarations and its
    // attributes; namespaces resolve in the source only (for the output's own root and body).
    static void write_start_tag_verbatim(std::string& out, xmlNode* element,
                                         const std::vector<std::pair<std::string, std::string>>& extra,
                                         const std::vector<std::pair<std::string, std::string>>& replaced_attributes = {});
    static void write_end_tag(std::string& out, xmlNode* element);

    // Forgets what it knows of a source document's declarations (call between documents).
    void reset_cache()
    {
        cache_.clear();
        cache_prefixed_.clear();
        pool_.clear();
    }

    static void escape_text(std::string& out, const char* text);
    static void escape_attribute(std::string& out, const char* text);

private:
    struct Binding
    {
        std::string prefix;
        std::string uri;
    };
    void write_node(xmlNode* node);
    void write_element(xmlNode* element);
    const std::string* lookup(const std::string& prefix) const;
    // The output prefix for a source namespace, declaring it locally (into `extra`) when needed.
    std::string resolve(const xmlNs* ns, bool prefixed, std::vector<Binding>& extra);
    // The output prefix with its colon ("w:", or "" for the default namespace).
    const std::string& resolve_cached(const xmlNs* ns, bool prefixed, std::vector<Binding>& extra);
    std::string rewrite_prefix_list(xmlNode* element, const char* value, bool qualified_names,
                                    std::vector<Binding>& extra);

    std::string& out_;
    OutputNamespaces& namespaces_;
    ElementHook* hook_ = nullptr;
    std::vector<Binding> scope_; // declarations made inside the subtree being written
    std::unordered_map<const xmlNs*, const std::string*> cache_;
    std::unordered_map<const xmlNs*, const std::string*> cache_prefixed_;
    std::deque<std::string> pool_; // cached prefixes, at addresses that stay put
    std::string scratch_;
    const std::string empty_;
};

} // namespace quirebind
