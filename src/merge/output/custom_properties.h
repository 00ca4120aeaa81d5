#pragma once

#include "merge/package/package.h"
#include "merge/package/package_writer.h"
#include "merge/xml/xml.h"

#include <string>
#include <unordered_set>

namespace quirebind {

inline constexpr const char* custom_properties_rel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
inline constexpr const char* custom_properties_type =
    "application/vnd.openxmlformats-officedocument.custom-properties+xml";
inline constexpr const char* custom_properties_ns =
    "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";

// The output's custom document properties (docProps/custom.xml): the master's, read on first
// use, which the properties named by moved DOCPROPERTY fields join. Made, with its package
// relationship and content type, when the master has none.
class OutputCustomProperties
{
public:
    OutputCustomProperties(Package& master, PackageWriter& writer);

    // Whether the output defines a property of that name (Word compares them without case).
    // False, and nothing is ever added, when the master's part cannot be read: its own
    // properties are kept as they are rather than lost.
    bool defines(const std::string& name);
    // Adds a copy of `property` (a property element of another package's custom properties)
    // under a pid of its own.
    void add(xmlNode* property);
    // Writes the part into the package when it changed.
    void finish();

private:
    void load();

    Package& master_;
    PackageWriter& writer_;
    bool loaded_ = false;
    bool usable_ = false;
    bool created_ = false;
    bool changed_ = false;
    std::string part_;
    XmlDocPtr doc_;
    std::unordered_set<std::string> names_; // lower-case
    long long last_pid_ = 1;                // pids of custom properties start at 2
};

// The custom property a field instruction shows ("DOCPROPERTY Client \* MERGEFORMAT" shows
// Client), or "" for any other field.
std::string docproperty_name(const std::string& instruction);

// The package's custom properties part parsed, or nullptr when it has none.
XmlDocPtr read_custom_properties(const Package& package);

// The property of that name (Word compares them without case) in a parsed custom properties
// part, or nullptr.
xmlNode* find_custom_property(xmlDoc* doc, const std::string& name);

} // namespace quirebind
