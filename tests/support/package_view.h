#pragma once

#include <libxml/tree.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quirebind::test {

struct XmlDocFree
{
    void operator()(xmlDoc* p) const { xmlFreeDoc(p); }
};
using XmlDocHandle = std::unique_ptr<xmlDoc, XmlDocFree>;

// One relationship of a part. `type` is the last segment of the type URI ("image", "header");
// `target` is the part name for an internal relationship (resolved against the source, without
// a fragment, percent-decoded; the source itself for a target that is only "#fragment") and the
// target as written for an external one. `fragment` is what follows '#' in an internal target.
struct PackageRelationship
{
    std::string id;
    std::string type;
    std::string target;
    bool external = false;
    std::string fragment;
};

// A package read back for inspection: its parts, their content types and relationships, and
// their XML parsed on first use. Part names are matched as the packaging rules match them:
// without case and percent-decoded.
class PackageView
{
public:
    // Throws std::runtime_error when `zip_bytes` is not a ZIP archive.
    explicit PackageView(const std::string& zip_bytes);

    // The entries, in archive order, folders left out.
    const std::vector<std::string>& names() const { return names_; }
    // The main document part ("" when the package names none).
    const std::string& main_part() const { return main_; }
    bool content_types_readable() const { return types_readable_; }

    bool has(const std::string& part) const;
    // The part's bytes; throws when it is absent.
    const std::string& bytes(const std::string& part) const;
    // The part parsed, or nullptr when it is absent or not well-formed.
    xmlDoc* xml(const std::string& part);
    bool well_formed(const std::string& part);
    // "" when [Content_Types].xml gives the part no type.
    std::string content_type(const std::string& part) const;

    // The relationships of `part` ("" for the package's own), in their order.
    const std::vector<PackageRelationship>& relationships(const std::string& part);
    const PackageRelationship* relationship(const std::string& part, const std::string& id);
    // Internal targets of `part`'s relationships of that type that are present.
    std::vector<std::string> related(const std::string& part, const std::string& type);

    static std::string rels_part_name(const std::string& part);
    // The part a relationship target names, relative to the source part.
    static std::string resolve(const std::string& source_part, const std::string& target);

private:
    static std::string key(const std::string& name);

    std::vector<std::string> names_;
    std::map<std::string, std::string> data_; // by key
    std::map<std::string, XmlDocHandle> docs_;
    std::set<std::string> malformed_;
    std::map<std::string, std::vector<PackageRelationship>> rels_;
    std::map<std::string, std::string> defaults_;  // lower-case extension -> type
    std::map<std::string, std::string> overrides_; // key -> type
    std::string main_;
    bool types_readable_ = false;
};

// The strings an XPath expression selects in `xml`: an attribute's or text node's value, an
// element's markup (as serialised in place: declarations of its ancestors left out), or the
// value of an expression that is a number, string or boolean. Prefixes usable: w, r, wp, a, pic,
// mc, w14, w15, w16cid, w16cex, o, v, c, dgm, rel (package relationships), ct (content types).
std::vector<std::string> xpath(const std::string& xml, const std::string& expression);
// The same on a document already parsed, from `context` (the root when nullptr).
std::vector<std::string> xpath(xmlDoc* doc, const std::string& expression,
                               xmlNode* context = nullptr);
// The first string it selects, or "" when none.
std::string xpath_first(xmlDoc* doc, const std::string& expression, xmlNode* context = nullptr);
// The nodes the expression selects.
std::vector<xmlNode*> xpath_nodes(xmlDoc* doc, const std::string& expression,
                                  xmlNode* context = nullptr);

} // namespace quirebind::test
