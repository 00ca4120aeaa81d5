// Custom document properties named by moved fields: a DOCPROPERTY field shows its value from
// the package's custom properties, so one the output lacks would show nothing.
#include "merge/output/custom_properties.h"

#include "quoted.h"

#include <cstring>
#include <new>

namespace quirebind {

namespace {

std::string property_name(const xmlNode* property)
{
    return attribute_text(property, nullptr, "name");
}

bool is_property(const xmlNode* node)
{
    return node->type == XML_ELEMENT_NODE && is_element(node, custom_properties_ns, "property");
}

} // namespace

// Scans by hand: the first word must be the field's own name in any letter case, and what follows
// it is the property name. ` docproperty "Client Name" \* MERGEFORMAT` gives Client Name; a PAGE
// field gives an empty string.
std::string docproperty_name(const std::string& instruction)
{
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < instruction.size() && std::isspace(static_cast<unsigned char>(instruction[i]))) {
            ++i;
        }
    };
    skip_space();
    const std::size_t word = i;
    while (i < instruction.size() && !std::isspace(static_cast<unsigned char>(instruction[i]))) {
        ++i;
    }
    if (lower_ascii(instruction.substr(word, i - word)) != "docproperty") {
        return "";
    }
    skip_space();
    // A quoted name may hold spaces, so it runs to the next quote, or to the end of the
    // instruction when there is none.
    if (i < instruction.size() && instruction[i] == '"') {
        const std::size_t end = instruction.find('"', i + 1);
        return end == std::string::npos ? instruction.substr(i + 1)
                                        : instruction.substr(i + 1, end - i - 1);
    }
    const std::size_t start = i;
    while (i < instruction.size() && !std::isspace(static_cast<unsigned char>(instruction[i]))) {
        ++i;
    }
    const std::string name = instruction.substr(start, i - start);
    return name.rfind('\\', 0) == 0 ? std::string() : name; // a switch, not a name
}

XmlDocPtr read_custom_properties(const Package& package)
{
    const std::optional<Relationship> rel = package.relationships("").first_of_type(custom_properties_rel);
    const std::string part = rel ? package.target_part("", *rel) : std::string();
    if (part.empty()) {
        return nullptr;
    }
    return package.read_xml_part(part);
}

OutputCustomProperties::OutputCustomProperties(Package& master, PackageWriter& writer)
    : master_(master), writer_(writer)
{
}

// Ends in one of three states: usable with the master's part parsed, usable with a new empty
// document, or not usable, in which case nothing is added or written.
void OutputCustomProperties::load()
{
    if (loaded_) {
        return;
    }
    // Set before the early returns, so a part that could not be used is not tried again on the
    // next call.
    loaded_ = true;
    const std::optional<Relationship> rel = master_.relationships("").first_of_type(custom_properties_rel);
    part_ = rel ? master_.target_part("", *rel) : std::string();
    if (rel && part_.empty()) {
        return; // related but missing: left as the master has it
    }
    if (!part_.empty()) {
        try {
            doc_ = master_.read_xml_part(part_);
        } catch (const Error&) {
            return; // the master's own properties stay as they are, unreadable or not
        }
        xmlNode* root = xmlDocGetRootElement(doc_.get());
        if (root == nullptr || !is_element(root, custom_properties_ns, "Properties")) {
            return;
        }
        for (xmlNode* n = root->children; n != nullptr; n = n->next) {
            if (!is_property(n)) {
                continue;
            }
            names_.insert(lower_ascii(property_name(n)));
            const long long pid =
                std::strtoll(attribute_text(n, nullptr, "pid").c_str(), nullptr, 10);
            last_pid_ = std::max(last_pid_, pid);
        }
        // Reached only once the names and the highest pid have been gathered, as add() relies on
        // both.
        usable_ = true;
        return;
    }
    part_ = "docProps/custom.xml";
    // When docProps/custom.xml is taken, custom2.xml is tried next, then custom3.xml, until a name
    // is free.
    for (unsigned n = 2; writer_.has(part_); ++n) {
        part_ = "docProps/custom" + std::to_string(n) + ".xml";
    }
    static const char* const empty =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Properties "
        "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
        "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"/>";
    doc_ = parse_xml(empty, "the custom properties");
    created_ = true;
    usable_ = true;
}

// An unusable part answers true for each name, so a caller that adds only what is not defined has
// nothing to add.
bool OutputCustomProperties::defines(const std::string& name)
{
    load();
    return !usable_ || names_.count(lower_ascii(name)) != 0;
}

void OutputCustomProperties::add(xmlNode* property)
{
    load();
    // The insert both tests and records the name: a later property whose name differs only in case
    // is dropped and the first one stays.
    if (!usable_ || !names_.insert(lower_ascii(property_name(property))).second) {
        return;
    }
    xmlNode* root = xmlDocGetRootElement(doc_.get());
    // A deep copy made for the output's document; the other package's tree keeps its own node.
    xmlNode* copy = xmlDocCopyNode(property, doc_.get(), 1);
    if (copy == nullptr) {
        throw std::bad_alloc(); // for the merge's own message, naming the file
    }
    xmlAddChild(root, copy);
    // (1: XML_DOM_RECONNS_REMOVEREDUND, which libxml2 does not export.)
    xmlDOMWrapReconcileNamespaces(nullptr, copy, 1);
    // Replaces the pid copied from the other package, which could clash here. With 2 and 5 in the
    // master the next is 6; in a new part the first is 2.
    xmlSetProp(copy, xchars("pid"), xchars(std::to_string(++last_pid_).c_str()));
    changed_ = true;
}

void OutputCustomProperties::finish()
{
    // Only add() sets this flag, so a new document that no property joined is never written.
    if (!changed_) {
        return;
    }
    writer_.put(part_, serialize_xml(doc_.get()));
    // A part the master had was found through its relationship, so just a newly made one is
    // registered.
    if (created_) {
        writer_.content_types().set(part_, custom_properties_type);
        writer_.relationships("").add_new(custom_properties_rel, part_, false);
    }
}

// The first match in document order wins; a null document, or one without a root, gives nullptr.
xmlNode* find_custom_property(xmlDoc* doc, const std::string& name)
{
    xmlNode* root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    const std::string wanted = lower_ascii(name);
    for (xmlNode* n = root != nullptr ? root->children : nullptr; n != nullptr; n = n->next) {
        if (is_property(n) && lower_ascii(property_name(n)) == wanted) {
            return n;
        }
    }
    return nullptr;
}

} // namespace quirebind
