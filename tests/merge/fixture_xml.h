/*
 * Builds, as plain strings, the names and markup that merge tests put into the packages they make
 * with DocxBuilder. Small functions return elements (runs, paragraphs, notes, styles, lists), and
 * others wrap such fragments into whole parts with an XML declaration and the namespaces on the
 * root. The string joins here escape nothing, so an argument holding an ampersand, an angle
 * bracket or a quote enters the XML as markup. Only add_headers changes a builder; the rest return
 * text that the caller has to place and relate.
 */
#pragma once

// Markup and names the merge fixtures are built from.

#include "docx_builder.h"

#include <string>
#include <utility>
#include <vector>

namespace quirebind::test::fixture {

// Ends in a slash so that a bare type name completes it. It has to stay above the names built from
// it, since these strings are initialised in the order they are defined.
inline const std::string rel_base =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline const std::string image_rel = rel_base + "image";
inline const std::string hyperlink_rel = rel_base + "hyperlink";
inline const std::string header_rel = rel_base + "header";
inline const std::string footer_rel = rel_base + "footer";
inline const std::string footnotes_rel = rel_base + "footnotes";
inline const std::string endnotes_rel = rel_base + "endnotes";
inline const std::string comments_rel = rel_base + "comments";
inline const std::string styles_rel = rel_base + "styles";
inline const std::string numbering_rel = rel_base + "numbering";
inline const std::string settings_rel = rel_base + "settings";
inline const std::string chart_rel = rel_base + "chart";
inline const std::string package_rel = rel_base + "package";
inline const std::string ole_rel = rel_base + "oleObject";
inline const std::string chunk_rel = rel_base + "aFChunk";
// This relationship type and the two after it are spelled out whole because they do not start with
// rel_base.
inline const std::string comments_extended_rel =
    "http://schemas.microsoft.com/office/2011/relationships/commentsExtended";
inline const std::string comments_ids_rel =
    "http://schemas.microsoft.com/office/2016/09/relationships/commentsIds";
inline const std::string comments_extensible_rel =
    "http://schemas.microsoft.com/office/2018/08/relationships/commentsExtensible";

// Ends in a dot, so adding "header+xml" gives a complete content type. Types outside
// WordprocessingML, such as the chart's, cannot be built on it.
inline const std::string ct_base =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.";
inline const std::string header_type = ct_base + "header+xml";
inline const std::string footer_type = ct_base + "footer+xml";
inline const std::string footnotes_type = ct_base + "footnotes+xml";
inline const std::string endnotes_type = ct_base + "endnotes+xml";
inline const std::string comments_type = ct_base + "comments+xml";
inline const std::string comments_extended_type = ct_base + "commentsExtended+xml";
inline const std::string comments_ids_type = ct_base + "commentsIds+xml";
inline const std::string comments_extensible_type = ct_base + "commentsExtensible+xml";
inline const std::string styles_type = ct_base + "styles+xml";
inline const std::string numbering_type = ct_base + "numbering+xml";
inline const std::string settings_type = ct_base + "settings+xml";
inline const std::string chart_type =
    "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
inline const std::string xlsx_type =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline const std::string ole_type = "application/vnd.openxmlformats-officedocument.oleObject";
inline const std::string html_type = "text/html";

inline const std::string w_ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Starts with a space, as the other declarations do, so it can follow an element name directly:
// "<w:styles" + decl_w gives a start tag still open for more attributes.
inline const std::string decl_w = " xmlns:w=\"" + w_ns + "\"";
inline const std::string decl_r =
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
inline const std::string decl_w14 =
    " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"";
inline const std::string decl_w15 =
    " xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\"";
inline const std::string decl_w16cid =
    " xmlns:w16cid=\"http://schemas.microsoft.com/office/word/2016/wordml/cid\"";
inline const std::string decl_w16cex =
    " xmlns:w16cex=\"http://schemas.microsoft.com/office/word/2018/wordml/cex\"";
inline const std::string decl_mc =
    " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
// The prefixes picture() uses without declaring them. Its result therefore parses only inside a
// root that carries these, which story() sees to for headers and footers.
inline const std::string decl_drawing =
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

inline std::string p(const std::string& text) { return DocxBuilder::paragraph(text); }

// The marker is what tells one document's section from another's in a merged output.
inline std::string sect(const std::string& marker)
{
    return DocxBuilder::section_properties(marker);
}

// A run holding an inline picture: wp:docPr/@id `drawing_id`, the picture related by `rel_id`
// (r:embed, or r:link when `linked`).
inline std::string picture(const std::string& rel_id, int drawing_id, bool linked = false)
{
    // The number goes into both the id and the name: 7 gives id="7" and name="Picture 7". The
    // inner pic:cNvPr keeps id 0 for each picture, so only wp:docPr can clash between two of them.
    const std::string id = std::to_string(drawing_id);
    return "<w:r><w:drawing><wp:inline><wp:extent cx=\"9525\" cy=\"9525\"/><wp:docPr id=\"" + id +
           "\" name=\"Picture " + id +
           "\"/><a:graphic><a:graphicData uri=\"http://schemas."
           "openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"0\" "
           "name=\"p.png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:" +
           (linked ? "link" : "embed") + "=\"" + rel_id +
           "\"/></pic:blipFill><pic:spPr/></pic:pic></a:graphicData></a:graphic></wp:inline>"
           "</w:drawing></w:r>";
}

// Leaves `linked` at its default, so the picture is always an embedded one (r:embed).
inline std::string picture_paragraph(const std::string& rel_id, int drawing_id)
{
    return "<w:p>" + picture(rel_id, drawing_id) + "</w:p>";
}

// A story part (header, footer) holding `inner`.
inline std::string story(const char* root, const std::string& inner)
{
    // The root is given without its prefix: story("hdr", x) opens w:hdr and closes it again.
    // Markup in `inner` that uses w15, mc or another prefix not declared here has to declare it
    // itself.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:") +
           root + decl_w + decl_r + decl_drawing + decl_w14 + ">" + inner + "</w:" + root + ">";
}

// Adds each (type, text) header to `doc` as a part of its own ("header1.xml", ...) related from
// the main part, and returns the w:headerReference elements that name them.
inline std::string add_headers(DocxBuilder& doc,
                               const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::string refs;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // Ids count from 0 and part names from 1, so two headers become rIdH0 for header1.xml and
        // rIdH1 for header2.xml. A second call on the same builder would start over with the same
        // ids and names.
        const std::string id = "rIdH" + std::to_string(i);
        const std::string part = "header" + std::to_string(i + 1) + ".xml";
        // The first string of the pair becomes w:type as it stands, and the references keep the
        // order of `headers`. The caller has to put them inside a w:sectPr.
        refs += "<w:headerReference w:type=\"" + headers[i].first + "\" r:id=\"" + id + "\"/>";
        // The part is named from the package root but the relationship target from the main part's
        // folder, hence "word/header1.xml" in one and "header1.xml" in the other.
        doc.part("word/" + part, story("hdr", headers[i].second), header_type)
            .relationship("word/document.xml", id, header_rel, part);
    }
    return refs;
}

// A notes part with Word's two separator notes and then `notes`.
inline std::string notes_part(const char* kind, const std::string& notes)
{
    // The kind is singular: "footnote" gives the root w:footnotes and elements w:footnote. The
    // copy into a string is what lets "s" be appended.
    const std::string k = kind;
    // The separators take the ids -1 and 0, so the ids in `notes` should start at 1. The temporary
    // behind c_str() lives until story() has returned.
    return story((k + "s").c_str(),
                 "<w:" + k +
                     " w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:" +
                     k + "><w:" + k +
                     " w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r>"
                     "<w:continuationSeparator/></w:r></w:p></w:" +
                     k + ">" + notes);
}

// The kind must be the one given to notes_part, or the element will not match the root around it.
inline std::string note(const char* kind, const std::string& id, const std::string& text)
{
    return std::string("<w:") + kind + " w:id=\"" + id + "\">" + p(text) + "</w:" + kind + ">";
}

// Only the w prefix is declared, so style markup that uses another one has to bring its own
// declaration.
inline std::string styles_part(const std::string& styles)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:styles" + decl_w +
           ">" + styles + "</w:styles>";
}

// A style; `inner` goes after its w:name.
inline std::string style(const std::string& type, const std::string& id, const std::string& name,
                         const std::string& inner = "", bool is_default = false)
{
    // A style that is not the default gets no w:default attribute at all, rather than one set to
    // 0.
    return "<w:style w:type=\"" + type + "\"" + (is_default ? " w:default=\"1\"" : "") +
           " w:styleId=\"" + id + "\"><w:name w:val=\"" + name + "\"/>" + inner + "</w:style>";
}

// The content goes in unsorted. The schema wants the abstract lists ahead of the w:num elements,
// so the caller joins abstract_num results first and num results after them.
inline std::string numbering_part(const std::string& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:numbering" + decl_w +
           ">" + inner + "</w:numbering>";
}

// An abstract list with one level.
inline std::string abstract_num(const std::string& id, const std::string& nsid,
                                const std::string& format, const std::string& text)
{
    // The one level is w:ilvl 0 and starts at 1, which is the level list_paragraph asks for.
    return "<w:abstractNum w:abstractNumId=\"" + id + "\"><w:nsid w:val=\"" + nsid +
           "\"/><w:multiLevelType w:val=\"singleLevel\"/><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
           "<w:numFmt w:val=\"" +
           format + "\"/><w:lvlText w:val=\"" + text + "\"/></w:lvl></w:abstractNum>";
}

// Paragraphs name `id`, not `abstract_id`: several w:num elements may share one abstract list and
// still be told apart.
inline std::string num(const std::string& id, const std::string& abstract_id)
{
    return "<w:num w:numId=\"" + id + "\"><w:abstractNumId w:val=\"" + abstract_id + "\"/></w:num>";
}

// Takes the id of a w:num; the abstract list is reached only through it.
inline std::string list_paragraph(const std::string& num_id, const std::string& text)
{
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + num_id +
           "\"/></w:numPr></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// Takes the w:styleId, not the name shown to users; the two may differ in style().
inline std::string styled_paragraph(const std::string& style_id, const std::string& text)
{
    return "<w:p><w:pPr><w:pStyle w:val=\"" + style_id + "\"/></w:pPr><w:r><w:t>" + text +
           "</w:t></w:r></w:p>";
}

// A theme part: the major and minor fonts' Latin typefaces, accent 1's colour.
inline std::string theme_part(const std::string& major, const std::string& minor,
                              const std::string& accent1 = "4472C4")
{
    // The colours are joined in the order the schema fixes: dark and light pairs, accents 1 to 6,
    // then the two link colours. A new one has to go in at its own place.
    std::string colours = "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
                          "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"
                          "<a:dk2><a:srgbClr val=\"44546A\"/></a:dk2>"
                          "<a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2>"
                          "<a:accent1><a:srgbClr val=\"" +
                          accent1 + "\"/></a:accent1>";
    // Accents 2 to 6 share one colour, so two themes made here can differ in accent 1 and the two
    // Latin fonts only.
    for (int i = 2; i <= 6; ++i) {
        colours += "<a:accent" + std::to_string(i) + "><a:srgbClr val=\"70AD47\"/></a:accent" +
                   std::to_string(i) + ">";
    }
    colours += "<a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink><a:folHlink><a:srgbClr "
               "val=\"954F72\"/></a:folHlink>";
    const auto fonts = [](const std::string& latin) {
        return "<a:latin typeface=\"" + latin + "\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<a:theme "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"T\">"
           "<a:themeElements><a:clrScheme name=\"C\">" +
           colours + "</a:clrScheme><a:fontScheme name=\"F\"><a:majorFont>" + fonts(major) +
           "</a:majorFont><a:minorFont>" + fonts(minor) +
           "</a:minorFont></a:fontScheme></a:themeElements></a:theme>";
}

} // namespace quirebind::test::fixture
