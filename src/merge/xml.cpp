/*
 * Wraps libxml2 for whole documents held in memory: parsing, writing, looking up elements and
 * attributes, and moving nodes between trees. parse_xml calls init_xml, lets PrologGuard judge the
 * bytes and only then builds a tree. The lookup helpers return pointers into that tree, which stay
 * valid only as long as the nodes do, while attribute_text returns a copy.
 */
#include "merge/xml.h"

#include "error.h"
#include "merge/prolog_guard.h"

#include <libxml/xmlsave.h>

#include <cstring>
#include <mutex>

#ifdef QUIREBIND_HAVE_MIMALLOC
#include <mimalloc.h>
#endif

namespace quirebind {

namespace {

void ignore_generic(void*, const char*, ...) {}
void ignore_structured(void*, XmlErrorArg) {}

xmlParserInputPtr refuse_external_entity(const char*, const char*, xmlParserCtxtPtr)
{
    // Null makes the load fail, so no external entity is fetched from disk or network.
    return nullptr;
}

} // namespace

void init_xml()
{
    // The allocator and entity loader are set once for the process, while the error handlers below
    // are set on each call, for the calling thread. The allocator must come before xmlInitParser,
    // or memory taken from one allocator could be freed by another.
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef QUIREBIND_HAVE_MIMALLOC
        // Parsing builds and frees a tree node by node: mimalloc does that about twice as fast
        // as the system allocator. Only libxml2's own memory goes there.
        xmlMemSetup(mi_free, mi_malloc, mi_realloc, mi_strdup);
#endif
        xmlInitParser();
        xmlSetExternalEntityLoader(refuse_external_entity);
    });
    // libxml2 keeps these per thread.
    xmlSetGenericErrorFunc(nullptr, ignore_generic);
    xmlSetStructuredErrorFunc(nullptr, ignore_structured);
}

int safe_parse_options()
{
    // CDATA sections become plain text nodes, so code that reads the tree need not handle them.
    // XML_PARSE_HUGE is not set, so libxml2's built-in size limits stay in force.
    return XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_COMPACT | XML_PARSE_NOERROR |
           XML_PARSE_NOWARNING;
}

std::string describe_xml_error(const xmlError* error)
{
    if (error == nullptr || error->message == nullptr) {
        return "unknown XML error";
    }
    std::string message = error->message;
    // libxml2 ends its messages with a line break, which would split the sentence they are put
    // into.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    if (error->line > 0) {
        return "line " + std::to_string(error->line) + ": " + message;
    }
    return message;
}

XmlDocPtr parse_xml(std::string_view bytes, const std::string& what)
{
    init_xml();
    PrologGuard guard;
    switch (guard.feed(bytes.data(), bytes.size())) {
    case PrologGuard::Verdict::doctype:
        throw Error(what + " carries a document type declaration, which packages may not have");
    case PrologGuard::Verdict::bad_encoding:
        throw Error(what + " is not encoded in UTF-8 or UTF-16");
    // An undecided verdict also goes on: the parser then judges the input.
    default:
        break;
    }
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(),
                                                                      xmlFreeParserCtxt);
    if (!ctxt) {
        throw Error("out of memory while reading " + what);
    }
    // xmlCtxtReadMemory takes its size as an int, so the cast below must not overflow.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw Error(what + " is too large to read");
    }
    XmlDocPtr doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()),
                                    nullptr, nullptr, safe_parse_options()));
    if (!doc || !ctxt->wellFormed) {
        throw Error(what + " is not well-formed XML (" +
                    describe_xml_error(xmlCtxtGetLastError(ctxt.get())) + ")");
    }
    // A second check for a document type declaration, on the finished tree, beside the guard's
    // check of the bytes.
    if (doc->intSubset != nullptr || xmlDocGetRootElement(doc.get()) == nullptr) {
        throw Error(what + " is not a usable XML part");
    }
    return doc;
}

std::string serialize_xml(xmlDoc* doc)
{
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &text, &size, "UTF-8");
    // Frees libxml2's buffer on every way out; the caller gets a copy.
    XmlCharPtr owner(text);
    if (text == nullptr) {
        throw Error("out of memory while writing an XML part");
    }
    return std::string(chars(text), static_cast<std::size_t>(size));
}

const char* namespace_of(const xmlNode* node)
{
    // Never null, so callers can compare it directly; an element without a namespace matches "".
    return node->ns != nullptr && node->ns->href != nullptr ? chars(node->ns->href) : "";
}

bool is_element(const xmlNode* node, const char* ns_uri, const char* local)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           std::strcmp(chars(node->name), local) == 0 &&
           std::strcmp(namespace_of(node), ns_uri) == 0;
}

const xmlChar* attribute(const xmlNode* element, const char* ns_uri, const char* local)
{
    // A null `ns_uri` asks for an attribute without a namespace, whereas is_element expects "" for
    // that. The result is null when the attribute is absent and "" when it is present but empty.
    for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
        if (std::strcmp(chars(a->name), local) != 0) {
            continue;
        }
        const bool no_ns = a->ns == nullptr;
        if ((ns_uri == nullptr && no_ns) ||
            (ns_uri != nullptr && !no_ns && std::strcmp(chars(a->ns->href), ns_uri) == 0)) {
            const xmlNode* text = a->children;
            if (text == nullptr) {
                return xchars("");
            }
            if (text->next == nullptr && text->type == XML_TEXT_NODE) {
                return text->content != nullptr ? text->content : xchars("");
            }
            return nullptr; // entity references in attributes do not occur without a DTD
        }
    }
    return nullptr;
}

std::string attribute_text(const xmlNode* element, const char* ns_uri, const char* local)
{
    const xmlChar* value = attribute(element, ns_uri, local);
    // Absent and empty both give an empty string here; use attribute() to tell them apart.
    return value != nullptr ? std::string(chars(value)) : std::string();
}

xmlNode* first_element(xmlNode* parent)
{
    // A null parent counts as having no children, so lookups can be chained without a check.
    for (xmlNode* n = parent != nullptr ? parent->children : nullptr; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            return n;
        }
    }
    return nullptr;
}

xmlNode* next_element(xmlNode* node)
{
    for (xmlNode* n = node->next; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            return n;
        }
    }
    return nullptr;
}

xmlNode* first_child_element(xmlNode* parent, const char* ns_uri, const char* local)
{
    for (xmlNode* n = first_element(parent); n != nullptr; n = next_element(n)) {
        if (is_element(n, ns_uri, local)) {
            return n;
        }
    }
    return nullptr;
}

void adopt_node(xmlNode* node, xmlNode* parent, xmlNode* before)
{
    XmlDomWrapCtxtPtr wrap(xmlDOMWrapNewCtxt());
    // Adoption also resolves the node's namespaces in the new tree, so that it does not point at
    // declarations in the old document.
    if (!wrap || xmlDOMWrapAdoptNode(wrap.get(), node->doc, node, parent->doc, parent, 0) != 0) {
        throw Error("out of memory while moving XML content");
    }
    // Adoption unlinked the node from its old tree; now link it into the new one.
    if (before != nullptr) {
        xmlAddPrevSibling(before, node);
    } else {
        // libxml2 may merge an added text node into a neighbouring one and free it, so `node` must
        // not be used afterwards if it is text.
        xmlAddChild(parent, node);
    }
}

} // namespace quirebind
