/*
 * Builds small .docx packages in memory for tests and reads packages back for checking.
 * DocxBuilder's setters only collect parts, content types and relationships; bytes() turns them
 * into a zip, generating the content types and relationship parts that the test did not supply
 * itself. The reading functions take a zip as a string, open it anew on each call through OpenZip,
 * and return names, contents or a line-by-line summary of the document body. TempDir and the file
 * helpers give tests a place on disk.
 */
#include "docx_builder.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace quirebind::test {

namespace {
const char* const w_ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
} // namespace

// Starts from a complete small document, so a test sets only the parts it is about.
DocxBuilder::DocxBuilder()
{
    main_type_ = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
    body(paragraph("text") + section_properties("12240"));
}

// Leaves the element open for body() to close. The prefixes declared here are the ones inner XML
// can use without declaring them itself; mc:Ignorable lets a reader that does not know w14 skip
// its markup.
std::string DocxBuilder::root_open()
{
    return "<w:document"
           " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
           " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
           " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
           " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
           " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
           " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\""
           " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""
           " xmlns:o=\"urn:schemas-microsoft-com:office:office\""
           " xmlns:v=\"urn:schemas-microsoft-com:vml\""
           " mc:Ignorable=\"w14\">";
}

// The text goes in as XML, unescaped, so an ampersand or less-than sign must arrive already
// written as an entity. The xml:space attribute keeps leading and trailing blanks.
std::string DocxBuilder::paragraph(const std::string& text)
{
    return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// The marker becomes the page width, which body_summary reads back: marker 11111 is summed up as
// sectPr:11111, so a test can tell sections apart. An empty marker gives 12240.
std::string DocxBuilder::section_properties(const std::string& marker)
{
    return "<w:sectPr><w:pgSz w:w=\"" + (marker.empty() ? std::string("12240") : marker) +
           "\" w:h=\"15840\"/></w:sectPr>";
}

// Replaces the whole main part; a second call does not append to the first.
DocxBuilder& DocxBuilder::body(const std::string& inner_xml)
{
    return raw_document("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" +
                        root_open() + "<w:body>" + inner_xml + "</w:body></w:document>");
}

DocxBuilder& DocxBuilder::raw_document(const std::string& xml)
{
    return part("word/document.xml", xml);
}

// Adding a name again replaces its bytes but keeps its place in order_. An empty content_type
// leaves an override set earlier as it was.
DocxBuilder& DocxBuilder::part(const std::string& name, const std::string& bytes,
                               const std::string& content_type)
{
    if (parts_.find(name) == parts_.end()) {
        order_.push_back(name);
    }
    parts_[name] = bytes;
    if (!content_type.empty()) {
        overrides_[name] = content_type;
    }
    return *this;
}

// An empty source_part stands for the package itself, whose relationships go to _rels/.rels. The
// values are pasted into attributes unescaped, and nothing checks that the target exists.
DocxBuilder& DocxBuilder::relationship(const std::string& source_part, const std::string& id,
                                       const std::string& type, const std::string& target,
                                       bool external)
{
    std::string rel =
        "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"";
    if (external) {
        rel += " TargetMode=\"External\"";
    }
    rel += "/>";
    rels_[source_part].push_back(rel);
    return *this;
}

DocxBuilder& DocxBuilder::main_content_type(const std::string& type)
{
    main_type_ = type;
    return *this;
}

DocxBuilder& DocxBuilder::without_part(const std::string& name)
{
    parts_.erase(name);
    order_.erase(std::remove(order_.begin(), order_.end(), name), order_.end());
    return *this;
}

std::string DocxBuilder::bytes() const
{
    std::map<std::string, std::string> all = parts_;
    // A content types part supplied through part() is written as given; main_type_ and the
    // overrides then have no effect.
    if (parts_.find("[Content_Types].xml") == parts_.end() &&
        std::find(order_.begin(), order_.end(), "[Content_Types].xml") == order_.end()) {
        std::string ct =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Default Extension=\"png\" ContentType=\"image/png\"/>"
            "<Override PartName=\"/word/document.xml\" ContentType=\"" +
            main_type_ + "\"/>";
        for (const auto& [name, type] : overrides_) {
            ct += "<Override PartName=\"/" + name + "\" ContentType=\"" + type + "\"/>";
        }
        ct += "</Types>";
        all["[Content_Types].xml"] = ct;
    }
    // Works on a copy, since bytes() is const: the default link to the main document must not stay
    // in the builder. It is added only when the test gave the package no relationship of its own.
    auto rels = rels_;
    if (rels.find("") == rels.end()) {
        rels[""].push_back(
            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
            "officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>");
    }
    for (const auto& [source, list] : rels) {
        std::string name;
        if (source.empty()) {
            name = "_rels/.rels";
        } else {
            // For word/document.xml the slash is at 4, giving word/ + _rels/ + document.xml +
            // .rels. A name without a slash also works: npos + 1 wraps to 0, so the folder is
            // empty and the whole name is kept.
            const auto slash = source.rfind('/');
            name = source.substr(0, slash + 1) + "_rels/" + source.substr(slash + 1) + ".rels";
        }
        // A relationships part that the test wrote by hand wins over the collected ones.
        if (all.find(name) != all.end()) {
            continue;
        }
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                          "<Relationships "
                          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
        for (const auto& r : list) {
            xml += r;
        }
        xml += "</Relationships>";
        all[name] = xml;
    }

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    // Takes a second reference to the buffer. zip_close gives up the archive's reference, and the
    // finished bytes are read from the buffer only after that.
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("test zip: cannot create");
    }
    // Content types first, as Word writes them; then the rest in a stable order.
    std::vector<std::string> names = {"[Content_Types].xml"};
    // The map iterates by name, so the same parts give the same entry order however they were
    // added.
    for (const auto& [name, data] : all) {
        if (name != "[Content_Types].xml") {
            names.push_back(name);
        }
    }
    for (const auto& name : names) {
        const std::string& data = all[name];
        // The last argument of zip_source_buffer hands the copy to libzip, which releases it with
        // free; it must therefore come from malloc. The extra byte keeps an empty part from asking
        // for zero bytes.
        void* copy = std::malloc(data.size() + 1);
        std::memcpy(copy, data.data(), data.size());
        zip_source_t* s = zip_source_buffer(archive, copy, data.size(), 1);
        if (zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
            throw std::runtime_error("test zip: cannot add " + name);
        }
    }
    if (zip_close(archive) != 0) {
        throw std::runtime_error("test zip: cannot close");
    }
    // Closing has written the archive into the buffer, so its size is known only now.
    zip_stat_t st;
    zip_source_stat(target, &st);
    std::string out(st.size, '\0');
    zip_source_open(target);
    zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    zip_source_free(target);
    return out;
}

void DocxBuilder::write(const std::string& path) const { write_file(path, bytes()); }

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("test: cannot write " + path);
    }
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("test: cannot read " + path);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {
// Opens a zip over the caller's bytes without copying them, so the string must outlive the object.
// Once opened, the archive owns the source; if opening fails, the source still has to be freed
// here. The destructor discards rather than closes, as there is nothing to write back.
struct OpenZip
{
    zip_t* archive = nullptr;
    explicit OpenZip(const std::string& bytes)
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        archive = zip_open_from_source(src, ZIP_RDONLY, &error);
        if (archive == nullptr) {
            zip_source_free(src);
            throw std::runtime_error("test: not a zip");
        }
    }
    ~OpenZip() { zip_discard(archive); }
};

std::string read_entry(zip_t* archive, const std::string& name, zip_flags_t flags, int* method)
{
    zip_stat_t st;
    if (zip_stat(archive, name.c_str(), 0, &st) != 0) {
        throw std::runtime_error("test: no entry " + name);
    }
    if (method != nullptr) {
        *method = st.comp_method;
    }
    zip_file_t* f = zip_fopen(archive, name.c_str(), flags);
    // With ZIP_FL_COMPRESSED, zip_fread delivers the bytes as stored, so the compressed size is
    // the one to wait for. An entry of size 0 skips the loop and gives an empty string.
    const std::size_t size = (flags & ZIP_FL_COMPRESSED) != 0 ? st.comp_size : st.size;
    std::string out(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const auto n = zip_fread(f, out.data() + done, size - done);
        if (n <= 0) {
            zip_fclose(f);
            throw std::runtime_error("test: cannot read entry " + name);
        }
        done += static_cast<std::size_t>(n);
    }
    zip_fclose(f);
    return out;
}
} // namespace

std::vector<std::string> zip_entry_names(const std::string& zip_bytes)
{
    OpenZip z(zip_bytes);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z.archive, 0); ++i) {
        names.emplace_back(zip_get_name(z.archive, static_cast<zip_uint64_t>(i), 0));
    }
    return names;
}

// Each element is the entry's name, a newline and its uncompressed data, in archive order, so two
// packages can be compared whatever their compression.
std::vector<std::string> zip_contents(const std::string& zip_bytes)
{
    std::vector<std::string> out;
    for (const auto& name : zip_entry_names(zip_bytes)) {
        out.push_back(name + "\n" + zip_entry(zip_bytes, name));
    }
    return out;
}

std::string zip_entry(const std::string& zip_bytes, const std::string& name)
{
    OpenZip z(zip_bytes);
    return read_entry(z.archive, name, 0, nullptr);
}

std::string zip_raw_entry(const std::string& zip_bytes, const std::string& name, int* method)
{
    OpenZip z(zip_bytes);
    return read_entry(z.archive, name, ZIP_FL_COMPRESSED, method);
}

namespace {
// Walks node and its following siblings, going down into every element not named t, so the text
// comes out in document order. The namespace is not checked. A null node gives an empty string,
// which ends the recursion.
std::string text_of(xmlNode* node)
{
    std::string text;
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE &&
            std::strcmp(reinterpret_cast<const char*>(n->name), "t") == 0) {
            xmlChar* content = xmlNodeGetContent(n);
            text += reinterpret_cast<const char*>(content);
            xmlFree(content);
        } else if (n->type == XML_ELEMENT_NODE) {
            text += text_of(n->children);
        }
    }
    return text;
}
} // namespace

std::string main_part_name(const std::string& zip_bytes)
{
    const std::string rels = zip_entry(zip_bytes, "_rels/.rels");
    // Matches only the end of the type, so the start of the URI does not matter; the closing quote
    // rules out longer type names.
    const std::string type = "relationships/officeDocument\"";
    const auto at = rels.find(type);
    if (at == std::string::npos) {
        return "word/document.xml";
    }
    const auto start = rels.rfind('<', at);
    const auto end = rels.find('>', at);
    const std::string element = rels.substr(start, end - start);
    const auto target = element.find("Target=\"");
    // The 8 is the length of the attribute name, equals sign and opening quote. For
    // word/document.xml the value starts 8 past target and runs 17 characters to the closing
    // quote. Searching within the element alone makes the attribute order irrelevant.
    std::string name = element.substr(target + 8, element.find('"', target + 8) - target - 8);
    // A target may be absolute within the package, but zip entry names carry no leading slash.
    if (!name.empty() && name[0] == '/') {
        name.erase(0, 1);
    }
    return name;
}

// Gives one line per comment, processing instruction or element directly under the body; other
// nodes, such as white space, are left out. The builder's default document yields p:text and
// sectPr:12240. A main part without a body gives an empty list.
std::vector<std::string> body_summary(const std::string& zip_bytes)
{
    const std::string xml = zip_entry(zip_bytes, main_part_name(zip_bytes));
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET),
        xmlFreeDoc);
    if (!doc) {
        throw std::runtime_error("test: output main part is not well-formed");
    }
    std::vector<std::string> lines;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlNode* body = nullptr;
    for (xmlNode* n = root->children; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE &&
            std::strcmp(reinterpret_cast<const char*>(n->name), "body") == 0) {
            body = n;
        }
    }
    if (body == nullptr) {
        return lines;
    }
    for (xmlNode* n = body->children; n != nullptr; n = n->next) {
        if (n->type == XML_COMMENT_NODE) {
            lines.push_back(std::string("#comment:") + reinterpret_cast<const char*>(n->content));
        } else if (n->type == XML_PI_NODE) {
            lines.push_back(std::string("?") + reinterpret_cast<const char*>(n->name));
        } else if (n->type == XML_ELEMENT_NODE) {
            const std::string local = reinterpret_cast<const char*>(n->name);
            // A sectPr from another namespace takes the general branch below and is listed with
            // its text.
            if (local == "sectPr" && n->ns != nullptr &&
                std::strcmp(reinterpret_cast<const char*>(n->ns->href), w_ns) == 0) {
                std::string marker;
                for (xmlNode* c = n->children; c != nullptr; c = c->next) {
                    if (c->type == XML_ELEMENT_NODE &&
                        std::strcmp(reinterpret_cast<const char*>(c->name), "pgSz") == 0) {
                        // The width attribute is itself in the w namespace, so a lookup by
                        // namespace is needed. The result is an allocated copy to be freed;
                        // without a pgSz the marker stays empty.
                        xmlChar* v = xmlGetNsProp(c, reinterpret_cast<const xmlChar*>("w"),
                                                  reinterpret_cast<const xmlChar*>(w_ns));
                        if (v != nullptr) {
                            marker = reinterpret_cast<const char*>(v);
                            xmlFree(v);
                        }
                    }
                }
                lines.push_back("sectPr:" + marker);
            } else {
                lines.push_back(local + ":" + text_of(n->children));
            }
        }
    }
    return lines;
}

TempDir::TempDir()
{
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real path afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quirebind-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("test: cannot make a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    // Errors are collected and dropped, because a destructor must not throw. In the loop a folder
    // regains its owner permissions before the iterator steps into it, so its contents can be
    // reached as well.
    std::error_code ignored;
    // Restore permissions a test may have taken away, so the folder can go.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string shared_dir()
{
    const char* env = std::getenv("QUIREBIND_SHARED_DIR");
    // The environment variable overrides the path compiled in under the same name. The result
    // counts only if it holds a corpus folder; otherwise callers get an empty string.
    std::string dir = env != nullptr ? env : QUIREBIND_SHARED_DIR;
    std::error_code ignored;
    if (!std::filesystem::is_directory(dir + "/corpus", ignored)) {
        return "";
    }
    return dir;
}

} // namespace quirebind::test
