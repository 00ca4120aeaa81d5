/*
 * Keeps the content type declarations of a package as an XML tree in doc_, with lookup maps beside
 * it that index() builds from the tree. Lookups read the maps alone, while each edit changes the
 * tree and then brings the maps into step, by a single entry or by a fresh index(). modified_ is
 * set when an edit touches the tree.
 */
#include "merge/package/content_types.h"

#include "quoted.h"
#include "merge/package/part_names.h"

#include <algorithm>
#include <cstring>

namespace quirebind {

ContentTypes::ContentTypes(XmlDocPtr doc) : doc_(std::move(doc))
{
    index();
}

// Clears the maps first, so it can run again after nodes are freed. override_nodes_ points into
// the tree, which doc_ owns, so an entry must not outlive its node.
void ContentTypes::index()
{
    defaults_.clear();
    overrides_.clear();
    override_nodes_.clear();
    xmlNode* root = xmlDocGetRootElement(doc_.get());
    for (xmlNode* n = first_element(root); n != nullptr; n = next_element(n)) {
        if (is_element(n, ns::content_types, "Default")) {
            defaults_[lower_ascii(attribute_text(n, nullptr, "Extension"))] =
                attribute_text(n, nullptr, "ContentType");
        } else if (is_element(n, ns::content_types, "Override")) {
            std::string name = attribute_text(n, nullptr, "PartName");
            if (!name.empty() && name[0] == '/') {
                name.erase(0, 1);
            }
            // Keys have no leading slash, are percent-decoded and in lower case:
            // "/word/My%20Part.xml" becomes "word/my part.xml".
            const std::string key = lower_ascii(percent_decode(name));
            overrides_[key] = attribute_text(n, nullptr, "ContentType");
            override_nodes_.emplace(key, n);
        }
    }
}

// An override for the exact part wins over the default for its extension; with neither, the result
// is an empty string.
std::string ContentTypes::type_of(const std::string& part) const
{
    const auto o = overrides_.find(lower_ascii(part));
    if (o != overrides_.end()) {
        return o->second;
    }
    const auto d = defaults_.find(extension_of(part));
    return d != defaults_.end() ? d->second : std::string();
}

void ContentTypes::set(const std::string& part, const std::string& type)
{
    // A default that already gives this type is enough, so no override is added for such a part.
    if (type_of(part) == type) {
        return;
    }
    xmlNode* root = xmlDocGetRootElement(doc_.get());
    const std::string key = lower_ascii(part);
    // Found by the index, not by a walk: a merge adds an override for each part it carries.
    const auto existing = override_nodes_.find(key);
    if (existing != override_nodes_.end()) {
        xmlSetProp(existing->second, xchars("ContentType"), xchars(type.c_str()));
        overrides_[key] = type;
        modified_ = true;
        return;
    }
    xmlNode* o = xmlNewChild(root, root->ns, xchars("Override"), nullptr);
    const std::string part_name = "/" + part;
    xmlNewProp(o, xchars("PartName"), xchars(part_name.c_str()));
    xmlNewProp(o, xchars("ContentType"), xchars(type.c_str()));
    overrides_[key] = type;
    override_nodes_.emplace(key, o);
    modified_ = true;
}

// Walks the whole tree, since several elements may name the same part and override_nodes_ holds
// one node per key. Afterwards the part falls back to the default for its extension.
void ContentTypes::remove_override(const std::string& part)
{
    xmlNode* root = xmlDocGetRootElement(doc_.get());
    const std::string key = lower_ascii(part);
    for (xmlNode* n = first_element(root); n != nullptr;) {
        // Taken before n can be freed, as its sibling link is gone after that.
        xmlNode* next = next_element(n);
        if (is_element(n, ns::content_types, "Override")) {
            std::string name = attribute_text(n, nullptr, "PartName");
            if (!name.empty() && name[0] == '/') {
                name.erase(0, 1);
            }
            if (lower_ascii(percent_decode(name)) == key) {
                xmlUnlinkNode(n);
                xmlFreeNode(n);
                modified_ = true;
            }
        }
        n = next;
    }
    overrides_.erase(key);
    override_nodes_.erase(key);
}

void ContentTypes::remove_defaults_of_type(const std::string& type)
{
    xmlNode* root = xmlDocGetRootElement(doc_.get());
    for (xmlNode* n = first_element(root); n != nullptr;) {
        xmlNode* next = next_element(n);
        if (is_element(n, ns::content_types, "Default") &&
            attribute_text(n, nullptr, "ContentType") == type) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
            modified_ = true;
        }
        n = next;
    }
    index();
}

// Defaults and overrides are both offered to unwanted, which gets an empty string where the
// attribute is absent.
void ContentTypes::remove_types(const std::function<bool(const std::string& type)>& unwanted)
{
    xmlNode* root = xmlDocGetRootElement(doc_.get());
    bool removed = false;
    for (xmlNode* n = first_element(root); n != nullptr;) {
        xmlNode* next = next_element(n);
        if ((is_element(n, ns::content_types, "Default") ||
             is_element(n, ns::content_types, "Override")) &&
            unwanted(attribute_text(n, nullptr, "ContentType"))) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
            removed = true;
        }
        n = next;
    }
    // The rebuild drops pointers to the freed nodes; without a removal the maps still match the
    // tree.
    if (removed) {
        modified_ = true;
        index();
    }
}

} // namespace quirebind
