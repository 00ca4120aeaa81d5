#pragma once

#include "merge/xml/xml.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quirebind {

// The [Content_Types].xml of a package: defaults by extension and overrides by part name.
class ContentTypes
{
public:
    explicit ContentTypes(XmlDocPtr doc);
    // Type of a part (ZIP entry name), or "" when none applies.
    std::string type_of(const std::string& part) const;
    xmlDoc* doc() const { return doc_.get(); }

    // Makes `part` have `type`, by an override unless the extension's default already gives it.
    void set(const std::string& part, const std::string& type);
    void remove_override(const std::string& part);
    void remove_defaults_of_type(const std::string& type);
    // Removes every default and override whose content type `unwanted` says so of.
    void remove_types(const std::function<bool(const std::string& type)>& unwanted);
    bool modified() const { return modified_; }

private:
    void index();
    XmlDocPtr doc_;
    std::map<std::string, std::string> defaults_;  // lower-case extension -> type
    std::map<std::string, std::string> overrides_; // lower-case part name -> type
    std::unordered_map<std::string, xmlNode*> override_nodes_; // lower-case part name -> first
    bool modified_ = false;
};

} // namespace quirebind
