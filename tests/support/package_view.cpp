/*
 * Opens a ZIP package held in memory, copies its entries out at construction, and answers
 * questions about its parts, content types and relationships, with XPath helpers for looking
 * inside the XML. Construction runs in a fixed order: entry bytes first, then the content type
 * tables, then the package relationships that name the main part, since the later steps read the
 * earlier ones' data. XML trees and relationship lists are built on first request and then kept in
 * the object. Unreadable archives, bad expressions and missing bytes throw, while a missing or
 * malformed XML part yields null or an empty list that a test can report.
 */
#include "package_view.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace quirebind::test {

namespace {

// Shared by the element checks and by the rel and ct prefixes of the XPath helpers, so both match
// the same namespaces.
const char* const package_rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
const char* const content_types_ns = "http://schemas.openxmlformats.org/package/2006/content-types";

const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* xchars(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be where char is signed.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Turns %XX into the byte it names, so "image%201.png" becomes "image 1.png". A percent sign
// without two hex digits after it is kept as it stands; that check also means std::stoi is never
// given text it would throw on.
std::string percent_decode(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Keeps the trailing slash, so a relative target can be appended directly: "word/document.xml"
// gives "word/", and a name without a slash gives an empty string.
std::string folder_of(const std::string& part)
{
    const auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A missing attribute and an empty one both come back as an empty string. libxml2 hands over an
// allocated copy, hence the free after the text is copied.
std::string attribute(xmlNode* element, const char* local)
{
    xmlChar* v = xmlGetNoNsProp(element, xchars(local));
    std::string out = v != nullptr ? chars(v) : "";
    xmlFree(v);
    return out;
}

// Compares the namespace URI and not the prefix, so a part may bind any prefix it likes. Elements
// in no namespace never match.
bool is_element(const xmlNode* node, const char* ns, const char* local)
{
    return node->type == XML_ELEMENT_NODE && node->ns != nullptr && node->ns->href != nullptr &&
           std::strcmp(chars(node->ns->href), ns) == 0 &&
           std::strcmp(chars(node->name), local) == 0;
}

// Returns null on malformed input, since recovery is not requested, and the caller owns the tree.
// Parser messages are silenced because the null is the report; network fetches are off, and the
// huge option lifts libxml2's built-in size limits for large parts.
xmlDoc* parse(const std::string& bytes, const std::string& name)
{
    return xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), name.c_str(), nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                             XML_PARSE_HUGE);
}

} // namespace

PackageView::PackageView(const std::string& zip_bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: the archive reads straight from the caller's
    // bytes, which works because it is discarded before the constructor returns.
    zip_source_t* source = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) {
        // The archive takes over the source only when opening succeeds, so on failure it must be
        // released here.
        zip_source_free(source);
        zip_error_fini(&error);
        throw std::runtime_error("test: not a ZIP archive");
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const std::string name = zip_get_name(archive, index, 0);
        // Names ending in a slash are folder entries, which hold no data and are not parts.
        if (!name.empty() && name.back() == '/') {
            continue;
        }
        zip_stat_t st;
        zip_stat_index(archive, index, 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        // An empty entry skips the read; otherwise one call must deliver the full uncompressed
        // size, and a short or failed read counts as unreadable.
        if (file == nullptr || (st.size > 0 && zip_fread(file, data.data(), st.size) !=
                                                   static_cast<zip_int64_t>(st.size))) {
            if (file != nullptr) {
                zip_fclose(file);
            }
            // The archive is a raw pointer, so it has to be released by hand before the throw.
            zip_discard(archive);
            throw std::runtime_error("test: cannot read entry " + name);
        }
        zip_fclose(file);
        // The list keeps the spelling found in the archive, while the data is stored under the
        // folded key. Two entries whose names differ just in case therefore give two names but one
        // set of bytes, the later one's.
        names_.push_back(name);
        data_[key(name)] = std::move(data);
    }
    zip_discard(archive);

    if (xmlDoc* types = xml("[Content_Types].xml")) {
        xmlNode* root = xmlDocGetRootElement(types);
        // With any other root element the loop below is skipped and both type tables stay empty.
        types_readable_ = is_element(root, content_types_ns, "Types");
        for (xmlNode* n = types_readable_ ? root->children : nullptr; n != nullptr; n = n->next) {
            if (is_element(n, content_types_ns, "Default")) {
                defaults_[lower(attribute(n, "Extension"))] = attribute(n, "ContentType");
            } else if (is_element(n, content_types_ns, "Override")) {
                std::string name = attribute(n, "PartName");
                // Part names here start with a slash and ZIP entry names do not; dropping it lets
                // "/word/document.xml" meet the entry "word/document.xml".
                if (!name.empty() && name[0] == '/') {
                    name.erase(0, 1);
                }
                overrides_[key(name)] = attribute(n, "ContentType");
            }
        }
    }
    // The empty source name stands for the package itself. The first internal match in file order
    // wins.
    for (const auto& rel : relationships("")) {
        if (rel.type == "officeDocument" && !rel.external) {
            main_ = rel.target;
            break;
        }
    }
}

// Lookups of bytes, trees and overrides go through this form, so "word/media/Image%201.PNG" and
// "word/media/image 1.png" are the same part. A new table keyed by part name needs it too.
std::string PackageView::key(const std::string& name) { return lower(percent_decode(name)); }

bool PackageView::has(const std::string& part) const { return data_.count(key(part)) != 0; }

const std::string& PackageView::bytes(const std::string& part) const
{
    const auto it = data_.find(key(part));
    if (it == data_.end()) {
        throw std::runtime_error("test: no part " + part);
    }
    return it->second;
}

// The tree stays owned by this object: callers must not free it, and it is gone when the view is.
// A part that failed to parse is remembered, so it is not parsed again on each call.
xmlDoc* PackageView::xml(const std::string& part)
{
    const std::string k = key(part);
    const auto cached = docs_.find(k);
    if (cached != docs_.end()) {
        return cached->second.get();
    }
    if (malformed_.count(k) != 0 || !has(part)) {
        return nullptr;
    }
    xmlDoc* doc = parse(bytes(part), part);
    if (doc == nullptr) {
        malformed_.insert(k);
        return nullptr;
    }
    docs_[k].reset(doc);
    return doc;
}

// Also false for a part that is not in the package.
bool PackageView::well_formed(const std::string& part) { return xml(part) != nullptr; }

// An override for the exact part beats the default for its extension. For "word/media/image1.PNG"
// without an override, the default for "png" is used; no extension or no entry gives an empty
// string.
std::string PackageView::content_type(const std::string& part) const
{
    const auto over = overrides_.find(key(part));
    if (over != overrides_.end()) {
        return over->second;
    }
    const std::string base = part.substr(part.rfind('/') + 1);
    const auto dot = base.rfind('.');
    if (dot == std::string::npos) {
        return "";
    }
    const auto def = defaults_.find(lower(base.substr(dot + 1)));
    return def != defaults_.end() ? def->second : "";
}

// For "word/document.xml" the result is "word/_rels/document.xml.rels". A name without a slash
// works as well, since npos + 1 is 0 and the whole name is taken.
std::string PackageView::rels_part_name(const std::string& part)
{
    if (part.empty()) {
        return "_rels/.rels";
    }
    return folder_of(part) + "_rels/" + part.substr(part.rfind('/') + 1) + ".rels";
}

// Gives a package-relative name without a leading slash. From "word/document.xml",
// "../customXml/item1.xml" is joined to "word/../customXml/item1.xml" and comes out as
// "customXml/item1.xml"; a target starting with a slash ignores the source's folder.
std::string PackageView::resolve(const std::string& source_part, const std::string& target)
{
    const std::string path = target.substr(0, target.find('#'));
    const std::string joined =
        !path.empty() && path[0] == '/' ? path.substr(1) : folder_of(source_part) + path;
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The missing last slash is read as the end of the string, so the final segment is handled
    // like the others and start then passes the size, which ends the loop.
    while (start <= joined.size()) {
        const auto slash = std::min(joined.find('/', start), joined.size());
        const std::string segment = joined.substr(start, slash - start);
        if (segment == "..") {
            // A ".." above the package root is dropped.
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& s : segments) {
        out += (out.empty() ? "" : "/") + s;
    }
    // Decoding comes after the split, so an encoded slash or dot cannot act as a path separator or
    // step while the segments are worked out.
    return percent_decode(out);
}

const std::vector<PackageRelationship>& PackageView::relationships(const std::string& part)
{
    const auto cached = rels_.find(part);
    if (cached != rels_.end()) {
        return cached->second;
    }
    // The entry is created before the part is read, so a source with no .rels, or a malformed one,
    // is cached as an empty list.
    std::vector<PackageRelationship>& list = rels_[part];
    xmlDoc* doc = xml(rels_part_name(part));
    xmlNode* root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    for (xmlNode* n = root != nullptr ? root->children : nullptr; n != nullptr; n = n->next) {
        if (!is_element(n, package_rels_ns, "Relationship")) {
            continue;
        }
        PackageRelationship rel;
        rel.id = attribute(n, "Id");
        const std::string type = attribute(n, "Type");
        // Keeps just the last path segment, such as "officeDocument" or "image", so the
        // transitional and strict URIs of a type compare equal.
        rel.type = type.substr(type.rfind('/') + 1);
        rel.external = attribute(n, "TargetMode") == "External";
        const std::string target = attribute(n, "Target");
        rel.target = rel.external ? target : resolve(part, target);
        if (!rel.external && target.find('#') != std::string::npos) {
            rel.fragment = target.substr(target.find('#') + 1);
            // Resolving "#name" from "word/document.xml" would leave the folder, "word", so the
            // target is set to the source part.
            if (target[0] == '#') {
                rel.target = part; // a place in the part itself
            }
        }
        list.push_back(std::move(rel));
    }
    return list;
}

// Ids are compared exactly, and the first wins when one is repeated. The pointer leads into the
// cached list, so it must not outlive the view.
const PackageRelationship* PackageView::relationship(const std::string& part, const std::string& id)
{
    for (const auto& rel : relationships(part)) {
        if (rel.id == id) {
            return &rel;
        }
    }
    return nullptr;
}

// Lists targets in .rels order, each once even when several relationships lead to it, and leaves
// out those that are not in the package.
std::vector<std::string> PackageView::related(const std::string& part, const std::string& type)
{
    std::vector<std::string> out;
    for (const auto& rel : relationships(part)) {
        if (rel.type == type && !rel.external && has(rel.target) &&
            std::find(out.begin(), out.end(), rel.target) == out.end()) {
            out.push_back(rel.target);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

std::vector<std::string> xpath(const std::string& xml, const std::string& expression)
{
    XmlDocHandle doc(parse(xml, "xpath input"));
    if (!doc) {
        throw std::runtime_error("test: not well-formed XML: " + xml.substr(0, 200));
    }
    return xpath(doc.get(), expression);
}

namespace {

using XPathObject = std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)>;

// Prefixes in an expression are looked up in this table, not in the document, so tests can write
// w:p whatever prefix the part uses. A prefix absent from the table makes evaluation fail and
// throws.
XPathObject evaluate(xmlDoc* doc, const std::string& expression, xmlNode* context_node)
{
    static const char* const prefixes[][2] = {
        {"w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
        {"r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
        {"wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
        {"a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
        {"pic", "http://schemas.openxmlformats.org/drawingml/2006/picture"},
        {"mc", "http://schemas.openxmlformats.org/markup-compatibility/2006"},
        {"w14", "http://schemas.microsoft.com/office/word/2010/wordml"},
        {"w15", "http://schemas.microsoft.com/office/word/2012/wordml"},
        {"w16cid", "http://schemas.microsoft.com/office/word/2016/wordml/cid"},
        {"w16cex", "http://schemas.microsoft.com/office/word/2018/wordml/cex"},
        {"o", "urn:schemas-microsoft-com:office:office"},
        {"v", "urn:schemas-microsoft-com:vml"},
        {"c", "http://schemas.openxmlformats.org/drawingml/2006/chart"},
        {"dgm", "http://schemas.openxmlformats.org/drawingml/2006/diagram"},
        {"rel", package_rels_ns},
        {"ct", content_types_ns},
    };
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(
        xmlXPathNewContext(doc), xmlXPathFreeContext);
    for (const auto& [prefix, uri] : prefixes) {
        xmlXPathRegisterNs(context.get(), xchars(prefix), xchars(uri));
    }
    // Without a context node, relative paths start at the root element, so "w:body" finds the body
    // of a main part. Paths starting with "//" search the whole document even when a context is
    // given; ".//" stays below it.
    context->node = context_node != nullptr ? context_node : xmlDocGetRootElement(doc);
    XPathObject result(xmlXPathEvalExpression(xchars(expression.c_str()), context.get()),
                       xmlXPathFreeObject);
    if (!result) {
        throw std::runtime_error("test: bad XPath expression " + expression);
    }
    return result;
}

} // namespace

std::string xpath_first(xmlDoc* doc, const std::string& expression, xmlNode* context)
{
    const std::vector<std::string> values = xpath(doc, expression, context);
    return values.empty() ? std::string() : values.front();
}

// Results are text in every case: an element becomes its serialised markup, an attribute or text
// node its content, a namespace node its URI. An expression that yields a number, string or
// boolean gives exactly one entry, so count(//w:p) over three paragraphs returns "3".
std::vector<std::string> xpath(xmlDoc* doc, const std::string& expression, xmlNode* context)
{
    const XPathObject result = evaluate(doc, expression, context);
    std::vector<std::string> out;
    if (result->type != XPATH_NODESET) {
        xmlChar* s = xmlXPathCastToString(result.get());
        out.emplace_back(chars(s));
        xmlFree(s);
        return out;
    }
    const xmlNodeSet* nodes = result->nodesetval;
    for (int i = 0; nodes != nullptr && i < nodes->nodeNr; ++i) {
        xmlNode* node = nodes->nodeTab[i];
        if (node->type == XML_ELEMENT_NODE) {
            std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(),
                                                                        xmlBufferFree);
            // The markup carries just the namespace declarations made on the element or inside it,
            // not those inherited from its ancestors.
            xmlNodeDump(buffer.get(), doc, node, 0, 0);
            out.emplace_back(chars(xmlBufferContent(buffer.get())));
        } else if (node->type == XML_NAMESPACE_DECL) {
            // libxml2 puts namespace nodes in the set as xmlNs structures behind node pointers, so
            // the type must be checked before other fields are read.
            const auto* ns = reinterpret_cast<const xmlNs*>(node);
            out.emplace_back(ns->href != nullptr ? chars(ns->href) : "");
        } else {
            xmlChar* s = xmlNodeGetContent(node);
            out.emplace_back(s != nullptr ? chars(s) : "");
            xmlFree(s);
        }
    }
    return out;
}

// The pointers lead into the document's own tree and last as long as it does. Select elements,
// attributes or text here: namespace nodes belong to the result object, which is freed on return.
// An expression that yields no node set gives an empty list.
std::vector<xmlNode*> xpath_nodes(xmlDoc* doc, const std::string& expression, xmlNode* context)
{
    const XPathObject result = evaluate(doc, expression, context);
    std::vector<xmlNode*> out;
    if (result->type == XPATH_NODESET && result->nodesetval != nullptr) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            out.push_back(result->nodesetval->nodeTab[i]);
        }
    }
    return out;
}

} // namespace quirebind::test
