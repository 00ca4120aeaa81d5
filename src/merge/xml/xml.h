#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quirebind {

struct XmlFree
{
    void operator()(xmlDoc* p) const { xmlFreeDoc(p); }
    void operator()(xmlChar* p) const { xmlFree(p); }
    void operator()(xmlTextReader* p) const { xmlFreeTextReader(p); }
    void operator()(xmlDOMWrapCtxt* p) const { xmlDOMWrapFreeCtxt(p); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlFree>;
using XmlCharPtr = std::unique_ptr<xmlChar, XmlFree>;
using XmlReaderPtr = std::unique_ptr<xmlTextReader, XmlFree>;
using XmlDomWrapCtxtPtr = std::unique_ptr<xmlDOMWrapCtxt, XmlFree>;

namespace ns {
inline constexpr const char* w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* w_strict = "http://purl.oclc.org/ooxml/wordprocessingml/main";
inline constexpr const char* r =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* mc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr const char* wp =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr const char* w14 = "http://schemas.microsoft.com/office/word/2010/wordml";
inline constexpr const char* w15 = "http://schemas.microsoft.com/office/word/2012/wordml";
inline constexpr const char* w16cid = "http://schemas.microsoft.com/office/word/2016/wordml/cid";
inline constexpr const char* w16cex = "http://schemas.microsoft.com/office/word/2018/wordml/cex";
inline constexpr const char* o = "urn:schemas-microsoft-com:office:office";
inline constexpr const char* v = "urn:schemas-microsoft-com:vml";
inline constexpr const char* xml = "http://www.w3.org/XML/1998/namespace";
inline constexpr const char* package_rels =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* content_types =
    "http://schemas.openxmlformats.org/package/2006/content-types";
} // namespace ns

// Sets up libxml2 once for the process: no network, no external entities, no messages printed
// on standard error (failures reach the user through exceptions instead).
void init_xml();

// Parser options for every document part: no network, no DTD loading, no entity substitution;
// no 10 MB limit on a text node (nesting is bounded by too_deep instead).
int safe_parse_options();

// How deep elements may nest. Every start-element callback checks it through too_deep.
inline constexpr int max_xml_depth = 256;

// Whether an element about to start (in a start-element callback) would nest deeper than
// max_xml_depth; then the line it is on, else 0. Allocates nothing: callbacks run inside C code.
int too_deep(xmlParserCtxtPtr ctxt) noexcept;
// "line 3: elements are nested more than 256 deep"
std::string too_deep_message(int line);

// Why a push parser has stopped, checked after each chunk: libxml2 stops quietly at its limits
// and on a failed allocation, so `wellFormed` alone would pass a part cut short.
enum class ParseStop { none, not_well_formed, out_of_memory, stopped };
// `last`: the final chunk has been fed.
ParseStop parse_stop(xmlParserCtxtPtr ctxt, bool last);

// Parses one XML part held in memory. `what` names the part in messages ("'word/styles.xml'");
// throws Error ("<what> is not well-formed XML (line 3: ...)") on failure, std::bad_alloc
// when memory runs out (in libxml2 too). A document type
// declaration is refused: packages may not carry one.
// At most `max_elements` elements (memory grows with them, whatever the part's size).
XmlDocPtr parse_xml(std::string_view bytes, const std::string& what,
                    std::uint64_t max_elements = 1u << 20);

// The same, from a part read in pieces: `read` fills a buffer and returns how much it put
// there, 0 at the end. A part over the element limit is refused before it is read whole.
XmlDocPtr parse_xml_stream(const std::function<std::size_t(char*, std::size_t)>& read,
                           const std::string& what, std::uint64_t max_elements);

// "holds more than N elements, ..." for messages about parts over the element limit.
std::string too_many_elements(std::uint64_t limit);

// Serialises a whole tree (declaration included, UTF-8, standalone as the source had it).
std::string serialize_xml(xmlDoc* doc);

inline const char* chars(const xmlChar* s)
{
    return reinterpret_cast<const char*>(s);
}
inline const xmlChar* xchars(const char* s)
{
    return reinterpret_cast<const xmlChar*>(s);
}

bool is_element(const xmlNode* node, const char* ns_uri, const char* local);
// The element's namespace URI, or "" when it has none.
const char* namespace_of(const xmlNode* node);
// Attribute value by namespace (nullptr for none) and local name; nullptr when absent.
const xmlChar* attribute(const xmlNode* element, const char* ns_uri, const char* local);
std::string attribute_text(const xmlNode* element, const char* ns_uri, const char* local);
xmlNode* first_child_element(xmlNode* parent, const char* ns_uri, const char* local);
xmlNode* next_element(xmlNode* node);
xmlNode* first_element(xmlNode* parent);

// In document order through `root`'s subtree: the node after `node` and its descendants, or
// nullptr at the subtree's end.
inline xmlNode* next_in_subtree(xmlNode* node, xmlNode* root)
{
    while (node != nullptr && node != root && node->next == nullptr) {
        node = node->parent;
    }
    return node == nullptr || node == root ? nullptr : node->next;
}
// In document order through `root`'s subtree: the node after `node`, its children first.
inline xmlNode* next_node(xmlNode* node, xmlNode* root)
{
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
        return node->children;
    }
    return next_in_subtree(node, root);
}

// Moves `node` (still in its own tree) under `parent` in another document, before `before`
// (or last when null), rebinding its namespaces in the new tree.
void adopt_node(xmlNode* node, xmlNode* parent, xmlNode* before = nullptr);

// What libxml2 passes to a structured error handler (const from 2.12 on).
#if LIBXML_VERSION >= 21200
using XmlErrorArg = const xmlError*;
#else
using XmlErrorArg = xmlError*;
#endif

// The whitespace-separated tokens of an attribute's value (a list of prefixes, say).
std::vector<std::string> split_tokens(const std::string& text);

// The message of libxml2's last error on this thread, in one line.
std::string describe_xml_error(const xmlError* error);

} // namespace quirebind
