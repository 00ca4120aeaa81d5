/*
 * Merges two in-memory .docx files and throws std::logic_error when the result breaks a rule that
 * must hold for any input. The entry points at the end cut the fuzzer's bytes into documents and
 * pass them to merge_pair_of, which merges each pair twice, once copying body blocks through and
 * once on trees, and compares the two main parts in canonical form. check_nothing_lost then looks
 * for the inputs' text in the output, reading the packages with libzip and libxml2 alone. A merge
 * that refuses its input with an Error is a normal outcome, as long as both ways refuse. The first
 * half builds the small valid document that a single fuzzed input is paired with.
 */
#include "merge_driver.h"

#include "quoted.h"
#include "merge/merge.h"
#include "merge/package/package.h"
#include "merge/package/zip_handle.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace quirebind::fuzz {

namespace {

const char* const declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// Starts with a space, so that it can be appended straight to an element name such as
// "<w:document".
const char* const w_namespaces =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
const char* const rel_base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// A prefix that ends in a dot: "styles+xml" or "document.main+xml" is appended to make the whole
// content type.
const char* const ct_base = "application/vnd.openxmlformats-officedocument.wordprocessingml.";

// A 1x1 PNG.
const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                             0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                             0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
                             0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                             0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                             0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The text goes in unescaped, so callers must pass it free of '<' and '&'.
std::string paragraph(const std::string& text)
{
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// `type` is only the last word of the relationship type, as in "styles"; rel_base supplies the
// rest. An external target is marked with TargetMode, which related() looks at to pass over it.
std::string relationship(const std::string& id, const std::string& type, const std::string& target,
                         bool external = false)
{
    return "<Relationship Id=\"" + id + "\" Type=\"" + rel_base + type + "\" Target=\"" + target +
           "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

// `part` is the zip entry name without a leading slash; the slash that a PartName must begin with
// is added here.
std::string override_of(const std::string& part, const std::string& type)
{
    return "<Override PartName=\"/" + part + "\" ContentType=\"" + ct_base + type + "\"/>";
}

// Holds one of each construct that points elsewhere: a style, a list, a footnote, a comment,
// links, a picture, a table and a header. The ids it uses (Heading1, numId 1, footnote 1, comment
// 0, rId5 to rId7) must be defined in fixed_parts; change them in both places or the document
// stops being a valid one.
std::string document_xml()
{
    // r:embed names rId6, which the main part's relationships map to media/image1.png.
    const std::string picture =
        "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"9525\" cy=\"9525\"/>"
        "<wp:docPr id=\"1\" name=\"Picture 1\"/><a:graphic><a:graphicData "
        "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr>"
        "<pic:cNvPr id=\"1\" name=\"p.png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>"
        "<a:blip r:embed=\"rId6\"/></pic:blipFill><pic:spPr/></pic:pic></a:graphicData>"
        "</a:graphic></wp:inline></w:drawing></w:r></w:p>";
    return std::string(declaration) + "<w:document" + w_namespaces +
           " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
           " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
           " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>"
           "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:bookmarkStart w:id=\"0\" "
           "w:name=\"start\"/><w:r><w:t>Fixed</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>"
           "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
           "<w:r><w:t>item</w:t></w:r></w:p>"
           "<w:p><w:r><w:t>note</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>"
           "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>commented</w:t></w:r>"
           "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>"
           "<w:p><w:hyperlink r:id=\"rId5\"><w:r><w:t>link</w:t></w:r></w:hyperlink>"
           "<w:hyperlink w:anchor=\"start\"><w:r><w:t>back</w:t></w:r></w:hyperlink></w:p>" +
           picture +
           "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid>"
           "<w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:tc>" +
           paragraph("cell") +
           "</w:tc></w:tr></w:tbl>"
           "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId7\"/>"
           "<w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr></w:pPr></w:p>" +
           paragraph("after the break") +
           "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr></w:body></w:document>";
}

// Zip entry names with their bytes, in the order zip_of adds them. The parts lean on each other:
// each override in the content types needs its part, and each relationship id used in document_xml
// needs its line in word/_rels/document.xml.rels.
std::vector<std::pair<std::string, std::string>> fixed_parts()
{
    // Opens both relationship parts; each of them closes the element itself.
    const std::string rels_open =
        std::string(declaration) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    return {
        {"[Content_Types].xml",
         std::string(declaration) +
             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" "
             "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Default Extension=\"png\" ContentType=\"image/png\"/>" +
             override_of("word/document.xml", "document.main+xml") +
             override_of("word/styles.xml", "styles+xml") +
             override_of("word/numbering.xml", "numbering+xml") +
             override_of("word/footnotes.xml", "footnotes+xml") +
             override_of("word/comments.xml", "comments+xml") +
             override_of("word/header1.xml", "header+xml") + "</Types>"},
        {"_rels/.rels", rels_open + relationship("rId1", "officeDocument", "word/document.xml") +
                            "</Relationships>"},
        {"word/_rels/document.xml.rels",
         rels_open + relationship("rId1", "styles", "styles.xml") +
             relationship("rId2", "numbering", "numbering.xml") +
             relationship("rId3", "footnotes", "footnotes.xml") +
             relationship("rId4", "comments", "comments.xml") +
             relationship("rId5", "hyperlink", "http://example.com/", true) +
             relationship("rId6", "image", "media/image1.png") +
             relationship("rId7", "header", "header1.xml") + "</Relationships>"},
        {"word/document.xml", document_xml()},
        {"word/styles.xml",
         std::string(declaration) + "<w:styles" + w_namespaces +
             "><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault>"
             "</w:docDefaults><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
             "<w:name w:val=\"Normal\"/></w:style><w:style w:type=\"paragraph\" "
             "w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:basedOn w:val=\"Normal\"/>"
             "<w:next w:val=\"Normal\"/><w:rPr><w:b/></w:rPr></w:style></w:styles>"},
        {"word/numbering.xml",
         std::string(declaration) + "<w:numbering" + w_namespaces +
             "><w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"hybridMultilevel\"/>"
             "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
             "<w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum>"
             "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>"},
        {"word/footnotes.xml",
         std::string(declaration) + "<w:footnotes" + w_namespaces +
             "><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p>"
             "</w:footnote><w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r>"
             "<w:continuationSeparator/></w:r></w:p></w:footnote><w:footnote w:id=\"1\">" +
             paragraph("the note") + "</w:footnote></w:footnotes>"},
        {"word/comments.xml", std::string(declaration) + "<w:comments" + w_namespaces +
                                  "><w:comment w:id=\"0\" w:author=\"A\" w:initials=\"A\">" +
                                  paragraph("a comment") + "</w:comment></w:comments>"},
        {"word/header1.xml", std::string(declaration) + "<w:hdr" + w_namespaces + ">" +
                                 paragraph("the header") + "</w:hdr>"},
        {"word/media/image1.png", std::string(reinterpret_cast<const char*>(png), sizeof png)},
    };
}

// Writes the archive into a growing memory source and reads that source back as a string. It
// throws std::runtime_error on a failure, so that a failure to build the fixed document is not
// taken for a refused merge.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& parts)
{
    zip_error_t error;
    zip_error_init(&error);
    ZipSourcePtr target(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!target) {
        throw std::runtime_error("zip_source_buffer_create failed");
    }
    // ZIP_TRUNCATE starts from an empty archive whatever the source holds, which is nothing yet.
    zip_t* archive = zip_open_from_source(target.get(), ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open_from_source failed");
    }
    // Closing the archive would free the source it was opened on.
    zip_source_keep(target.get());
    for (const auto& [name, bytes] : parts) {
        // The last argument 0 leaves the bytes in the caller's hands. libzip does not copy them
        // and reads them only in zip_close, so `parts` must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        // zip_file_add takes over the source only when it succeeds; on failure it is still ours to
        // free, and freeing a null source does nothing.
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, 0) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed");
        }
    }
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
    zip_stat_t stat;
    // Only after the close does the source hold the finished archive, so its size and bytes are
    // taken here and not earlier.
    if (zip_source_stat(target.get(), &stat) != 0 || zip_source_open(target.get()) != 0) {
        throw std::runtime_error("cannot read the built archive");
    }
    std::string bytes(stat.size, '\0');
    // A read may return fewer bytes than asked for, or -1; both fail the comparison below.
    const zip_int64_t got = zip_source_read(target.get(), bytes.data(), bytes.size());
    zip_source_close(target.get());
    if (got != static_cast<zip_int64_t>(bytes.size())) {
        throw std::runtime_error("cannot read the built archive");
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// The oracle: what a merged output must hold, judged apart from the merge's own reader. The
// packages are unpacked with libzip directly and each part parsed whole by libxml2's tree parser,
// so a reader that stops early and calls it the end cannot pass a shortened output.

// The parts of one package, as a plain reader finds them.
class PlainPackage
{
public:
    // The bytes are not copied, so the string must outlive this object. Bytes that are no zip
    // archive raise nothing: archive_ stays null and read() returns false for every name.
    explicit PlainPackage(const std::string& bytes)
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source == nullptr) {
            return;
        }
        // On success the archive owns the source and frees it with itself; on failure the source
        // is still ours, hence the free below.
        archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (archive_ == nullptr) {
            zip_source_free(source);
        }
    }
    ~PlainPackage()
    {
        if (archive_ != nullptr) {
            // Nothing was changed, so the archive is dropped without the writing that zip_close
            // stands for.
            zip_discard(archive_);
        }
    }
    // A copy would hold the same archive pointer and discard it a second time.
    PlainPackage(const PlainPackage&) = delete;
    PlainPackage& operator=(const PlainPackage&) = delete;

    // The part's bytes; false when it is missing or cannot be read.
    bool read(const std::string& name, std::string& out) const
    {
        if (archive_ == nullptr || name.empty()) {
            return false;
        }
        // Case is ignored because part names in an Office package are equal whatever their case.
        const zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
        zip_stat_t st;
        // The size must be known before the buffer is made, and a part over 256 MiB counts as
        // unreadable, so that a small archive declaring a huge entry does not exhaust memory.
        if (index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0 || st.size > (std::uint64_t{256} << 20)) {
            return false;
        }
        zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
        if (file == nullptr) {
            return false;
        }
        // `out` is overwritten before the read is known to be complete, so its content counts only
        // when the result is true. An empty part reads 0 of 0 bytes and is a success.
        out.assign(static_cast<std::size_t>(st.size), '\0');
        const zip_int64_t got = zip_fread(file, out.data(), out.size());
        zip_fclose(file);
        return got == static_cast<zip_int64_t>(out.size());
    }

private:
    zip_t* archive_ = nullptr;
};

struct TreeFree
{
    // Frees the whole tree: an xmlNode pointer taken from a Tree is valid only as long as that
    // Tree lives.
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Tree = std::unique_ptr<xmlDoc, TreeFree>;

// The part parsed whole, or null when it is not well-formed.
Tree parse_whole(const std::string& bytes)
{
    // xmlReadMemory takes its length as an int; a larger size would be cut in the cast.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return nullptr;
    }
    // Recovery is not asked for, so a part that breaks off halfway gives null and not the half
    // that was read. XML_PARSE_HUGE lifts the parser's limits on depth and text length, and
    // XML_PARSE_NONET keeps it off the network.
    Tree tree(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // A tree that is returned has a root element, so callers test only the Tree before they use
    // the root.
    return tree && xmlDocGetRootElement(tree.get()) != nullptr ? std::move(tree) : nullptr;
}

// Matches by namespace and local name, never by prefix, since a document may bind any prefix. Both
// namespaces of WordprocessingML count, the transitional and the strict one.
bool is_w(const xmlNode* node, const char* local)
{
    if (node == nullptr || node->type != XML_ELEMENT_NODE || node->ns == nullptr ||
        node->ns->href == nullptr ||
        std::strcmp(reinterpret_cast<const char*>(node->name), local) != 0) {
        return false;
    }
    const char* uri = reinterpret_cast<const char*>(node->ns->href);
    return std::strcmp(uri, "http://schemas.openxmlformats.org/wordprocessingml/2006/main") == 0 ||
           std::strcmp(uri, "http://purl.oclc.org/ooxml/wordprocessingml/main") == 0;
}

// An attribute's value by local name, whatever its namespace.
std::string attribute_of(const xmlNode* node, const char* local)
{
    // The first attribute with this local name wins, so "id" finds w:id. A missing attribute and
    // an empty one both give "".
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        if (std::strcmp(reinterpret_cast<const char*>(a->name), local) == 0) {
            std::string value;
            // libxml2 keeps an attribute's value as a list of child nodes, so the pieces are
            // joined.
            for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
                if (c->content != nullptr) {
                    value += reinterpret_cast<const char*>(c->content);
                }
            }
            return value;
        }
    }
    return {};
}

// The text of each w:t in `node` (itself included), in document order.
void texts_in(const xmlNode* node, std::vector<std::string>& out)
{
    // Lets callers pass any child of the body, whitespace between elements included.
    if (node->type != XML_ELEMENT_NODE) {
        return;
    }
    if (is_w(node, "t")) {
        std::string text;
        for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
            if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) &&
                c->content != nullptr) {
                text += reinterpret_cast<const char*>(c->content);
            }
        }
        // An empty w:t is kept as an empty item, so it too must be found in the output.
        out.push_back(std::move(text));
    }
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        texts_in(c, out);
    }
}

// The ids that `reference` elements in `node` name.
void references_in(const xmlNode* node, const char* reference, std::set<std::string>& out)
{
    // `out` is a set: an id named twice is held once. A reference without an id adds "".
    if (is_w(node, reference)) {
        out.insert(attribute_of(node, "id"));
    }
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            references_in(c, reference, out);
        }
    }
}

// A relationship target as a part name, against the part it is from.
std::string resolve(const std::string& source, const std::string& target)
{
    // A target with a leading slash starts at the package root, any other in the folder of
    // `source`. From "word/document.xml", "media/image1.png" gives "word/media/image1.png" and
    // "../x.xml" gives "x.xml". For the package itself `source` is "", rfind returns npos, npos +
    // 1 is 0, and the folder is empty.
    const std::string path = target.rfind('/', 0) == 0
                                 ? target.substr(1)
                                 : source.substr(0, source.rfind('/') + 1) + target;
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        // find gives npos after the last slash; min turns that into the end of the path, and the
        // step past it ends the loop.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            // A ".." above the package root is dropped, so the name cannot leave the package.
            if (!kept.empty()) {
                kept.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string name;
    for (const auto& segment : kept) {
        name += (name.empty() ? "" : "/") + segment;
    }
    return name;
}

// The part that the first internal relationship of `part` with a type ending in "/<type>" names
// ("" for the package's own relationships).
std::string related(const PlainPackage& package, const std::string& part, const std::string& type)
{
    // "word/document.xml" splits into "word/" and "document.xml" and gives
    // "word/_rels/document.xml.rels"; the empty name gives "_rels/.rels", the package's own
    // relationships.
    const std::string folder = part.substr(0, part.rfind('/') + 1);
    std::string bytes;
    if (!package.read(folder + "_rels/" + part.substr(folder.size()) + ".rels", bytes)) {
        return {};
    }
    const Tree rels = parse_whole(bytes);
    // As a word processor finds them: the exact type, on a relationship of the package
    // namespace (a damaged type names no part at all).
    const std::string wanted =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type;
    const auto in_package_namespace = [](const xmlNode* n) {
        return n->ns != nullptr &&
               xmlStrEqual(n->ns->href, reinterpret_cast<const xmlChar*>(
                                            "http://schemas.openxmlformats.org/package/2006/relationships"));
    };
    const xmlNode* root = rels ? xmlDocGetRootElement(rels.get()) : nullptr;
    if (root == nullptr || !in_package_namespace(root)) {
        return {};
    }
    for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || !in_package_namespace(n) ||
            !xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>("Relationship"))) {
            continue;
        }
        // The first match in document order decides, even when the part its target names is not
        // there; read() then fails for that name.
        if (attribute_of(n, "Type") == wanted && attribute_of(n, "TargetMode") != "External") {
            return resolve(part, attribute_of(n, "Target"));
        }
    }
    return {};
}

// Ties together the three names of one kind of note: the word that ends its relationship type, the
// element that holds one note in its part, and the element in the body that points to it.
struct NoteKind
{
    const char* relationship;
    const char* element;
    const char* reference;
};
// The position in this table is the index `k` into TextOf::referenced and TextOf::notes, so the
// same kind has the same index in all the packages compared.
constexpr NoteKind note_kinds[] = {{"footnotes", "footnote", "footnoteReference"},
                                   {"endnotes", "endnote", "endnoteReference"},
                                   {"comments", "comment", "commentReference"}};
constexpr std::size_t kinds = std::size(note_kinds);

// One package's text as the oracle reads it.
struct TextOf
{
    // Stays false until the body has been found and read. A missing or damaged notes part does not
    // clear it; that kind then just has no notes.
    bool readable = false;
    std::vector<std::string> body; // each w:t's text in the body, but for its closing w:sectPr
    std::set<std::string> referenced[kinds];         // note and comment ids the body names
    std::map<std::string, std::string> notes[kinds]; // each note's or comment's texts, by id
};

// Goes from the package relationships to the main part, from there to its body, and then through
// the main part's own relationships to each notes part. It never throws over a damaged package,
// since the inputs are fuzzed; it returns early with `readable` false.
TextOf text_of(const std::string& bytes)
{
    TextOf text;
    const PlainPackage package(bytes);
    const std::string main = related(package, "", "officeDocument");
    std::string main_bytes;
    if (!package.read(main, main_bytes)) {
        return text;
    }
    const Tree doc = parse_whole(main_bytes);
    const xmlNode* body = nullptr;
    for (const xmlNode* n = doc ? xmlDocGetRootElement(doc.get())->children : nullptr; n != nullptr;
         n = n->next) {
        if (is_w(n, "body")) {
            body = n;
            break;
        }
    }
    if (body == nullptr) {
        return text;
    }
    // Finds the last element child first, because whitespace or a comment may follow it and only a
    // w:sectPr in that last place is the closing one.
    const xmlNode* last = nullptr;
    for (const xmlNode* n = body->children; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            last = n;
        }
    }
    for (const xmlNode* n = body->children; n != nullptr; n = n->next) {
        // The closing section properties stay last, with later content before them.
        if (!(n == last && is_w(n, "sectPr"))) {
            texts_in(n, text.body);
        }
    }
    for (std::size_t k = 0; k < kinds; ++k) {
        references_in(body, note_kinds[k].reference, text.referenced[k]);
        std::string part_bytes;
        // related() returns "" when there is no such relationship, and read() refuses an empty
        // name, so both cases end here.
        if (!package.read(related(package, main, note_kinds[k].relationship), part_bytes)) {
            continue;
        }
        const Tree part = parse_whole(part_bytes);
        for (const xmlNode* n = part ? xmlDocGetRootElement(part.get())->children : nullptr;
             n != nullptr; n = n->next) {
            if (is_w(n, note_kinds[k].element)) {
                std::vector<std::string> pieces;
                texts_in(n, pieces);
                std::string joined;
                for (const auto& piece : pieces) {
                    // The line end after each piece keeps the split visible: "ab" gives "ab\n",
                    // while "a" and "b" give "a\nb\n".
                    joined += piece + '\n';
                }
                // emplace keeps the first of two notes with the same id.
                text.notes[k].emplace(attribute_of(n, "id"), std::move(joined));
            }
        }
    }
    text.readable = true;
    return text;
}

// Whether `needle` is `haystack` with some items left out, order kept.
bool in_order_within(const std::vector<std::string>& needle,
                     const std::vector<std::string>& haystack)
{
    // Takes the earliest match for each item, which leaves the most room for the items after it,
    // so a match is found whenever one exists. {a, c} lies within {a, b, c}, but {c, a} does not.
    // `at` moves past each match, so a text that occurs twice must also be found twice.
    std::size_t at = 0;
    for (const auto& item : needle) {
        while (at < haystack.size() && haystack[at] != item) {
            ++at;
        }
        if (at == haystack.size()) {
            return false;
        }
        ++at;
    }
    return true;
}

} // namespace

// Throws std::logic_error when text of the inputs is absent from the output. Text that the output
// has beyond theirs is accepted. All three packages go through text_of, so what it cannot see in
// an input is not asked of the output either.
void check_nothing_lost(const std::string& master, const std::string& later,
                        const std::string& output)
{
    const TextOf out = text_of(output);
    const TextOf first = text_of(master);
    const TextOf second = text_of(later);
    if (!out.readable) {
        // The output's main part is found as the master's is: when a plain reader finds the
        // master's, it must find the output's.
        if (first.readable) {
            throw std::logic_error("the merged output's main part does not read back whole");
        }
        return;
    }
    // The master's text has to come first and the later document's behind it; an input that cannot
    // be read adds nothing to expect.
    std::vector<std::string> expected;
    if (first.readable) {
        expected = first.body;
    }
    if (second.readable) {
        expected.insert(expected.end(), second.body.begin(), second.body.end());
    }
    if (!in_order_within(expected, out.body)) {
        throw std::logic_error(
            "the merged output lacks body text of its inputs, or has it out of order");
    }
    for (std::size_t k = 0; k < kinds; ++k) {
        // Notes are compared by text and not by id, since both inputs may use the same id for
        // different notes. A multiset keeps the count: two notes with equal text in the inputs
        // need two in the output.
        std::multiset<std::string> have;
        for (const auto& [id, joined] : out.notes[k]) {
            have.insert(joined);
        }
        auto expect = [&](const std::string& joined) {
            const auto it = have.find(joined);
            if (it == have.end()) {
                throw std::logic_error(std::string("the merged output lacks text of the inputs' ") +
                                       note_kinds[k].relationship);
            }
            // Erasing by iterator takes away one copy; erasing by value would take all the equal
            // ones, and the next equal note would seem lost.
            have.erase(it);
        };
        if (first.readable) {
            // The master's notes are expected whether its body refers to them or not; of the later
            // document, further down, only those its body refers to.
            for (const auto& [id, joined] : first.notes[k]) {
                expect(joined);
            }
        }
        if (second.readable) {
            for (const auto& id : second.referenced[k]) {
                const auto it = second.notes[k].find(id);
                // A reference to an id that has no note asks for nothing.
                if (it != second.notes[k].end()) {
                    expect(it->second);
                }
            }
        }
    }
}

const std::string& fixed_document()
{
    // Built on the first call and kept until the program ends, so the reference stays valid and
    // later runs skip the zip work.
    static const std::string bytes = zip_of(fixed_parts());
    return bytes;
}

// The part's canonical form (XML C14N), or "" when it is not well-formed.
std::string canonical(const std::string& bytes)
{
    Tree tree = parse_whole(bytes);
    if (!tree) {
        return "";
    }
    xmlChar* text = nullptr;
    // Canonical form evens out attribute order, quoting and the way empty elements are written, so
    // two serialisations of one document compare equal. The null node set takes the whole
    // document, and the 0 before &text leaves XML comments out.
    const int size = xmlC14NDocDumpMemory(tree.get(), nullptr, XML_C14N_1_0, nullptr, 0, &text);
    std::string out = size > 0 ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)) : "";
    xmlFree(text);
    return out;
}

// Merges the pair; false when the merge refused it.
bool merge_pair(const std::string& master, const std::string& later, bool copy_through,
                std::string& output)
{
    // Copies, because the open hook moves a document's bytes into its package. The caller needs
    // the originals for the second merge and for the text check, and each index can be opened once
    // per call.
    std::string inputs[] = {master, later};
    MergeSettings settings;
    settings.copy_through = copy_through;
    // `inputs` is captured by reference, which holds because the merge ends before this function
    // returns.
    settings.open = [&inputs](std::size_t index, const std::string& name, bool) {
        return Package::open_memory(std::move(inputs[index]), name);
    };
    try {
        // The two names are labels passed on to the hook; the bytes come from `inputs`.
        output = merge_to_memory({"first.docx", "second.docx"}, settings);
    } catch (const Error& e) {
        // An Error is how the merge refuses a document, so it must say something. Exceptions of
        // other types are not caught here and reach the caller.
        if (std::string(e.what()).empty()) {
            throw std::logic_error("the merge failed with an empty message");
        }
        return false;
    }
    return true;
}

// Returns `merged` or `refused` for the two accepted outcomes and throws std::logic_error for a
// broken rule. Both documents are taken by value and stay untouched to the end, since the last
// check reads them again.
Outcome merge_pair_of(std::string master, std::string later)
{
    std::string output;
    const bool merged = merge_pair(master, later, true, output);
    // Body blocks copied through as read must make the document the tree makes.
    std::string on_trees;
    // Both ways must also agree on whether the pair can be merged at all, so a refusal by just one
    // of them is an error.
    if (merge_pair(master, later, false, on_trees) != merged) {
        throw std::logic_error(merged ? "the merge on trees refused what copying through merged"
                                      : "copying through refused what the merge on trees merged");
    }
    if (!merged) {
        return Outcome::refused;
    }
    // open_memory below takes over `output`, and the plain reader still needs the bytes.
    const std::string output_copy = output;
    std::string main_part;
    // Reads the output back with the project's own reader. An Error here is no refusal of the
    // input but a bad output, so it is turned into a logic_error.
    try {
        const auto merged_package = Package::open_memory(std::move(output), "output.docx");
        merged_package->read_xml_part(merged_package->main_part());
        main_part = merged_package->main_part();
    } catch (const Error& e) {
        throw std::logic_error(std::string("the merged output does not read back: ") + e.what());
    }
    std::string a;
    std::string b;
    // Both outputs are looked up under the main part name found in the first one, so an output on
    // trees that names its main part differently fails as well.
    if (!PlainPackage(output_copy).read(main_part, a) || !PlainPackage(on_trees).read(main_part, b) ||
        canonical(a) != canonical(b)) {
        throw std::logic_error("copying blocks through made another main part than the merge on trees");
    }
    check_nothing_lost(master, later, output_copy);
    return Outcome::merged;
}

void run_one_document(const std::uint8_t* data, std::size_t size)
{
    // The fuzzer's buffer is copied once, and the copy serves both merges. The outcomes are
    // ignored, because a refusal is fine and a finding arrives as an exception.
    const std::string input(reinterpret_cast<const char*>(data), size);
    merge_pair_of(input, fixed_document());
    merge_pair_of(fixed_document(), input);
}

// The first four bytes give the length of the first document, lowest byte first: 03 00 00 00
// followed by "abcde" gives "abc" and "de". Any input is accepted; one shorter than four bytes
// becomes the first document whole, with an empty second.
std::pair<std::string, std::string> split_pair(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return {std::string(reinterpret_cast<const char*>(data), size), std::string()};
    }
    // Each byte is widened before its shift; as an int, a top byte of 0x80 or more would overflow
    // at << 24.
    std::size_t first = std::size_t(data[0]) | std::size_t(data[1]) << 8 |
                        std::size_t(data[2]) << 16 | std::size_t(data[3]) << 24;
    data += 4;
    size -= 4;
    // A length beyond the data gives everything to the first document, so a mutated length cannot
    // reach past the buffer.
    if (first > size) {
        first = size;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    return {std::string(bytes, first), std::string(bytes + first, size - first)};
}

// The inverse of split_pair for a first document under 4 GiB, the most its 32-bit length can hold.
// A first document of 258 bytes is written as 02 01 00 00, since 258 is 0x0102.
std::string join_pair(const std::string& first, const std::string& second)
{
    const auto n = static_cast<std::uint32_t>(first.size());
    std::string bytes;
    bytes.reserve(4 + first.size() + second.size());
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((n >> shift) & 0xff);
    }
    return bytes + first + second;
}

void run_pair(const std::uint8_t* data, std::size_t size)
{
    // Both strings are fresh copies, so they can be moved on without touching the fuzzer's buffer.
    auto [first, second] = split_pair(data, size);
    merge_pair_of(std::move(first), std::move(second));
}

} // namespace quirebind::fuzz
