#include "merge_driver.h"

#include "error.h"
#include "merge/merge.h"
#include "merge/package.h"
#include "merge/zip_handle.h"

#include <zip.h>

#include <stdexcept>
#include <vector>

namespace quirebind::fuzz {

namespace {

const char* const declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char* const w_namespaces =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
const char* const rel_base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const char* const ct_base = "application/vnd.openxmlformats-officedocument.wordprocessingml.";

// A 1x1 PNG.
const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                             0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                             0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
                             0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                             0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                             0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::string paragraph(const std::string& text)
{
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

std::string relationship(const std::string& id, const std::string& type, const std::string& target,
                         bool external = false)
{
    return "<Relationship Id=\"" + id + "\" Type=\"" + rel_base + type + "\" Target=\"" + target +
           "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

std::string override_of(const std::string& part, const std::string& type)
{
    return "<Override PartName=\"/" + part + "\" ContentType=\"" + ct_base + type + "\"/>";
}

std::string document_xml()
{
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

std::vector<std::pair<std::string, std::string>> fixed_parts()
{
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

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& parts)
{
    zip_error_t error;
    zip_error_init(&error);
    ZipSourcePtr target(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!target) {
        throw std::runtime_error("zip_source_buffer_create failed");
    }
    zip_t* archive = zip_open_from_source(target.get(), ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open_from_source failed");
    }
    // Closing the archive would free the source it was opened on.
    zip_source_keep(target.get());
    for (const auto& [name, bytes] : parts) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, 0) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed");
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
    zip_stat_t stat;
    if (zip_source_stat(target.get(), &stat) != 0 || zip_source_open(target.get()) != 0) {
        throw std::runtime_error("cannot read the built archive");
    }
    std::string bytes(stat.size, '\0');
    const zip_int64_t got = zip_source_read(target.get(), bytes.data(), bytes.size());
    zip_source_close(target.get());
    if (got != static_cast<zip_int64_t>(bytes.size())) {
        throw std::runtime_error("cannot read the built archive");
    }
    return bytes;
}

} // namespace

const std::string& fixed_document()
{
    static const std::string bytes = zip_of(fixed_parts());
    return bytes;
}

Outcome merge_pair_of(std::string master, std::string later)
{
    std::string inputs[] = {std::move(master), std::move(later)};
    MergeSettings settings;
    settings.open = [&inputs](std::size_t index, const std::string& name, bool) {
        return Package::open_memory(std::move(inputs[index]), name);
    };
    std::string output;
    try {
        output = merge_to_memory({"first.docx", "second.docx"}, settings);
    } catch (const Error& e) {
        if (std::string(e.what()).empty()) {
            throw std::logic_error("the merge failed with an empty message");
        }
        return Outcome::refused;
    }
    try {
        const auto merged = Package::open_memory(std::move(output), "output.docx");
        merged->read_xml_part(merged->main_part());
    } catch (const Error& e) {
        throw std::logic_error(std::string("the merged output does not read back: ") + e.what());
    }
    return Outcome::merged;
}

void run_one_document(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    merge_pair_of(input, fixed_document());
    merge_pair_of(fixed_document(), input);
}

std::pair<std::string, std::string> split_pair(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return {std::string(reinterpret_cast<const char*>(data), size), std::string()};
    }
    std::size_t first = std::size_t(data[0]) | std::size_t(data[1]) << 8 |
                        std::size_t(data[2]) << 16 | std::size_t(data[3]) << 24;
    data += 4;
    size -= 4;
    if (first > size) {
        first = size;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    return {std::string(bytes, first), std::string(bytes + first, size - first)};
}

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
    auto [first, second] = split_pair(data, size);
    merge_pair_of(std::move(first), std::move(second));
}

} // namespace quirebind::fuzz
