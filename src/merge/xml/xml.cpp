/*
 * Reads XML parts into libxml2 trees under limits on element count and nesting, and provides the
 * lookups, moves and output used on those trees. parse_xml presents a byte buffer as a reader to
 * parse_xml_stream, which pushes the input into the parser chunk by chunk. The SAX callbacks
 * record what they refuse in an ElementCount, reached through the context's _private, and stop the
 * parser; after each chunk the feeding code turns that record into an exception. The callbacks
 * throw no Error themselves, since it would have to unwind through libxml2's C frames.
 */
#include "merge/xml/xml.h"

#include "quoted.h"
#include "merge/xml/prolog_guard.h"

#include <libxml/SAX2.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace quirebind {

namespace {

// Without handlers libxml2 prints its messages to stderr; these two swallow them, and the parsing
// code picks up errors from the context instead.
void ignore_generic(void*, const char*, ...) {}
void ignore_structured(void*, XmlErrorArg) {}

// A null input makes the load fail, so no external entity can pull in a file or a network
// resource.
xmlParserInputPtr refuse_external_entity(const char*, const char*, xmlParserCtxtPtr)
{
    return nullptr;
}

} // namespace

// The entity loader is global to the process, so setting it once is enough. The error handlers are
// set on every call, because a thread that has not been here yet still has the defaults.
void init_xml()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuse_external_entity);
    });
    // libxml2 keeps these per thread.
    xmlSetGenericErrorFunc(nullptr, ignore_generic);
    xmlSetStructuredErrorFunc(nullptr, ignore_structured);
}

// XML_PARSE_NOCDATA turns CDATA sections into plain text nodes, so code that looks for
// XML_TEXT_NODE finds their content too.
int safe_parse_options()
{
    // XML_PARSE_HUGE: without it libxml2 stops at a text node or attribute of 10 MB, which a
    // real document may hold. The package's own limits (part and total sizes, element counts)
    // bound what a part may cost; nesting is bounded by too_deep.
    return XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_COMPACT | XML_PARSE_NOERROR |
           XML_PARSE_NOWARNING | XML_PARSE_HUGE;
}

// In a start-element callback nameNr counts the elements already open around the new one, not the
// new one itself. With a limit of 3, a fourth level finds nameNr at 3 and is the first refused.
int too_deep(xmlParserCtxtPtr ctxt) noexcept
{
    // XML_PARSE_HUGE lifts libxml2's own depth limit; the code that walks a tree recurses.
    if (ctxt->nameNr < max_xml_depth) {
        return 0;
    }
    // The result doubles as a flag, 0 meaning the depth is fine, so an unknown line is given as 1.
    return ctxt->input != nullptr && ctxt->input->line > 0 ? ctxt->input->line : 1;
}

std::string too_deep_message(int line)
{
    return "line " + std::to_string(line) + ": elements are nested more than " +
           std::to_string(max_xml_depth) + " deep";
}

// The order matters: a memory error is looked for first, so that a failed allocation is not blamed
// on the document. `last` tells whether the final chunk has been pushed, after which the parser's
// end state is normal; before that, it means the parser gave up early.
ParseStop parse_stop(xmlParserCtxtPtr ctxt, bool last)
{
    if (ctxt->errNo == XML_ERR_NO_MEMORY) {
        // libxml2 reports its own size limits ("huge text node") as failed allocations.
        const xmlError* error = xmlCtxtGetLastError(ctxt);
        const bool limit = error != nullptr && error->message != nullptr &&
                           std::strstr(error->message, "huge") != nullptr;
        return limit ? ParseStop::stopped : ParseStop::out_of_memory;
    }
    if (!ctxt->wellFormed || !ctxt->nsWellFormed) {
        return ParseStop::not_well_formed;
    }
    // A fatal error, a limit or a failed allocation stops the parser without always clearing
    // wellFormed: whatever stops it before the end is a failure. (errNo is no guide: namespace
    // warnings set it too.)
    if (ctxt->disableSAX != 0 || (!last && ctxt->instate == XML_PARSER_EOF)) {
        return ParseStop::stopped;
    }
    return ParseStop::none;
}

std::string describe_xml_error(const xmlError* error)
{
    if (error == nullptr || error->message == nullptr) {
        return "unknown XML error";
    }
    std::string message = error->message;
    // libxml2's words are for programmers where a user meets them most.
    if (message.find("not proper UTF-8") != std::string::npos) {
        message = "the text is not valid UTF-8";
    } else if (message.find("labelled UTF-16 but has UTF-8 content") != std::string::npos) {
        message = "it says it is UTF-16 but is written in UTF-8";
    } else if (error->code == XML_ERR_INVALID_CHAR) {
        message = "the text holds a character XML does not allow";
    } else if (message.rfind("Excessive depth in document", 0) == 0) {
        message = "elements are nested more than " + std::to_string(max_xml_depth) + " deep";
    } else if (message.find("Huge input lookup") != std::string::npos ||
               message.find("huge text node") != std::string::npos ||
               message.find("too long") != std::string::npos ||
               message.find("too big") != std::string::npos) {
        message = "a text, attribute value or name in it is larger than the XML reader accepts (" +
                  message + ")";
    }
    // libxml2 ends its messages with a line break, which becomes a space here and is trimmed by
    // the next loop.
    for (char& c : message) {
        if (c == '\n') {
            c = ' ';
        }
    }
    while (!message.empty() && message.back() == ' ') {
        message.pop_back();
    }
    if (error->line > 0) {
        return "line " + std::to_string(error->line) + ": " + message;
    }
    return message;
}

namespace {

// The state of one parse, written by the callbacks and read by the feeding code after each chunk.
// The parser context only borrows it.
struct ElementCount
{
    std::uint64_t count = 0;
    std::uint64_t limit = 0;
    bool exceeded = false;
    bool doctype = false;
    // 0 while the nesting is within the limit, otherwise the line of the element that went past
    // it.
    int too_deep_line = 0;
    std::string first_error;
};

// Stands in for libxml2's own start-element handler and must forward to it, or no node would be
// built. A refused element is not forwarded, so the tree stops growing at once.
void counting_start(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int nb_namespaces, const xmlChar** namespaces, int nb_attributes,
                    int nb_defaulted, const xmlChar** attributes)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto* count = static_cast<ElementCount*>(ctxt->_private);
    // Counts before comparing: with a limit of 3, the third element passes and the fourth sets
    // `exceeded`.
    if (++count->count > count->limit) {
        count->exceeded = true;
        xmlStopParser(ctxt);
        return;
    }
    if ((count->too_deep_line = too_deep(ctxt)) != 0) {
        xmlStopParser(ctxt);
        return;
    }
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
                          nb_defaulted, attributes);
}

} // namespace

std::string too_many_elements(std::uint64_t limit)
{
    return "holds more than " + std::to_string(limit) +
           " elements, more than any real document holds";
}

namespace {

// Warnings are below XML_ERR_ERROR and are skipped. The first error is kept because later ones are
// often just its consequences.
void keep_first_error(void* ctx, XmlErrorArg error)
{
    auto* state = static_cast<ElementCount*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    if (state->first_error.empty() && error != nullptr && error->level >= XML_ERR_ERROR) {
        state->first_error = describe_xml_error(error);
    }
}

// Called when the parser itself meets a document type declaration, whatever PrologGuard made of
// the raw bytes; both routes end in the same message.
void refuse_internal_subset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<ElementCount*>(ctxt->_private)->doctype = true;
    xmlStopParser(ctxt);
}

} // namespace

// `read` fills the buffer with up to the given number of bytes and returns how many; a short count
// is fine, and 0 means the end. `what` opens the messages of the errors thrown here. A failed
// allocation is thrown as std::bad_alloc, not as Error.
XmlDocPtr parse_xml_stream(const std::function<std::size_t(char*, std::size_t)>& read,
                           const std::string& what, std::uint64_t max_elements)
{
    init_xml();
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    // This fills in the default tree-building handlers, so it must come before the three
    // replacements, which it would otherwise overwrite.
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = counting_start;
    sax.internalSubset = refuse_internal_subset;
    sax.serror = keep_first_error;

    PrologGuard guard;
    std::string chunk(std::size_t{64} * 1024, '\0');
    // Each chunk passes the guard before the parser sees it, until the guard has reached a
    // verdict.
    auto next = [&]() -> std::size_t {
        const std::size_t n = read(chunk.data(), chunk.size());
        if (guard.verdict() == PrologGuard::Verdict::undecided && n > 0) {
            switch (guard.feed(chunk.data(), n)) {
            case PrologGuard::Verdict::doctype:
                throw Error(what + " carries a document type declaration, which packages may not have");
            case PrologGuard::Verdict::bad_encoding:
                throw Error(what + " is not encoded in UTF-8 or UTF-16");
            default:
                break;
            }
        }
        return n;
    };
    std::size_t n = next();
    const std::size_t head = std::min<std::size_t>(n, 4); // enough to tell the encoding
    // With null user data libxml2 hands the callbacks the parser context itself, which is what
    // their casts of `ctx` rely on.
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(
        xmlCreatePushParserCtxt(&sax, nullptr, chunk.data(), static_cast<int>(head), nullptr),
        [](xmlParserCtxtPtr c) {
            // xmlFreeParserCtxt does not free the document, so a tree left half built by an
            // exception is freed here.
            if (c->myDoc != nullptr) {
                xmlFreeDoc(c->myDoc);
            }
            xmlFreeParserCtxt(c);
        });
    if (!ctxt) {
        throw std::bad_alloc();
    }
    ElementCount count;
    count.limit = max_elements;
    // Must be set before the first xmlParseChunk, because the callbacks use it without a null
    // check.
    ctxt->_private = &count;
    xmlCtxtUseOptions(ctxt.get(), safe_parse_options());
    auto feed = [&](const char* data, std::size_t size, bool last) {
        (void)xmlParseChunk(ctxt.get(), data, static_cast<int>(size), last ? 1 : 0);
        // The callbacks' own findings are tested before parse_stop: xmlStopParser also leaves the
        // parser in a stopped state, which would give a vaguer message.
        if (count.doctype) {
            throw Error(what + " carries a document type declaration, which packages may not have");
        }
        if (count.exceeded) {
            throw Error(what + " " + too_many_elements(max_elements));
        }
        if (count.too_deep_line != 0) {
            throw Error(what + " is not well-formed XML (" + too_deep_message(count.too_deep_line) +
                        ")");
        }
        const ParseStop stop = parse_stop(ctxt.get(), last);
        if (stop == ParseStop::out_of_memory) {
            throw std::bad_alloc();
        }
        // Open elements are normal between chunks and count as a cut only once the input has
        // ended.
        if (last && stop != ParseStop::none && ctxt->nameNr > 0 && ctxt->name != nullptr) {
            // What libxml2 says of a part cut short in push mode ("extra content") misleads.
            throw Error(what + " is not well-formed XML (it ends inside the element " +
                        chars(ctxt->name) + ": the part is cut short)");
        }
        const std::string error = count.first_error.empty()
                                      ? describe_xml_error(xmlCtxtGetLastError(ctxt.get()))
                                      : count.first_error;
        if (stop == ParseStop::not_well_formed) {
            throw Error(what + " is not well-formed XML (" + error + ")");
        }
        if (stop == ParseStop::stopped) {
            throw Error(what + " could not be read to its end (" + error + ")");
        }
    };
    if (n > head) {
        feed(chunk.data() + head, n - head, false);
    }
    // The empty read is pushed too, as the closing chunk. With full reads, 100000 bytes go in as
    // 4, 65532 and 34464, then 0 with `last` set. When the very first read is empty the loop never
    // runs, and the missing document is reported below.
    while (n > 0) {
        n = next();
        feed(chunk.data(), n, n == 0);
    }
    XmlDocPtr doc(ctxt->myDoc);
    // `doc` owns the tree now; without this the context's deleter would free it a second time.
    ctxt->myDoc = nullptr;
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
        throw Error(what + " is not a usable XML part");
    }
    return doc;
}

XmlDocPtr parse_xml(std::string_view bytes, const std::string& what, std::uint64_t max_elements)
{
    std::size_t offset = 0;
    return parse_xml_stream(
        [&](char* buffer, std::size_t size) {
            // Once the buffer is used up this gives 0, which parse_xml_stream takes as the end.
            const std::size_t n = std::min(size, bytes.size() - offset);
            std::memcpy(buffer, bytes.data() + offset, n);
            offset += n;
            return n;
        },
        what, max_elements);
}

std::string serialize_xml(xmlDoc* doc)
{
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &text, &size, "UTF-8");
    // Takes the buffer over at once, so it is released even if building the string throws.
    XmlCharPtr owner(text);
    if (text == nullptr) {
        throw std::bad_alloc();
    }
    return std::string(chars(text), static_cast<std::size_t>(size));
}

// Gives "" rather than null for a node without a namespace, so the result can go straight to
// strcmp.
const char* namespace_of(const xmlNode* node)
{
    return node->ns != nullptr && node->ns->href != nullptr ? chars(node->ns->href) : "";
}

bool is_element(const xmlNode* node, const char* ns_uri, const char* local)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           std::strcmp(chars(node->name), local) == 0 &&
           std::strcmp(namespace_of(node), ns_uri) == 0;
}

// A null `ns_uri` asks for an attribute without a namespace, so looking for w:val does not find a
// plain val. Null is returned when the attribute is absent, "" when it is present but empty. The
// text belongs to the tree and must be copied to outlive a change there.
const xmlChar* attribute(const xmlNode* element, const char* ns_uri, const char* local)
{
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

// Merges the absent and the empty case into ""; use attribute() where the difference matters.
std::string attribute_text(const xmlNode* element, const char* ns_uri, const char* local)
{
    const xmlChar* value = attribute(element, ns_uri, local);
    return value != nullptr ? std::string(chars(value)) : std::string();
}

xmlNode* first_element(xmlNode* parent)
{
    for (xmlNode* n = parent != nullptr ? parent->children : nullptr; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            return n;
        }
    }
    return nullptr;
}

// Unlike first_element, this needs a node that is not null.
xmlNode* next_element(xmlNode* node)
{
    for (xmlNode* n = node->next; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            return n;
        }
    }
    return nullptr;
}

// Looks at direct children only, not deeper; a null parent gives null.
xmlNode* first_child_element(xmlNode* parent, const char* ns_uri, const char* local)
{
    for (xmlNode* n = first_element(parent); n != nullptr; n = next_element(n)) {
        if (is_element(n, ns_uri, local)) {
            return n;
        }
    }
    return nullptr;
}

// Moves `node` with its subtree, so the source tree loses it. `before` must be a child of
// `parent`, or null to append.
void adopt_node(xmlNode* node, xmlNode* parent, xmlNode* before)
{
    XmlDomWrapCtxtPtr wrap(xmlDOMWrapNewCtxt());
    // Adoption comes before linking: it moves the subtree to the other document and matches its
    // namespaces to declarations in force at `parent`. Whatever the reason, a failure is thrown as
    // std::bad_alloc.
    if (!wrap || xmlDOMWrapAdoptNode(wrap.get(), node->doc, node, parent->doc, parent, 0) != 0) {
        throw std::bad_alloc();
    }
    // Adoption unlinked the node from its old tree; now link it into the new one.
    if (before != nullptr) {
        xmlAddPrevSibling(before, node);
    } else {
        xmlAddChild(parent, node);
    }
}

std::vector<std::string> split_tokens(const std::string& text)
{
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        // The cast is needed because std::isspace is undefined for negative values, which bytes
        // above 127 can be where char is signed.
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        // Trailing white space leaves `start` at the end with nothing after it, so " a  b " gives
        // "a" and "b" and no empty token.
        if (i > start) {
            tokens.push_back(text.substr(start, i - start));
        }
    }
    return tokens;
}

} // namespace quirebind
