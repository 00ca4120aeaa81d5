// What moved content refers to comes along: relationships and their parts, headers and footers
// of section breaks, notes, comments, lists, styles, unique ids, namespaces. Every merged output
// here also passes the output check against its inputs.
#include "docx_builder.h"
#include "quoted.h"
#include "fixture_xml.h"
#include "merge/merge.h"
#include "merge/output/main_part_assembler.h"
#include "output_check.h"
#include "package_view.h"
#include "schema_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::PackageView;
using test::TempDir;
using test::xpath;
using test::xpath_first;
using namespace test::fixture;

using Lines = std::vector<std::string>;

// Gives null where the schemas are not at hand, so a caller has to test the pointer before using
// it.
const test::SchemaValidator* schema() { return test::wordprocessingml_schema(); }

// Merges `docs` (master first) from files, as the program does, and runs the output check on the
// result against its inputs, and the schema comparison where the schemas are at hand.
std::string merged(const std::vector<DocxBuilder>& docs, const MergeSettings& settings = {})
{
    // The files last as long as this object, so the merge has to finish within this function. What
    // is returned is the finished package in memory.
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> inputs;
    // Each document is kept twice: as bytes for the checks after the merge, and as a file for the
    // merge itself. The index in the file name keeps the order, so in0.docx is the master.
    for (std::size_t i = 0; i < docs.size(); ++i) {
        inputs.push_back(docs[i].bytes());
        paths.push_back(dir.file("in" + std::to_string(i) + ".docx"));
        test::write_file(paths.back(), inputs.back());
    }
    const std::string out = merge_to_memory(paths, settings);
    // A problem is reported without ending the function, so the calling test still gets the output
    // and makes its own comparisons.
    EXPECT_EQ(test::output_problems(out, inputs), Lines{}) << "the output check";
    if (schema() != nullptr) {
        // The inputs are passed along so that only errors the merge added count; the small test
        // documents need not satisfy the schema themselves.
        EXPECT_EQ(test::new_schema_errors(*schema(), out, inputs), Lines{}) << "the schema";
    }
    return out;
}

// The first value an expression gives, or "".
xmlDoc* main_doc(PackageView& pkg) { return pkg.xml(pkg.main_part()); }

// The part the main part relates with that type ("" when none).
std::string main_related(PackageView& pkg, const std::string& type)
{
    // The type is given by its short name, such as "styles" or "footnotes". If there are several
    // such parts, the first one counts.
    const auto parts = pkg.related(pkg.main_part(), type);
    return parts.empty() ? std::string() : parts.front();
}

// Where relationship `id` of `part` leads: the target part's bytes, "external <URL>", or what is
// wrong.
std::string bytes_at(PackageView& pkg, const std::string& part, const std::string& id)
{
    // An id means something only together with the part that holds it: the same "rId1" can lead to
    // different places from the body and from a header.
    const test::PackageRelationship* rel = pkg.relationship(part, id);
    if (rel == nullptr) {
        return "no relationship " + id;
    }
    // Asked before looking for the part, because an external target is an address and not the name
    // of a part.
    if (rel->external) {
        return "external " + rel->target;
    }
    // Trouble is described in words instead of failing here, so it appears in the caller's
    // comparison next to the bytes that were expected.
    if (!pkg.has(rel->target)) {
        return "missing " + rel->target;
    }
    return pkg.bytes(rel->target);
}

// The bytes each reference the expression selects (relationship ids of `part`) leads to.
Lines bytes_of_references(PackageView& pkg, const std::string& part, const std::string& expression)
{
    // The expression has to select attribute values that are relationship ids. They are looked up
    // in the same part the expression is evaluated on, so this works for headers, notes and
    // numbering as well as the body.
    Lines out;
    for (const auto& id : xpath(pkg.xml(part), expression)) {
        out.push_back(bytes_at(pkg, part, id));
    }
    return out;
}

// The text of the notes (footnote, endnote) the main part's references name, in body order.
Lines referenced_notes(PackageView& pkg, const std::string& kind)
{
    Lines out;
    // The part's short type name is the kind with an "s", so "footnote" finds the footnotes part.
    const std::string part = main_related(pkg, kind + "s");
    for (const auto& id : xpath(main_doc(pkg), "//w:" + kind + "Reference/@w:id")) {
        // Notes are compared by text, because their ids change in a merge. A reference whose note
        // does not exist gives an empty string, which then shows in the comparison.
        out.push_back(part.empty() ? "no notes part"
                                   : xpath_first(pkg.xml(part),
                                                 "string(/*/w:" + kind + "[@w:id='" + id + "'])"));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Relationships

TEST(Relationships, PicturesKeepTheirBytesAndIdenticalOnesAreStoredOnce)
{
    // The three documents overlap on purpose: rId5 means one picture in the master and another in
    // the first chapter, and word/media/image1.png holds different bytes in the two.
    DocxBuilder master;
    master.body(picture_paragraph("rId5", 1) + sect("100"))
        .part("word/media/image1.png", "master logo")
        .relationship("word/document.xml", "rId5", image_rel, "media/image1.png");
    // Its second picture has the same bytes as the master's logo under another name, so only a
    // comparison of contents can tell that they are one picture.
    DocxBuilder first_chapter;
    first_chapter.body(picture_paragraph("rId5", 1) + picture_paragraph("rId6", 2) + sect("200"))
        .part("word/media/image1.png", "chapter picture")
        .part("word/media/logo.png", "master logo")
        .relationship("word/document.xml", "rId5", image_rel, "media/image1.png")
        .relationship("word/document.xml", "rId6", image_rel, "media/logo.png");
    // Here the first chapter's picture returns with a new part name and a new id. It has to be
    // matched with a part that the merge itself brought in, not with one of the master.
    DocxBuilder second_chapter;
    second_chapter.body(picture_paragraph("rId9", 1) + sect("200"))
        .part("word/media/pic.png", "chapter picture")
        .relationship("word/document.xml", "rId9", image_rel, "media/pic.png");

    const std::string out = merged({master, first_chapter, second_chapter});
    PackageView pkg(out);
    // One entry for each picture in body order: the master's, the first chapter's two, and the
    // second chapter's. The right bytes in the right place show that the references were moved
    // correctly.
    EXPECT_EQ(bytes_of_references(pkg, pkg.main_part(), "//a:blip/@r:embed"),
              (Lines{"master logo", "chapter picture", "master logo", "chapter picture"}));
    // The master's own logo serves the chapter that has it too; the chapters share one picture.
    Lines targets;
    // The bytes alone cannot show whether a picture was stored twice, so the part names are
    // collected as well, in the same order.
    for (const auto& id : xpath(main_doc(pkg), "//a:blip/@r:embed")) {
        targets.push_back(pkg.relationship(pkg.main_part(), id)->target);
    }
    // Index 2 is the first chapter's copy of the logo, which must lead to the part the master
    // already had.
    EXPECT_EQ(targets[2], "word/media/image1.png");
    EXPECT_EQ(targets[1], targets[3]);
    Lines stored;
    // Looks through the whole package, so a second copy would be found even if nothing referred to
    // it.
    for (const auto& name : pkg.names()) {
        if (pkg.bytes(name) == "chapter picture") {
            stored.push_back(name);
        }
    }
    EXPECT_EQ(stored, Lines{targets[1]});
}

TEST(Relationships, ExternalTargetsStayExternal)
{
    const auto hyperlink = [](const std::string& id, const std::string& text) {
        return "<w:p><w:hyperlink r:id=\"" + id + "\"><w:r><w:t>" + text +
               "</w:t></w:r></w:hyperlink></w:p>";
    };
    // Both documents use rId7 for a link, with different addresses. The later link therefore needs
    // an id of its own, or it would open the master's site.
    DocxBuilder master;
    master.body(hyperlink("rId7", "master site") + sect("100"))
        .relationship("word/document.xml", "rId7", hyperlink_rel, "https://example.com/master",
                      true);
    // The picture is linked rather than embedded: its blip carries r:link, and the relationship is
    // marked external, so there is no image part to carry.
    DocxBuilder later;
    later
        .body(hyperlink("rId7", "later site") + "<w:p>" + picture("rId8", 1, true) + "</w:p>" +
              sect("200"))
        .relationship("word/document.xml", "rId7", hyperlink_rel, "https://example.com/later", true)
        .relationship("word/document.xml", "rId8", image_rel, "https://example.com/picture.png",
                      true);

    PackageView pkg(merged({master, later}));
    EXPECT_EQ(bytes_of_references(pkg, pkg.main_part(), "//w:hyperlink/@r:id"),
              (Lines{"external https://example.com/master", "external https://example.com/later"}));
    EXPECT_EQ(bytes_of_references(pkg, pkg.main_part(), "//a:blip/@r:link"),
              (Lines{"external https://example.com/picture.png"}));
    // The address alone does not show that the relationship kept its kind, so the relationship
    // itself is looked up for its type.
    const auto* link =
        pkg.relationship(pkg.main_part(), xpath_first(main_doc(pkg), "//a:blip/@r:link"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->type, "image");
}

// The part relationship `id` of `part` leads to ("" when none).
std::string target_of(PackageView& pkg, const std::string& part, const std::string& id)
{
    // External targets also give an empty string, so a caller can pass the result on as the name
    // of a part without asking further.
    const test::PackageRelationship* rel = pkg.relationship(part, id);
    return rel != nullptr && !rel->external ? rel->target : std::string();
}

// The later document differs from case to case and so does the way from a reference to the bytes,
// so each case brings a function that walks it in the output.
struct CarriedPartCase
{
    const char* name;
    DocxBuilder later;
    // What the output's references lead to.
    std::function<Lines(PackageView&)> probe;
    Lines expected;
};

// The cases run against one master that uses the same part names and relationship ids with other
// content. A reference that was left as it stood would therefore find the master's bytes, and the
// comparison would show it.
TEST(Relationships, PartsComeWithTheirOwnRelationships)
{
    // The rId1 in here belongs to the chart part's own relationships, not to the main part's. The
    // case expects this text back unchanged, so the copied chart has to keep a relationship of
    // that id.
    const std::string chart_xml =
        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<c:externalData r:id=\"rId1\"/></c:chartSpace>";
    const auto graphic = [](const std::string& uri, const std::string& inner) {
        return "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"9525\" cy=\"9525\"/><wp:docPr "
               "id=\"1\" "
               "name=\"Graphic 1\"/><a:graphic><a:graphicData uri=\"" +
               uri + "\">" + inner +
               "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
    };
    const std::string chart_body =
        graphic("http://schemas.openxmlformats.org/drawingml/2006/chart",
                "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
                "r:id=\"rId4\"/>");
    const std::string dgm = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
    // One element with four relationship ids in attributes of different names. Each must be moved,
    // not just an attribute called r:id.
    const std::string diagram_body =
        graphic(dgm, "<dgm:relIds xmlns:dgm=\"" + dgm +
                         "\" r:dm=\"rId4\" r:lo=\"rId5\" r:qs=\"rId6\" r:cs=\"rId7\"/>");
    // The relId in the data part names a relationship of the main part, not of the data part. The
    // master has an rId8 of its own that leads to "<master-drawing/>", so an id left as it is
    // could lead there.
    const std::string diagram_data =
        "<dgm:dataModel xmlns:dgm=\"" + dgm +
        "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
        "<dgm:ptLst/><dgm:extLst><a:ext "
        "uri=\"http://schemas.microsoft.com/office/drawing/2008/diagram\">"
        "<dsp:dataModelExt xmlns:dsp=\"http://schemas.microsoft.com/office/drawing/2008/diagram\" "
        "relId=\"rId8\" "
        "minVer=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\"/></a:ext></"
        "dgm:extLst></dgm:dataModel>";
    const std::string diagram_type =
        "application/vnd.openxmlformats-officedocument.drawingml.diagram";
    const std::string ms_diagram_rel =
        "http://schemas.microsoft.com/office/2007/relationships/diagramDrawing";
    // Two references in one object: the preview picture and the embedded object itself. They have
    // different relationship types and lead to different parts.
    const std::string ole_body =
        "<w:p><w:r><w:object><v:shape id=\"_x0000_i1025\" style=\"width:10pt;height:10pt\">"
        "<v:imagedata r:id=\"rId5\" o:title=\"\"/></v:shape><o:OLEObject Type=\"Embed\" "
        "ProgID=\"Package\" ShapeID=\"_x0000_i1025\" DrawAspect=\"Icon\" ObjectID=\"_1\" "
        "r:id=\"rId6\"/></w:object></w:r></w:p>";
    const std::string numbering_decl = decl_w + decl_r +
                                       " xmlns:v=\"urn:schemas-microsoft-com:vml\""
                                       " xmlns:o=\"urn:schemas-microsoft-com:office:office\"";
    // Both documents get bullet id 0 and abstract list id 0 from here; only the list's number and
    // the picture's relationship differ. The merge has to keep the two bullets apart, since a
    // lookup by id 0 would find the first one for both.
    const auto picture_bullets = [&](const std::string& image_rel_id, const std::string& num_id) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:numbering" +
               numbering_decl +
               "><w:numPicBullet w:numPicBulletId=\"0\"><w:pict><v:shape id=\"_x0000_i1025\" "
               "style=\"width:9pt;height:9pt\"><v:imagedata r:id=\"" +
               image_rel_id +
               "\" o:title=\"\"/></v:shape>"
               "</w:pict></w:numPicBullet><w:abstractNum w:abstractNumId=\"0\"><w:nsid "
               "w:val=\"0000000B\"/>"
               "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/><w:lvlText "
               "w:val=\"x\"/><w:lvlPicBulletId "
               "w:val=\"0\"/></w:lvl></w:abstractNum><w:num w:numId=\"" +
               num_id +
               "\"><w:abstractNumId w:val=\"0\"/></w:num>"
               "</w:numbering>";
    };
    // The picture of each list paragraph's bullet, through its list's level.
    const auto bullet_pictures = [](PackageView& pkg) {
        // Four steps for a list paragraph: its w:num, the abstract list, the picture bullet named
        // by the level, and the image id inside that bullet. The last is looked up in the
        // numbering part, where the picture's relationship lives.
        Lines out;
        const std::string numbering = main_related(pkg, "numbering");
        xmlDoc* doc = pkg.xml(numbering);
        for (const auto& num : xpath(main_doc(pkg), "//w:numId/@w:val")) {
            const std::string abstract = xpath_first(doc, "string(/w:numbering/w:num[@w:numId='" +
                                                              num + "']/w:abstractNumId/@w:val)");
            const std::string bullet =
                xpath_first(doc, "string(/w:numbering/w:abstractNum[@w:abstractNumId='" + abstract +
                                     "']/w:lvl/w:lvlPicBulletId/@w:val)");
            const std::string id =
                xpath_first(doc, "string(/w:numbering/w:numPicBullet[@w:numPicBulletId='" + bullet +
                                     "']//v:imagedata/@r:id)");
            out.push_back(bytes_at(pkg, numbering, id));
        }
        return out;
    };
    CarriedPartCase cases[] = {
        {"a chart and the workbook it embeds",
         DocxBuilder()
             .body(chart_body + sect("200"))
             .part("word/charts/chart1.xml", chart_xml, chart_type)
             .part("word/embeddings/Workbook1.xlsx", "later workbook", xlsx_type)
             .relationship("word/document.xml", "rId4", chart_rel, "charts/chart1.xml")
             .relationship("word/charts/chart1.xml", "rId1", package_rel,
                           "../embeddings/Workbook1.xlsx"),
         [](PackageView& pkg) {
             // The way goes through the chart reference in the body to the chart part, then from
             // that part through its own rId1 to the workbook.
             const std::string chart =
                 target_of(pkg, pkg.main_part(), xpath_first(main_doc(pkg), "//c:chart/@r:id"));
             // A missing chart gives a word instead of a lookup in a part that does not exist, so
             // the mismatch can be read in the failure.
             return Lines{pkg.has(chart) ? pkg.bytes(chart) : "no chart",
                          bytes_at(pkg, chart, "rId1")};
         },
         {chart_xml, "later workbook"}},
        {"a SmartArt diagram, its parts, and the drawing its data names",
         DocxBuilder()
             .body(diagram_body + sect("200"))
             .part("word/diagrams/data1.xml", diagram_data, diagram_type + "Data+xml")
             .part("word/diagrams/layout1.xml", "<layout/>", diagram_type + "Layout+xml")
             .part("word/diagrams/quickStyle1.xml", "<style/>", diagram_type + "Style+xml")
             .part("word/diagrams/colors1.xml", "<colors/>", diagram_type + "Colors+xml")
             .part("word/diagrams/drawing1.xml", "<drawing/>",
                   "application/vnd.ms-office.drawingml.diagramDrawing+xml")
             .relationship("word/document.xml", "rId4", rel_base + "diagramData",
                           "diagrams/data1.xml")
             .relationship("word/document.xml", "rId5", rel_base + "diagramLayout",
                           "diagrams/layout1.xml")
             .relationship("word/document.xml", "rId6", rel_base + "diagramQuickStyle",
                           "diagrams/quickStyle1.xml")
             .relationship("word/document.xml", "rId7", rel_base + "diagramColors",
                           "diagrams/colors1.xml")
             .relationship("word/document.xml", "rId8", ms_diagram_rel, "diagrams/drawing1.xml"),
         [](PackageView& pkg) {
             // Layout, style and colours are reached directly from the body. The drawing takes one
             // more step, through the data part.
             Lines out;
             xmlDoc* main = main_doc(pkg);
             for (const char* attribute : {"lo", "qs", "cs"}) {
                 out.push_back(
                     bytes_at(pkg, pkg.main_part(),
                              xpath_first(main, std::string("string(//@r:") + attribute + ")")));
             }
             // The data part is found first, then the id inside it, and that id is looked up in
             // the main part's relationships. With "<drawing/>" expected, it must lead to the
             // later document's drawing and not to the master's.
             const std::string data =
                 target_of(pkg, pkg.main_part(), xpath_first(main, "string(//@r:dm)"));
             const std::string drawing =
                 pkg.has(data) ? xpath_first(pkg.xml(data), "string(//@relId)") : "";
             out.push_back(bytes_at(pkg, pkg.main_part(), drawing));
             return out;
         },
         {"<layout/>", "<style/>", "<colors/>", "<drawing/>"}},
        {"an embedded object and its picture",
         DocxBuilder()
             .body(ole_body + sect("200"))
             .part("word/media/image1.png", "later preview")
             .part("word/embeddings/oleObject1.bin", "later object", ole_type)
             .relationship("word/document.xml", "rId5", image_rel, "media/image1.png")
             .relationship("word/document.xml", "rId6", ole_rel, "embeddings/oleObject1.bin"),
         [](PackageView& pkg) {
             // A union of paths gives its nodes in document order. The picture stands before the
             // object in the markup, which is why the preview comes first in the expected list.
             return bytes_of_references(pkg, pkg.main_part(),
                                        "//v:imagedata/@r:id | //o:OLEObject/@r:id");
         },
         {"later preview", "later object"}},
        {"a VML picture named by o:relid",
         DocxBuilder()
             .body("<w:p><w:r><w:pict><v:shape id=\"_x0000_i1026\" "
                   "style=\"width:9pt;height:9pt\"><v:imagedata "
                   "o:relid=\"rId5\" o:title=\"\"/></v:shape></w:pict></w:r></w:p>" +
                   sect("200"))
             .part("word/media/image1.png", "later VML picture")
             .relationship("word/document.xml", "rId5", image_rel, "media/image1.png"),
         [](PackageView& pkg) {
             // The reference stands in an attribute of the Office namespace instead of r:id or
             // r:embed, so a merge that looked only for the r: attributes would leave it behind.
             return bytes_of_references(pkg, pkg.main_part(), "//v:imagedata/@o:relid");
         },
         {"later VML picture"}},
        {"an alternative format chunk",
         DocxBuilder()
             .body(p("L") + "<w:altChunk r:id=\"rId9\"/>" + sect("200"))
             .part("word/afchunk.htm", "<html>later</html>", html_type)
             .relationship("word/document.xml", "rId9", chunk_rel, "afchunk.htm"),
         [](PackageView& pkg) {
             // The master has a chunk with the same id, rId9, and the same part name, but other
             // text.
             return bytes_of_references(pkg, pkg.main_part(), "//w:altChunk/@r:id");
         },
         {"<html>later</html>"}},
        {"a picture bullet of a list",
         DocxBuilder()
             .body(list_paragraph("7", "item") + sect("200"))
             .part("word/numbering.xml", picture_bullets("rId1", "7"), numbering_type)
             .part("word/media/bullet.png", "later bullet")
             .relationship("word/document.xml", "rId2", numbering_rel, "numbering.xml")
             .relationship("word/numbering.xml", "rId1", image_rel, "media/bullet.png"),
         bullet_pictures,
         {"master bullet", "later bullet"}},
        // The documented choice for a kind of reference the merge does not know: the part is
        // copied as it is, under the same relationship type.
        {"a part of a kind the merge does not know",
         DocxBuilder()
             .body(graphic("urn:example", "<x:thing xmlns:x=\"urn:example\" r:id=\"rId5\"/>") +
                   sect("200"))
             .part("word/things/thing1.bin", "later thing", "application/x-thing")
             .relationship("word/document.xml", "rId5", "urn:example/relationships/thing",
                           "things/thing1.bin"),
         [](PackageView& pkg) {
             // The element is found by its local name, since its namespace is an invented one.
             // Besides the bytes, the relationship's type and the part's content type are
             // returned, because both have to come along with a part of an unknown kind.
             const std::string id =
                 xpath_first(main_doc(pkg), "string(//*[local-name()='thing']/@r:id)");
             const auto* rel = pkg.relationship(pkg.main_part(), id);
             return Lines{bytes_at(pkg, pkg.main_part(), id), rel != nullptr ? rel->type : "none",
                          rel != nullptr ? pkg.content_type(rel->target) : "none"};
         },
         {"later thing", "thing", "application/x-thing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The master holds parts of the same names and relationships of the same ids, with other
        // content.
        DocxBuilder master;
        // Its body has a list paragraph, so the bullet case sees the master's bullet first and
        // then the later one. The other parts are there to collide with the later documents' names
        // and ids.
        master.body(list_paragraph("3", "master item") + sect("100"))
            .part("word/charts/chart1.xml",
                  "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/"
                  "drawingml/2006/chart\"/>",
                  chart_type)
            .part("word/embeddings/Workbook1.xlsx", "master workbook", xlsx_type)
            .part("word/embeddings/oleObject1.bin", "master object", ole_type)
            .part("word/media/image1.png", "master picture")
            .part("word/media/bullet.png", "master bullet")
            .part("word/afchunk.htm", "<html>master</html>", html_type)
            .part("word/numbering.xml", picture_bullets("rId1", "3"), numbering_type)
            .part("word/diagrams/drawing1.xml", "<master-drawing/>",
                  "application/vnd.ms-office.drawingml.diagramDrawing+xml")
            .relationship("word/document.xml", "rId2", numbering_rel, "numbering.xml")
            .relationship("word/numbering.xml", "rId1", image_rel, "media/bullet.png")
            .relationship("word/document.xml", "rId4", chart_rel, "charts/chart1.xml")
            .relationship("word/charts/chart1.xml", "rId1", package_rel,
                          "../embeddings/Workbook1.xlsx")
            .relationship("word/document.xml", "rId5", image_rel, "media/image1.png")
            .relationship("word/document.xml", "rId6", ole_rel, "embeddings/oleObject1.bin")
            .relationship("word/document.xml", "rId8", ms_diagram_rel, "diagrams/drawing1.xml")
            .relationship("word/document.xml", "rId9", chunk_rel, "afchunk.htm");
        PackageView pkg(merged({master, c.later}));
        EXPECT_EQ(c.probe(pkg), c.expected);
    }
}

// What is left of an element after its reference could not be resolved. The expected lines are the
// elements' markup, the master's first where the expression selects both.
struct DroppedCase
{
    const char* name;
    std::string later_body;
    std::string expression;
    Lines expected;
};

// The master has relationships with the ids the later document names but cannot resolve: the
// moved content must not end up pointing at them.
void expect_dropped(const DroppedCase& c)
{
    // Uses rId5, rId7 and rId3 for a picture, a link and a header, the same ids the later bodies
    // name without defining them.
    const std::string master_body =
        picture_paragraph("rId5", 1) +
        "<w:p><w:hyperlink r:id=\"rId7\"><w:r><w:t>m</w:t></w:r></w:hyperlink></w:p>"
        "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId3\"/><w:pgSz w:w=\"100\" "
        "w:h=\"15840\"/></w:sectPr>";
    DocxBuilder master;
    master.body(master_body)
        .part("word/media/image1.png", "master picture")
        .part("word/header1.xml", story("hdr", p("master header")), header_type)
        .relationship("word/document.xml", "rId5", image_rel, "media/image1.png")
        .relationship("word/document.xml", "rId7", hyperlink_rel, "https://example.com/master",
                      true)
        .relationship("word/document.xml", "rId3", header_rel, "header1.xml");
    // The one relationship here is rId6, and its target is not added to the package. This gives
    // two kinds of trouble: an id that has no relationship, and a relationship that has no part.
    DocxBuilder later;
    later.body(c.later_body + sect("200"))
        .relationship("word/document.xml", "rId6", image_rel, "media/gone.png");
    PackageView pkg(merged({master, later}));
    // The selection covers the whole output, so it shows at once that the master's reference is
    // untouched and that the later one is gone.
    EXPECT_EQ(xpath(main_doc(pkg), c.expression), c.expected);
}

TEST(Relationships, AReferenceTheLaterDocumentCannotResolveIsDropped)
{
    // For a picture and a link the element stays and loses its attribute, so "<a:blip
    // r:embed=\"rId5\"/>" becomes "<a:blip/>" and the link keeps its text. A header reference is
    // removed as an element, and the section keeps its page size.
    const DroppedCase cases[] = {
        {"a picture",
         picture_paragraph("rId5", 2),
         "//a:blip",
         {"<a:blip r:embed=\"rId5\"/>", "<a:blip/>"}},
        {"a picture whose part is missing",
         picture_paragraph("rId6", 2),
         "//a:blip",
         {"<a:blip r:embed=\"rId5\"/>", "<a:blip/>"}},
        {"a hyperlink",
         "<w:p><w:hyperlink r:id=\"rId7\"><w:r><w:t>l</w:t></w:r></w:hyperlink></w:p>",
         "//w:hyperlink",
         {"<w:hyperlink r:id=\"rId7\"><w:r><w:t>m</w:t></w:r></w:hyperlink>",
          "<w:hyperlink><w:r><w:t>l</w:t></w:r></w:hyperlink>"}},
        {"the header of a section break",
         "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId3\"/><w:pgSz "
         "w:w=\"300\" w:h=\"15840\"/></w:sectPr></w:pPr></w:p>",
         "//w:pPr/w:sectPr[w:pgSz/@w:w='300']",
         {"<w:sectPr><w:pgSz w:w=\"300\" w:h=\"15840\"/></w:sectPr>"}},
    };
    // Each row builds and merges its own pair of documents, so no row can affect another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_dropped(c);
    }
}

// FAULT (open): fails today. Where the reference is required (c:chart/@r:id, the four
// dgm:relIds attributes), dropping only the attribute leaves markup that breaks the schema, which
// Word refuses; the element has to go with it.
TEST(Relationships, AnUnresolvableRequiredReferenceTakesItsElement)
{
    const auto graphic = [](const std::string& uri, const std::string& inner) {
        return "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"9525\" cy=\"9525\"/><wp:docPr "
               "id=\"2\" "
               "name=\"Graphic 2\"/><a:graphic><a:graphicData uri=\"" +
               uri + "\">" + inner +
               "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
    };
    const std::string dgm = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
    const DroppedCase cases[] = {
        {"a chart",
         graphic("http://schemas.openxmlformats.org/drawingml/2006/chart",
                 "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
                 "r:id=\"rId4\"/>"),
         "//c:chart",
         {}},
        {"a SmartArt diagram",
         graphic(dgm, "<dgm:relIds xmlns:dgm=\"" + dgm +
                          "\" r:dm=\"rId4\" r:lo=\"rId5\" r:qs=\"rId6\" r:cs=\"rId7\"/>"),
         "//dgm:relIds",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_dropped(c);
    }
}

// ---------------------------------------------------------------------------------------------
// Headers and footers of section breaks inside the body

TEST(SectionBreaks, HeadersAndFootersComeWithTheirPictures)
{
    // Page widths serve as marks throughout: 100 for the master's closing section, 300 for the
    // later document's inner break, and 200 for its closing section. The expressions below find a
    // section by its width.
    DocxBuilder master;
    master
        .body(p("M") +
              "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId3\"/><w:pgSz w:w=\"100\" "
              "w:h=\"15840\"/></w:sectPr>")
        .part("word/header1.xml", story("hdr", p("Master header")), header_type)
        .relationship("word/document.xml", "rId3", header_rel, "header1.xml");
    // The later document's two sections name the same header and footer. Its rId3 is also the id
    // of the master's header.
    const std::string references = "<w:headerReference w:type=\"default\" r:id=\"rId3\"/>"
                                   "<w:footerReference w:type=\"default\" r:id=\"rId4\"/>";
    // The header has a picture through a relationship of its own, so carrying the header means
    // carrying a second level of relationships.
    DocxBuilder later;
    later
        .body("<w:p><w:pPr><w:sectPr>" + references +
              "<w:pgSz w:w=\"300\" w:h=\"15840\"/></w:sectPr></w:pPr>"
              "<w:r><w:t>L</w:t></w:r></w:p>" +
              p("L2") + "<w:sectPr>" + references +
              "<w:pgSz w:w=\"200\" w:h=\"15840\"/></w:sectPr>")
        .part("word/header1.xml", story("hdr", p("Chapter header") + picture_paragraph("rId1", 1)),
              header_type)
        .part("word/footer1.xml", story("ftr", p("Chapter footer")), footer_type)
        .part("word/media/image1.png", "header picture")
        .relationship("word/document.xml", "rId3", header_rel, "header1.xml")
        .relationship("word/document.xml", "rId4", footer_rel, "footer1.xml")
        .relationship("word/header1.xml", "rId1", image_rel, "media/image1.png");

    const std::string out = merged({master, later});
    PackageView pkg(out);
    xmlDoc* main = main_doc(pkg);
    // Gives the part name behind the first reference the expression finds. "none" is not a part of
    // the package, so the assertions below then fail with that word.
    auto story_of = [&](const std::string& expression) {
        const auto* rel = pkg.relationship(pkg.main_part(), xpath_first(main, expression));
        return rel != nullptr ? rel->target : std::string("none");
    };
    // (The master's content ends with a section break of its own before the chapter's.)
    const std::string header =
        story_of("//w:pPr/w:sectPr[w:pgSz/@w:w='300']/w:headerReference/@r:id");
    const std::string footer =
        story_of("//w:pPr/w:sectPr[w:pgSz/@w:w='300']/w:footerReference/@r:id");
    // The parts must exist before their XML is read, so these two end the test if they fail.
    ASSERT_TRUE(pkg.has(header)) << header;
    ASSERT_TRUE(pkg.has(footer)) << footer;
    EXPECT_EQ(xpath(pkg.xml(header), "//w:t/text()"), Lines{"Chapter header"});
    // The id is resolved from the copied header's own relationships, which shows that they were
    // copied with it.
    EXPECT_EQ(bytes_of_references(pkg, header, "//a:blip/@r:embed"), Lines{"header picture"});
    EXPECT_EQ(xpath(pkg.xml(footer), "//w:t/text()"), Lines{"Chapter footer"});
    // The master's own section keeps its own header, unchanged.
    const std::string master_header =
        story_of("/w:document/w:body/w:sectPr/w:headerReference/@r:id");
    EXPECT_EQ(master_header, "word/header1.xml");
    // Compared as bytes: the master's header is still the part it was, under its old name,
    // although the later one had that name too.
    EXPECT_EQ(pkg.bytes(master_header), story("hdr", p("Master header")));
}

// ---------------------------------------------------------------------------------------------
// Footnotes and endnotes

TEST(Notes, CarriedWithFreshIdsAndTheirPictures)
{
    for (const std::string kind : {"footnote", "endnote"}) {
        SCOPED_TRACE(kind);
        const std::string part = "word/" + kind + "s.xml";
        const std::string rel = kind == "footnote" ? footnotes_rel : endnotes_rel;
        const std::string type = kind == "footnote" ? footnotes_type : endnotes_type;
        // A paragraph with some text and one reference. It serves both documents, so the same note
        // id can mean different notes.
        const auto reference = [&](const std::string& id) {
            return "<w:p><w:r><w:t>x</w:t></w:r><w:r><w:" + kind + "Reference w:id=\"" + id +
                   "\"/></w:r></w:p>";
        };
        // Note 1 exists in both documents with different text, so the later note needs a new id
        // and its reference must follow.
        DocxBuilder master;
        master.body(reference("1") + sect("100"))
            .part(part, notes_part(kind.c_str(), note(kind.c_str(), "1", "Master note")), type)
            .relationship("word/document.xml", "rId2", rel, kind + "s.xml");
        // The body refers to note 2 before note 1, the reverse of their order in the part. A merge
        // that matched notes by position would swap their texts.
        DocxBuilder later;
        // The second note holds a picture through rId1 of the notes part. Since its content moves
        // into the master's notes part, that part needs a relationship to the picture.
        later.body(reference("2") + reference("1") + sect("200"))
            .part(part,
                  notes_part(kind.c_str(), note(kind.c_str(), "1", "Later one") + "<w:" + kind +
                                               " w:id=\"2\">" + p("Later two") +
                                               picture_paragraph("rId1", 4) + "</w:" + kind + ">"),
                  type)
            .part("word/media/image1.png", "note picture")
            .relationship("word/document.xml", "rId2", rel, kind + "s.xml")
            .relationship(part, "rId1", image_rel, "media/image1.png");

        PackageView pkg(merged({master, later}));
        // Read in body order through the new ids: the master's note, then the later two in the
        // order in which the body names them.
        EXPECT_EQ(referenced_notes(pkg, kind), (Lines{"Master note", "Later two", "Later one"}));
        const std::string notes = main_related(pkg, kind + "s");
        // The picture is looked up from the merged notes part, not from the main part, because
        // that is where the reference now stands.
        EXPECT_EQ(bytes_of_references(pkg, notes, "//a:blip/@r:embed"), Lines{"note picture"});
    }
}

// A master whose notes relationship leads to no part: the later documents' notes go where it
// points, under that one relationship; one that cannot lead to a part of the package is damage.
TEST(Notes, AMasterWhoseNotesRelationshipLeadsNowhere)
{
    // Takes a copy and returns it with a notes part added, so the document given by the caller is
    // not changed.
    const auto with_note = [](DocxBuilder d) {
        return d
            .part("word/footnotes.xml", notes_part("footnote", note("footnote", "1", "Later note")),
                  footnotes_type)
            .relationship("word/document.xml", "rId2", footnotes_rel, "footnotes.xml");
    };
    DocxBuilder later = with_note(DocxBuilder().body(
        "<w:p><w:r><w:t>x</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>" +
        sect("200")));
    // The target is relative to word/, so it stands for word/notes/missing.xml, a part this
    // document does not add.
    DocxBuilder master;
    master.body(p("master") + sect("100"))
        .relationship("word/document.xml", "rId7", footnotes_rel, "notes/missing.xml");
    PackageView pkg(merged({master, later}));
    // The note can be reached only if the merge created the missing part and filled it. The next
    // lines check that it has the name the master gave and that no second relationship of the type
    // was added.
    EXPECT_EQ(referenced_notes(pkg, "footnote"), Lines{"Later note"});
    EXPECT_EQ(main_related(pkg, "footnotes"), "word/notes/missing.xml");
    EXPECT_EQ(
        xpath(pkg.xml("word/_rels/document.xml.rels"), "count(//*[@Type='" + footnotes_rel + "'])"),
        Lines{"1"});

    TempDir dir;
    // Here the relationship is external, so there is no part name at which the notes could be put,
    // and the merge has to refuse.
    DocxBuilder external;
    external.body(p("master") + sect("100"))
        .relationship("word/document.xml", "rId7", footnotes_rel, "http://example.com/notes.xml",
                      true);
    // Written and merged by hand instead of through merged(), because an error is expected and its
    // text contains the file's path.
    external.write(dir.file("master.docx"));
    later.write(dir.file("later.docx"));
    try {
        merge_to_memory({dir.file("master.docx"), dir.file("later.docx")});
        // Reached only when no error was thrown. Without it the test would pass when the merge
        // succeeds.
        ADD_FAILURE() << "the merge succeeded";
    } catch (const Error& e) {
        // The whole message is compared. It must name the master's file and the relationship's id,
        // since the damage is there and not in the later document.
        EXPECT_EQ(std::string(e.what()),
                  "cannot read '" + dir.file("master.docx") +
                      "': its relationship 'rId7' points to a part the package does not hold (the "
                      "file is damaged)");
    }
}

TEST(Notes, AMasterWithoutNotesGetsAPartWithItsSeparators)
{
    for (const std::string kind : {"footnote", "endnote"}) {
        SCOPED_TRACE(kind);
        const std::string rel = kind == "footnote" ? footnotes_rel : endnotes_rel;
        const std::string type = kind == "footnote" ? footnotes_type : endnotes_type;
        DocxBuilder master;
        // The settings have an element on either side of the place where the note properties
        // belong, so that a wrong position can be noticed.
        master.body(p("M") + sect("100"))
            .part("word/settings.xml",
                  "<w:settings" + decl_w +
                      "><w:zoom w:percent=\"100\"/><w:defaultTabStop w:val=\"720\"/>"
                      "<w:compat/></w:settings>",
                  settings_type)
            .relationship("word/document.xml", "rId1", settings_rel, "settings.xml");
        DocxBuilder later;
        // A single note with an id that is neither 0 nor 1, so an id that survived by chance would
        // not look like a new one.
        later.body("<w:p><w:r><w:" + kind + "Reference w:id=\"5\"/></w:r></w:p>" + sect("200"))
            .part("word/" + kind + "s.xml",
                  notes_part(kind.c_str(), note(kind.c_str(), "5", "Later note")), type)
            .relationship("word/document.xml", "rId2", rel, kind + "s.xml");

        PackageView pkg(merged({master, later}));
        EXPECT_EQ(referenced_notes(pkg, kind), Lines{"Later note"});
        const std::string notes = main_related(pkg, kind + "s");
        // The part's name is needed for the lookups that follow, so an absent part ends the test
        // here.
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(pkg.content_type(notes), type);
        // Notes that carry a w:type are not notes of the text but the separator lines. A new part
        // has to have both kinds, with the ids -1 and 0 that the settings refer to.
        EXPECT_EQ(xpath(pkg.xml(notes), "/*/w:" + kind + "[@w:type]/@w:type"),
                  (Lines{"separator", "continuationSeparator"}));
        EXPECT_EQ(xpath(pkg.xml(notes), "/*/w:" + kind + "[@w:type]/@w:id"), (Lines{"-1", "0"}));
        EXPECT_EQ(
            xpath(pkg.xml(notes), "count(/*/w:" + kind + "[@w:type='separator']//w:separator)"),
            Lines{"1"});
        // The settings name the separators, where Word keeps them.
        const std::string settings = main_related(pkg, "settings");
        EXPECT_EQ(xpath(pkg.xml(settings), "/w:settings/w:" + kind + "Pr"),
                  Lines{"<w:" + kind + "Pr><w:" + kind + " w:id=\"-1\"/><w:" + kind +
                        " w:id=\"0\"/></w:" + kind + "Pr>"});
        // The schema fixes the order of the settings: after w:zoom and w:defaultTabStop the note
        // properties are third and stand before w:compat. At the end of the part they would be out
        // of order.
        EXPECT_EQ(xpath(pkg.xml(settings), "local-name(/w:settings/*[3])"), Lines{kind + "Pr"});
    }
}

// ---------------------------------------------------------------------------------------------
// Comments

// Each comment of the output: its text, its resolved state and the comment it answers (through
// the extended part, by paragraph id), whether it has a durable id of its own, and the date kept
// under that durable id.
Lines comment_view(PackageView& pkg)
{
    Lines out;
    // Four parts describe the comments, and the last three are optional here. A part that is
    // absent simply adds nothing to the line.
    const std::string comments = main_related(pkg, "comments");
    const std::string extended = main_related(pkg, "commentsExtended");
    const std::string ids = main_related(pkg, "commentsIds");
    const std::string extensible = main_related(pkg, "commentsExtensible");
    if (comments.empty()) {
        return out;
    }
    xmlDoc* doc = pkg.xml(comments);
    // Durable ids met so far in the whole part, so that a second comment with the same one can be
    // told from the first.
    std::set<std::string> durable;
    for (xmlNode* comment : test::xpath_nodes(doc, "/w:comments/w:comment")) {
        const std::string text = xpath_first(doc, "string(.)", comment);
        // The other parts know a comment by the id of its last paragraph, so this value, not w:id,
        // is the key for the lookups below.
        const std::string para = xpath_first(doc, "string(w:p[last()]/@w14:paraId)", comment);
        std::string line = text;
        if (!extended.empty()) {
            xmlDoc* ex = pkg.xml(extended);
            // The path to this comment's entry, used twice: for its resolved state and for the
            // paragraph id of the comment it answers.
            const std::string entry = "/w15:commentsEx/w15:commentEx[@w15:paraId='" + para + "']";
            line += " done=" + xpath_first(ex, "string(" + entry + "/@w15:done)");
            const std::string parent = xpath_first(ex, "string(" + entry + "/@w15:paraIdParent)");
            if (!parent.empty()) {
                // The parent is given as a paragraph id. It is turned back into the text of the
                // comment whose last paragraph has that id, so the line does not depend on the new
                // ids.
                line += " answers=" +
                        xpath_first(doc, "string(/w:comments/w:comment[w:p[last()]/@w14:paraId='" +
                                             parent + "'])");
            }
        }
        if (!ids.empty()) {
            const std::string d = xpath_first(
                pkg.xml(ids), "string(/w16cid:commentsIds/w16cid:commentId[@w16cid:paraId='" +
                                  para + "']/@w16cid:durableId)");
            // Three outcomes: no id, an id seen for the first time, and one that an earlier
            // comment already has. The insertion reports which of the last two applies, so the set
            // is filled and asked in one step.
            line += d.empty()                  ? " no durable id"
                    : durable.insert(d).second ? " durable id"
                                               : " durable id again";
            // The date is stored under the durable id instead of the paragraph id, so it can be
            // found only after that one. A full line reads "Later reply done=0 answers=Later open
            // durable id dated 2024-02-02T00:00:00Z".
            if (!d.empty() && !extensible.empty()) {
                line += " dated " +
                        xpath_first(pkg.xml(extensible),
                                    "string(//w16cex:commentExtensible[@w16cex:durableId='" + d +
                                        "']/@w16cex:dateUtc)");
            }
        }
        out.push_back(line);
    }
    return out;
}

// The comment text each mark of that kind in the main part names, in body order.
Lines marked_comments(PackageView& pkg, const std::string& mark)
{
    Lines out;
    xmlDoc* comments = pkg.xml(main_related(pkg, "comments"));
    // The mark is an element name without its prefix. Ids are translated to text here too, so a
    // mark that names the wrong comment shows the wrong text.
    for (const auto& id : xpath(main_doc(pkg), "//w:" + mark + "/@w:id")) {
        out.push_back(xpath_first(comments, "string(/w:comments/w:comment[@w:id='" + id + "'])"));
    }
    return out;
}

// The comment has one paragraph, which is therefore also its last, and its id is the one the
// extended parts have to use.
std::string comment(const std::string& id, const std::string& para, const std::string& text)
{
    return "<w:comment w:id=\"" + id + "\" w:author=\"A\" w:initials=\"A\"><w:p w14:paraId=\"" +
           para + "\"><w:r><w:t>" + text + "</w:t></w:r></w:p></w:comment>";
}

// Changes the document it is given and returns the same one for chaining. The ids rId11 to rId14
// are used for the four parts, so a document must not use them for something else.
DocxBuilder& with_comments(DocxBuilder& doc, const std::string& comments,
                           const std::string& extended, const std::string& ids,
                           const std::string& extensible)
{
    return doc.part("word/comments.xml", story("comments", comments), comments_type)
        .part("word/commentsExtended.xml",
              "<w15:commentsEx" + decl_w15 + decl_mc + " mc:Ignorable=\"w15\">" + extended +
                  "</w15:commentsEx>",
              comments_extended_type)
        .part("word/commentsIds.xml",
              "<w16cid:commentsIds" + decl_w16cid + decl_mc + " mc:Ignorable=\"w16cid\">" + ids +
                  "</w16cid:commentsIds>",
              comments_ids_type)
        .part("word/commentsExtensible.xml",
              "<w16cex:commentsExtensible" + decl_w16cex + decl_mc + " mc:Ignorable=\"w16cex\">" +
                  extensible + "</w16cex:commentsExtensible>",
              comments_extensible_type)
        .relationship("word/document.xml", "rId11", comments_rel, "comments.xml")
        .relationship("word/document.xml", "rId12", comments_extended_rel, "commentsExtended.xml")
        .relationship("word/document.xml", "rId13", comments_ids_rel, "commentsIds.xml")
        .relationship("word/document.xml", "rId14", comments_extensible_rel,
                      "commentsExtensible.xml");
}

// One entry of the extensible part. It is tied to a comment by the durable id, so the same id has
// to appear in the ids part.
std::string dated(const std::string& durable_id, const std::string& date)
{
    return "<w16cex:commentExtensible w16cex:durableId=\"" + durable_id + "\" w16cex:dateUtc=\"" +
           date + "\"/>";
}

TEST(Comments, RangesReferencesAndExtendedPartsMoveTogether)
{
    // The later document's first comment has the paragraph id and durable id of the master's.
    DocxBuilder later;
    // The two ranges begin together and end apart, each followed by its reference. The ids 0 and 1
    // must be replaced alike in start, end and reference, or a range would lose its comment.
    later.body(
        "<w:p><w:commentRangeStart w:id=\"0\"/><w:commentRangeStart w:id=\"1\"/><w:r><w:t>l</w:t>"
        "</w:r><w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r>"
        "<w:commentRangeEnd w:id=\"1\"/><w:r><w:commentReference w:id=\"1\"/></w:r></w:p>" +
        sect("200"));
    // The second comment answers the first through the paragraph id 0A000001. When the first one
    // gets a new paragraph id, the reply's parent has to change with it.
    with_comments(
        later, comment("0", "0A000001", "Later open") + comment("1", "0A000002", "Later reply"),
        "<w15:commentEx w15:paraId=\"0A000001\" w15:done=\"1\"/>"
        "<w15:commentEx w15:paraId=\"0A000002\" w15:paraIdParent=\"0A000001\" w15:done=\"0\"/>",
        "<w16cid:commentId w16cid:paraId=\"0A000001\" w16cid:durableId=\"11111111\"/>"
        "<w16cid:commentId w16cid:paraId=\"0A000002\" w16cid:durableId=\"22222222\"/>",
        dated("11111111", "2024-01-01T00:00:00Z") + dated("22222222", "2024-02-02T00:00:00Z"));
    DocxBuilder master_with_comments;
    master_with_comments.body(
        "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>m</w:t></w:r>"
        "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>" +
        sect("100"));
    // The master's comment has the same w:id, paragraph id and durable id as the later document's
    // first one, but another date and state. Mixing up any of them would show in the line.
    with_comments(master_with_comments, comment("0", "0A000001", "Master comment"),
                  "<w15:commentEx w15:paraId=\"0A000001\" w15:done=\"0\"/>",
                  "<w16cid:commentId w16cid:paraId=\"0A000001\" w16cid:durableId=\"11111111\"/>",
                  dated("11111111", "2020-01-01T00:00:00Z"));
    // A master with no comment parts at all, so that they have to be created instead of extended.
    DocxBuilder master_without;
    master_without.body(p("m") + sect("100"));

    const struct
    {
        const char* name;
        DocxBuilder master;
        Lines expected;
        Lines marks;
    } cases[] = {
        {"into a master with comments",
         master_with_comments,
         {"Master comment done=0 durable id dated 2020-01-01T00:00:00Z",
          "Later open done=1 durable id dated 2024-01-01T00:00:00Z",
          "Later reply done=0 answers=Later open durable id dated 2024-02-02T00:00:00Z"},
         {"Master comment", "Later open", "Later reply"}},
        {"into a master without comments",
         master_without,
         {"Later open done=1 durable id dated 2024-01-01T00:00:00Z",
          "Later reply done=0 answers=Later open durable id dated 2024-02-02T00:00:00Z"},
         {"Later open", "Later reply"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageView pkg(merged({c.master, later}));
        EXPECT_EQ(comment_view(pkg), c.expected);
        // Start, end and reference are checked one by one, since a comment needs the three to
        // agree.
        for (const char* mark : {"commentRangeStart", "commentRangeEnd", "commentReference"}) {
            SCOPED_TRACE(mark);
            EXPECT_EQ(marked_comments(pkg, mark), c.marks);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Lists

struct ListItem
{
    std::string line;     // "<text>: <numFmt> <lvlText>", or "<text>: none"
    std::string num;      // the output's w:num
    std::string abstract; // its w:abstractNum
};

// Each body paragraph as a list item: its numbering given on the paragraph, or by its style (the
// basedOn chain, or the default paragraph style); a list defined by a list style through that
// style's list.
std::vector<ListItem> list_items(PackageView& pkg)
{
    std::vector<ListItem> out;
    xmlDoc* main = main_doc(pkg);
    // A document may lack either part. The pointers are tested before use, and without numbering
    // each paragraph counts as no list item.
    xmlDoc* styles = pkg.xml(main_related(pkg, "styles"));
    xmlDoc* numbering = pkg.xml(main_related(pkg, "numbering"));
    // Takes only paragraphs that are direct children of the body, so text in table cells is not
    // listed.
    for (xmlNode* para : test::xpath_nodes(main, "/w:document/w:body/w:p")) {
        ListItem item;
        const std::string text = xpath_first(main, "string(.)", para);
        std::string num = xpath_first(main, "string(w:pPr/w:numPr/w:numId/@w:val)", para);
        std::string level = xpath_first(main, "string(w:pPr/w:numPr/w:ilvl/@w:val)", para);
        std::string style = xpath_first(main, "string(w:pPr/w:pStyle/@w:val)", para);
        // A paragraph that names no style has the default paragraph style, which may bring a list
        // as well.
        if (styles != nullptr && style.empty()) {
            style = xpath_first(
                styles,
                "string(/w:styles/w:style[@w:type='paragraph' and @w:default='1']/@w:styleId)");
        }
        // Walks up the basedOn chain until a style gives a list. The limit of ten steps ends the
        // walk if styles are based on each other in a circle.
        for (int depth = 0; num.empty() && styles != nullptr && !style.empty() && depth < 10;
             ++depth) {
            const std::string s = "/w:styles/w:style[@w:styleId='" + style + "']";
            num = xpath_first(styles, "string(" + s + "/w:pPr/w:numPr/w:numId/@w:val)");
            // A level found earlier is kept, so the paragraph's own comes before its style's, and
            // a style's before that of the one it is based on.
            if (level.empty()) {
                level = xpath_first(styles, "string(" + s + "/w:pPr/w:numPr/w:ilvl/@w:val)");
            }
            style = xpath_first(styles, "string(" + s + "/w:basedOn/@w:val)");
        }
        // Number 0 switches a list off. It is a value and not an absence, so it stops the walk
        // above and is treated as no list only here.
        if (num.empty() || num == "0" || numbering == nullptr) {
            item.line = text + ": none";
            out.push_back(item);
            continue;
        }
        item.num = num;
        item.abstract = xpath_first(numbering, "string(/w:numbering/w:num[@w:numId='" + num +
                                                   "']/w:abstractNumId/@w:val)");
        // A list that takes its levels from a list style: the style's own list.
        const std::string link =
            xpath_first(numbering, "string(/w:numbering/w:abstractNum[@w:abstractNumId='" +
                                       item.abstract + "']/w:numStyleLink/@w:val)");
        // Follows the style to the list that has the levels. In the list style test below, number
        // 1 leads to abstract list 1, which has only a link to "MyList"; that style names number
        // 2, which leads to abstract list 0 with the levels.
        if (!link.empty() && styles != nullptr) {
            const std::string linked =
                xpath_first(styles, "string(/w:styles/w:style[@w:styleId='" + link +
                                        "']/w:pPr/w:numPr/w:numId/@w:val)");
            item.abstract = xpath_first(numbering, "string(/w:numbering/w:num[@w:numId='" + linked +
                                                       "']/w:abstractNumId/@w:val)");
        }
        // A level that was given nowhere is the first one, which has the index 0.
        const std::string lvl = "/w:numbering/w:abstractNum[@w:abstractNumId='" + item.abstract +
                                "']/w:lvl[@w:ilvl='" + (level.empty() ? "0" : level) + "']";
        // Format and text are read from the output's level, so "decimal %1." stands for a numbered
        // item and "bullet o" for one with the letter o as its bullet.
        item.line = text + ": " + xpath_first(numbering, "string(" + lvl + "/w:numFmt/@w:val)") +
                    " " + xpath_first(numbering, "string(" + lvl + "/w:lvlText/@w:val)");
        out.push_back(item);
    }
    return out;
}

// Drops the ids, which depend on the merge, and keeps the part that can be compared with fixed
// text.
Lines lines_of(const std::vector<ListItem>& items)
{
    Lines out;
    for (const auto& i : items) {
        out.push_back(i.line);
    }
    return out;
}

// The first later document matters most here: its list ids are claimed before anything else reads
// the master's numbering (two w:num with numId 1 once made its bullets show as the master's
// numbers).
TEST(Lists, EachDocumentKeepsListsOfItsOwn)
{
    // The master and the later document agree in list number, abstract id and nsid and differ only
    // in how the level looks. A list matched by any of these ids would take on the wrong format.
    DocxBuilder master;
    master.body(list_paragraph("1", "m1") + sect("100"))
        .part("word/numbering.xml",
              numbering_part(abstract_num("0", "11111111", "decimal", "%1.") + num("1", "0")),
              numbering_type)
        .relationship("word/document.xml", "rId1", numbering_rel, "numbering.xml");
    // The second paragraph has number 0, which means no list. Renumbering it like other list ids
    // would turn it into a list item.
    DocxBuilder later;
    later.body(list_paragraph("1", "l1") + list_paragraph("0", "not a list") + sect("200"))
        .part(
            "word/numbering.xml",
            numbering_part(abstract_num("0", "11111111", "bullet", "\xE2\x80\xA2") + num("1", "0")),
            numbering_type)
        .relationship("word/document.xml", "rId1", numbering_rel, "numbering.xml");

    // The later document is merged twice, so it also meets the lists its own first copy brought
    // in.
    PackageView pkg(merged({master, later, later}));
    const auto items = list_items(pkg);
    EXPECT_EQ(lines_of(items),
              (Lines{"m1: decimal %1.", "l1: bullet \xE2\x80\xA2", "not a list: none",
                     "l1: bullet \xE2\x80\xA2", "not a list: none"}));
    // The same list in two later documents is two lists: it does not continue across them.
    ASSERT_EQ(items.size(), 5u);
    // Three different numbers and three different abstract lists. A shared one would make the
    // second copy go on counting where the first had stopped.
    EXPECT_EQ((std::set<std::string>{items[0].num, items[1].num, items[3].num}).size(), 3u);
    EXPECT_EQ(
        (std::set<std::string>{items[0].abstract, items[1].abstract, items[3].abstract}).size(),
        3u);
    // The inputs all have the same nsid, so three distinct values mean the merge gave new ones to
    // the lists it brought in.
    const Lines nsids =
        xpath(pkg.xml(main_related(pkg, "numbering")), "//w:abstractNum/w:nsid/@w:val");
    EXPECT_EQ(nsids.size(), 3u);
    EXPECT_EQ(std::set<std::string>(nsids.begin(), nsids.end()).size(), 3u)
        << ::testing::PrintToString(nsids);
    // The paragraphs without a list still say 0 after the merge, which is stronger than the "none"
    // above, since that would also cover a number that was removed.
    EXPECT_EQ(xpath(main_doc(pkg), "//w:p[string(.)='not a list']/w:pPr/w:numPr/w:numId/@w:val"),
              (Lines{"0", "0"}));
}

// What the later document's style says, what the reader should see, and the style the paragraph
// should have afterwards. The last two are separate because a paragraph may take the master's
// style and still keep its own list.
struct StyleListCase
{
    const char* name;
    std::string later_styles;
    std::string later_style_id;
    Lines expected;
    std::string expected_style; // the pStyle of the moved paragraph
};

// The master's "List Bullet" is numbered in decimal through list 5, the later one's is a bullet.
// Styles are matched by name and the master's is kept, so the moved paragraph must carry its own
// list to stay a bullet.
TEST(Lists, AListGivenByAStyleKeepsItsFormat)
{
    const auto numbered = [](const std::string& num_id) {
        return "<w:pPr><w:numPr><w:numId w:val=\"" + num_id + "\"/></w:numPr></w:pPr>";
    };
    // In the third row the later style numbers nothing, but the master's style of that name does.
    // The paragraph takes the master's style and must still show no number, so the list has to be
    // switched off on it.
    StyleListCase cases[] = {
        {"a style of the same name and id",
         style("paragraph", "ListBullet", "List Bullet", numbered("1")),
         "ListBullet",
         {"m item: decimal %1.", "item: bullet o"},
         "ListBullet"},
        {"a style of the same name under another id",
         style("paragraph", "Punktliste", "List Bullet", numbered("1")),
         "Punktliste",
         {"m item: decimal %1.", "item: bullet o"},
         "ListBullet"},
        {"a style of the same name that numbers nothing",
         style("paragraph", "ListBullet", "List Bullet"),
         "ListBullet",
         {"m item: decimal %1.", "item: none"},
         "ListBullet"},
        {"a style the master lacks",
         style("paragraph", "Steps", "Steps", numbered("1")),
         "Steps",
         {"m item: decimal %1.", "item: bullet o"},
         "Steps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocxBuilder master;
        // Uses list 5 and abstract list 4, unlike the later document's 1 and 0, so an id that was
        // not translated finds no list in the master.
        master.body(styled_paragraph("ListBullet", "m item") + sect("100"))
            .part("word/styles.xml",
                  styles_part(style("paragraph", "ListBullet", "List Bullet", numbered("5"))),
                  styles_type)
            .part("word/numbering.xml",
                  numbering_part(abstract_num("4", "11111111", "decimal", "%1.") + num("5", "4")),
                  numbering_type)
            .relationship("word/document.xml", "rId1", styles_rel, "styles.xml")
            .relationship("word/document.xml", "rId2", numbering_rel, "numbering.xml");
        DocxBuilder later;
        // Its numbering has a bullet list in each case, also in the one whose style does not use
        // it.
        later.body(styled_paragraph(c.later_style_id, "item") + sect("200"))
            .part("word/styles.xml", styles_part(c.later_styles), styles_type)
            .part("word/numbering.xml",
                  numbering_part(abstract_num("0", "22222222", "bullet", "o") + num("1", "0")),
                  numbering_type)
            .relationship("word/document.xml", "rId1", styles_rel, "styles.xml")
            .relationship("word/document.xml", "rId2", numbering_rel, "numbering.xml");
        PackageView pkg(merged({master, later}));
        EXPECT_EQ(lines_of(list_items(pkg)), c.expected);
        // Checked next to the visible format, because the format alone would also be right if the
        // style had been copied under a new id.
        EXPECT_EQ(xpath(main_doc(pkg), "//w:p[string(.)='item']/w:pPr/w:pStyle/@w:val"),
                  Lines{c.expected_style});
    }
}

// A list style and its list refer to each other: the style names a number, and the abstract list
// behind it names the style. Both have to be carried so that the pair still fits together.
TEST(Lists, AListStyleComesWithTheListItDefines)
{
    // Both documents have the list style "My List"; each numbers its own way.
    const auto numbering = [](const std::string& format, const std::string& text) {
        // Two abstract lists: 0 holds the levels and says it defines "MyList", while 1 has no
        // levels and only points to that style. The paragraphs use number 1 and so reach the
        // levels through the style.
        return numbering_part(
            "<w:abstractNum w:abstractNumId=\"0\"><w:nsid w:val=\"0000000C\"/><w:styleLink "
            "w:val=\"MyList\"/><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"" +
            format + "\"/><w:lvlText w:val=\"" + text +
            "\"/></w:lvl></w:abstractNum><w:abstractNum "
            "w:abstractNumId=\"1\"><w:nsid w:val=\"0000000D\"/><w:numStyleLink w:val=\"MyList\"/>"
            "</w:abstractNum>" +
            num("1", "1") + num("2", "0"));
    };
    const std::string styles =
        styles_part(style("numbering", "MyList", "My List",
                          "<w:pPr><w:numPr><w:numId w:val=\"2\"/></w:numPr></w:pPr>"));
    // Both documents come from here and have the same ids and style name. They differ in text,
    // level format and the page width that marks the section.
    const auto document = [&](const std::string& text, const std::string& format,
                              const std::string& level_text, const std::string& marker) {
        DocxBuilder doc;
        doc.body(list_paragraph("1", text) + sect(marker))
            .part("word/numbering.xml", numbering(format, level_text), numbering_type)
            .part("word/styles.xml", styles, styles_type)
            .relationship("word/document.xml", "rId1", numbering_rel, "numbering.xml")
            .relationship("word/document.xml", "rId2", styles_rel, "styles.xml");
        return doc;
    };
    PackageView pkg(
        merged({document("m", "bullet", "o", "100"), document("l", "decimal", "(%1)", "200")}));
    // If the later list still went through the master's style of the same name, its item would
    // read "bullet o" instead of "decimal (%1)".
    EXPECT_EQ(lines_of(list_items(pkg)), (Lines{"m: bullet o", "l: decimal (%1)"}));
}

// ---------------------------------------------------------------------------------------------
// Styles

TEST(Styles, MatchedByNameNotById)
{
    // Three kinds of style, one for paragraphs, one for characters and one for tables, each with
    // the id an English program would write.
    DocxBuilder master;
    master.body(p("M") + sect("100"))
        .part("word/styles.xml",
              styles_part(style("paragraph", "Heading1", "heading 1") +
                          style("character", "Strong", "Strong") +
                          style("table", "TableGrid", "Table Grid")),
              styles_type)
        .relationship("word/document.xml", "rId1", styles_rel, "styles.xml");
    // The same three names under other ids. Each kind is referred to by an element of its own in
    // the body, and those references must be changed to the master's ids.
    DocxBuilder later;
    later
        .body(styled_paragraph("Overskrift1", "h") +
              "<w:p><w:r><w:rPr><w:rStyle w:val=\"Sterk\"/></w:rPr><w:t>s</w:t></w:r></w:p>"
              "<w:tbl><w:tblPr><w:tblStyle "
              "w:val=\"Tabellrutenett\"/></w:tblPr><w:tblGrid/><w:tr><w:tc>" +
              p("t") + "</w:tc></w:tr></w:tbl>" + sect("200"))
        .part("word/styles.xml",
              styles_part(style("paragraph", "Overskrift1", "heading 1") +
                          style("character", "Sterk", "Strong") +
                          style("table", "Tabellrutenett", "Table Grid")),
              styles_type)
        .relationship("word/document.xml", "rId1", styles_rel, "styles.xml");

    PackageView pkg(merged({master, later}));
    xmlDoc* main = main_doc(pkg);
    EXPECT_EQ(xpath(main, "//w:pStyle/@w:val"), Lines{"Heading1"});
    EXPECT_EQ(xpath(main, "//w:rStyle/@w:val"), Lines{"Strong"});
    EXPECT_EQ(xpath(main, "//w:tblStyle/@w:val"), Lines{"TableGrid"});
    // The list of ids is the master's and nothing more: a style with a known name is not copied a
    // second time.
    EXPECT_EQ(xpath(pkg.xml(main_related(pkg, "styles")), "//w:style/@w:styleId"),
              (Lines{"Heading1", "Strong", "TableGrid"}));
}

// The names along a style's basedOn chain in the output's styles.
Lines chain_of(xmlDoc* styles, std::string id)
{
    Lines out;
    // The parameter is a copy and moves up the chain as the loop goes on. Ten steps at most, so a
    // circle of styles ends; an id with no style adds an empty name and ends it too.
    for (int depth = 0; !id.empty() && depth < 10; ++depth) {
        const std::string s = "/w:styles/w:style[@w:styleId='" + id + "']";
        out.push_back(xpath_first(styles, "string(" + s + "/w:name/@w:val)"));
        id = xpath_first(styles, "string(" + s + "/w:basedOn/@w:val)");
    }
    return out;
}

TEST(Styles, AStyleTheMasterLacksComesWithWhatItDependsOn)
{
    // The master also has a style with the id "Fancy", but its name is another one. The later
    // "Fancy" is thus a new style and cannot keep its id.
    DocxBuilder master;
    master.body(styled_paragraph("Fancy", "m") + sect("100"))
        .part("word/styles.xml",
              styles_part(style("paragraph", "Heading1", "heading 1") +
                          style("paragraph", "Fancy", "Master fancy")),
              styles_type)
        .relationship("word/document.xml", "rId1", styles_rel, "styles.xml");
    // The style needs others in three ways: it is based on one, names the next paragraph's style,
    // and is linked with a character style. The base of its base is "heading 1", which the master
    // already has under another id.
    DocxBuilder later;
    later.body(styled_paragraph("Fancy", "f") + sect("200"))
        .part(
            "word/styles.xml",
            styles_part(style("paragraph", "Overskrift1", "heading 1") +
                        style("paragraph", "FancyBase", "Fancy Base",
                              "<w:basedOn w:val=\"Overskrift1\"/>") +
                        style("paragraph", "Fancy", "Fancy",
                              "<w:basedOn w:val=\"FancyBase\"/><w:next w:val=\"After\"/><w:link "
                              "w:val=\"FancyChar\"/>") +
                        style("paragraph", "After", "After Fancy") +
                        style("character", "FancyChar", "Fancy Char", "<w:link w:val=\"Fancy\"/>")),
            styles_type)
        .relationship("word/document.xml", "rId1", styles_rel, "styles.xml");

    PackageView pkg(merged({master, later}));
    xmlDoc* styles = pkg.xml(main_related(pkg, "styles"));
    const Lines used = xpath(main_doc(pkg), "//w:pStyle/@w:val");
    // Two paragraphs carry a style: the master's first, then the moved one. The index 1 below is
    // the id the merge gave to the later "Fancy".
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(chain_of(styles, used[0]), Lines{"Master fancy"});
    // The chain is followed by ids in the output but compared by names. It ends in the master's
    // "heading 1", so the copied base refers to that style.
    EXPECT_EQ(chain_of(styles, used[1]), (Lines{"Fancy", "Fancy Base", "heading 1"}));
    const std::string s = "/w:styles/w:style[@w:styleId='" + used[1] + "']";
    // Looks up the id in w:next and asks for that style's name, so a reference left at an id that
    // was changed would give an empty string or the wrong name.
    EXPECT_EQ(xpath_first(styles, "string(/w:styles/w:style[@w:styleId=string(" + s +
                                      "/w:next/@w:val)]/w:name/@w:val)"),
              "After Fancy");
    const std::string linked = xpath_first(styles, "string(" + s + "/w:link/@w:val)");
    EXPECT_EQ(
        xpath_first(styles, "string(/w:styles/w:style[@w:styleId='" + linked + "']/w:name/@w:val)"),
        "Fancy Char");
    // The link must hold in both directions. The character style has to name the new id of
    // "Fancy", because the old one is now the master's unrelated style.
    EXPECT_EQ(
        xpath_first(styles, "string(/w:styles/w:style[@w:styleId='" + linked + "']/w:link/@w:val)"),
        used[1]);
    // Every id is defined once.
    const Lines ids = xpath(styles, "//w:style/@w:styleId");
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size())
        << ::testing::PrintToString(ids);
}

// With no styles part in the master, one has to be created, with its relationship and content
// type, before styles can be added to it.
TEST(Styles, AMasterWithoutStylesTakesTheLaterOnes)
{
    DocxBuilder master;
    master.body(p("M") + sect("100"));
    DocxBuilder later;
    // Uses the style that depends on another before the other one itself, so the base is first
    // needed as a dependency and then as a direct reference. It must not be added twice under
    // different ids.
    later.body(styled_paragraph("Fancy", "f") + styled_paragraph("Overskrift1", "h") + sect("200"))
        .part(
            "word/styles.xml",
            styles_part(style("paragraph", "Overskrift1", "heading 1") +
                        style("paragraph", "Fancy", "Fancy", "<w:basedOn w:val=\"Overskrift1\"/>")),
            styles_type)
        .relationship("word/document.xml", "rId1", styles_rel, "styles.xml");

    PackageView pkg(merged({master, later}));
    const std::string styles = main_related(pkg, "styles");
    // Everything after this reads the new part, so the test ends here if there is none.
    ASSERT_FALSE(styles.empty());
    EXPECT_EQ(pkg.content_type(styles), styles_type);
    const Lines used = xpath(main_doc(pkg), "//w:pStyle/@w:val");
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(chain_of(pkg.xml(styles), used[0]), (Lines{"Fancy", "heading 1"}));
    EXPECT_EQ(chain_of(pkg.xml(styles), used[1]), Lines{"heading 1"});
}

// ---------------------------------------------------------------------------------------------
// Ids that must be unique

TEST(Ids, DrawingIdsAreUniqueAcrossStories)
{
    // The width tells the sections apart, and each refers to the header through rId3.
    const auto header_sect = [](const std::string& marker) {
        return "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId3\"/><w:pgSz w:w=\"" +
               marker + "\" w:h=\"15840\"/></w:sectPr>";
    };
    // Puts a drawing into three places: the body with id 1, the header with id 2 and the note with
    // id 3. Both documents get the same ids, so each one collides with its counterpart in the
    // other. The return type is written out so that the builder is handed back by reference.
    const auto with_pictures = [&](DocxBuilder& doc, const std::string& body) -> DocxBuilder& {
        return doc.body(body)
            .part("word/header1.xml", story("hdr", picture_paragraph("rId1", 2)), header_type)
            .part("word/footnotes.xml",
                  notes_part("footnote", "<w:footnote w:id=\"1\">" + picture_paragraph("rId1", 3) +
                                             "</w:footnote>"),
                  footnotes_type)
            .part("word/media/image1.png", "picture")
            .relationship("word/document.xml", "rId1", image_rel, "media/image1.png")
            .relationship("word/document.xml", "rId2", footnotes_rel, "footnotes.xml")
            .relationship("word/document.xml", "rId3", header_rel, "header1.xml")
            .relationship("word/header1.xml", "rId1", image_rel, "media/image1.png")
            .relationship("word/footnotes.xml", "rId1", image_rel, "media/image1.png");
    };
    const std::string body =
        "<w:p>" + picture("rId1", 1) + "<w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>";
    DocxBuilder master;
    with_pictures(master, body + header_sect("100"));
    DocxBuilder later;
    // The inner section break makes the later header move along. Without it, only the closing
    // section would name that header.
    with_pictures(later, "<w:p><w:pPr>" + header_sect("300") + "</w:pPr></w:p>" + body +
                             header_sect("200"));

    PackageView pkg(merged({master, later}));
    Lines ids;
    for (const auto& part : pkg.names()) {
        // Looks only at parts whose name ends in ".xml", so media and relationship files are
        // passed over. The pointer is null for them and the body of the condition is skipped.
        if (xmlDoc* doc = part.rfind(".xml") == part.size() - 4 ? pkg.xml(part) : nullptr) {
            for (const auto& id : xpath(doc, "//wp:docPr/@id")) {
                ids.push_back(id);
            }
        }
    }
    // Three drawings from each document, none sharing an id.
    EXPECT_EQ(ids.size(), 6u) << ::testing::PrintToString(ids);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size())
        << ::testing::PrintToString(ids);
}

// The marks in `paragraphs`, each id replaced by a letter in order of first use: the same pattern
// means the same pairs and nesting.
std::string mark_pattern(xmlDoc* doc, const std::string& paragraphs)
{
    // Ids are numbered by their first appearance, not by value. Two texts that use 0, 1, 0 and 7,
    // 3, 7 both give A, B, A.
    std::map<std::string, char> letters;
    std::string out;
    // Takes any element with a w:id below the chosen paragraphs, in document order, so starts,
    // ends and tracked changes come into one sequence.
    for (xmlNode* n : test::xpath_nodes(doc, paragraphs + "//*[@w:id]")) {
        const std::string id = xpath_first(doc, "string(@w:id)", n);
        if (letters.count(id) == 0) {
            // The letter is worked out from the size before the new entry is added: the first id
            // gets A, the second B. The small bodies used here stay within the alphabet.
            letters.emplace(id, static_cast<char>('A' + letters.size()));
        }
        out += std::string(out.empty() ? "" : " ") + reinterpret_cast<const char*>(n->name) + ":" +
               letters[id];
    }
    return out;
}

TEST(Ids, AnnotationIdsAreUniqueAndPairsStayPairs)
{
    // The ranges cross and enclose each other: bookmark 1 closes inside bookmark 0, which also
    // encloses the moved range. The two halves of the move have different ids and belong together
    // through the name "move1".
    const std::string later_body =
        "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"a\"/><w:bookmarkStart w:id=\"1\" w:name=\"b\"/>"
        "<w:ins w:id=\"2\" w:author=\"B\"><w:r><w:t>x</w:t></w:r></w:ins><w:bookmarkEnd "
        "w:id=\"1\"/>"
        "<w:moveFromRangeStart w:id=\"3\" w:author=\"B\" w:name=\"move1\"/><w:moveFrom w:id=\"4\" "
        "w:author=\"B\"><w:r><w:t>y</w:t></w:r></w:moveFrom><w:moveFromRangeEnd w:id=\"3\"/>"
        "<w:bookmarkEnd w:id=\"0\"/></w:p>"
        "<w:p><w:moveToRangeStart w:id=\"5\" w:author=\"B\" w:name=\"move1\"/><w:moveTo w:id=\"6\" "
        "w:author=\"B\"><w:r><w:t>y</w:t></w:r></w:moveTo><w:moveToRangeEnd w:id=\"5\"/></w:p>";
    // The master uses the ids 0, 1 and 2, which the later document uses as well for other things.
    DocxBuilder master;
    master.body("<w:p><w:bookmarkStart w:id=\"0\" w:name=\"m\"/><w:ins w:id=\"1\" "
                "w:author=\"A\"><w:r><w:t>m"
                "</w:t></w:r></w:ins><w:del w:id=\"2\" "
                "w:author=\"A\"><w:r><w:delText>d</w:delText></w:r></w:del>"
                "<w:bookmarkEnd w:id=\"0\"/></w:p>" +
                sect("100"));
    DocxBuilder later;
    later.body(later_body + sect("200"));

    PackageView pkg(merged({master, later}));
    // The later document is opened as it was before the merge, and its pattern is the expected
    // value. The test thus needs no list of new ids.
    PackageView in(later.bytes());
    EXPECT_EQ(mark_pattern(main_doc(pkg), "/w:document/w:body/w:p[position() > 1]"),
              mark_pattern(main_doc(in), "/w:document/w:body/w:p"));
    // The master has one paragraph, so the first in the output is its own, and its marks must
    // still pair as they did.
    EXPECT_EQ(mark_pattern(main_doc(pkg), "/w:document/w:body/w:p[1]"),
              "bookmarkStart:A ins:B del:C bookmarkEnd:A");
    // The name ties the two halves of a move together. Had it been changed in one half only, the
    // two values would differ.
    EXPECT_EQ(xpath(main_doc(pkg), "//w:moveFromRangeStart/@w:name | //w:moveToRangeStart/@w:name"),
              (Lines{"move1", "move1"}));
}

// What is wrong with the pairs of `start` and `end` marks in the body, read in document order:
// a start whose id another start took before it, an end that closes no open start, a start
// left open.
Lines pairing_faults(xmlDoc* doc, const std::string& start, const std::string& end)
{
    Lines faults;
    // Two sets with different lifetimes: used keeps each id that a start ever had, open only those
    // whose end has not come yet.
    std::set<std::string> used;
    std::set<std::string> open;
    // The union of the two paths comes in document order, which is needed to tell an end after its
    // start from one before it.
    for (xmlNode* n : test::xpath_nodes(doc, "//w:body//w:" + start + " | //w:body//w:" + end)) {
        const std::string id = xpath_first(doc, "string(@w:id)", n);
        if (reinterpret_cast<const char*>(n->name) == start) {
            // An id counts as taken even after its range was closed, so ranges that follow each
            // other may not share one either.
            if (!used.insert(id).second) {
                faults.push_back("a second " + start + " of id " + id);
            }
            open.insert(id);
        } else if (open.erase(id) == 0) {
            faults.push_back("an " + end + " of id " + id + " closing no open " + start);
        }
    }
    // What remains when the body has been read has no end. The set is sorted, so the lines come in
    // the order of the ids as text.
    for (const auto& id : open) {
        faults.push_back(start + " " + id + " left open");
    }
    return faults;
}

// The master and the later document both mark ranges with id 1: in the output every start has
// an id of its own and each end closes its own start, whether the later body is copied through
// as bytes or carried on a tree.
TEST(Ids, EveryStartIsUniqueAndEachEndClosesItsOwnStart)
{
    struct Case
    {
        const char* name;
        std::string marks; // a range of id 1, in both documents
        const char* start;
        const char* end;
    };
    const std::string text = "<w:r><w:t>x</w:t></w:r>";
    // The second case has its marks directly in the body instead of in a paragraph. There a start
    // and its end are blocks of their own, and the new id has to be remembered from one block to
    // another.
    const Case cases[] = {
        {"a permission in a paragraph",
         "<w:p><w:permStart w:id=\"1\" w:edGrp=\"everyone\"/>" + text +
             "<w:permEnd w:id=\"1\"/></w:p>",
         "permStart", "permEnd"},
        {"a permission over two paragraphs, its marks blocks of the body",
         "<w:permStart w:id=\"1\" w:edGrp=\"everyone\"/><w:p>" + text + "</w:p><w:p>" + text +
             "</w:p><w:permEnd w:id=\"1\"/>",
         "permStart", "permEnd"},
        {"a bookmark",
         "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"mark\"/>" + text +
             "<w:bookmarkEnd w:id=\"1\"/></w:p>",
         "bookmarkStart", "bookmarkEnd"},
        {"a moved range",
         "<w:p><w:moveFromRangeStart w:id=\"1\" w:author=\"A\" w:name=\"move1\"/>" + text +
             "<w:moveFromRangeEnd w:id=\"1\"/></w:p>",
         "moveFromRangeStart", "moveFromRangeEnd"},
    };
    for (const Case& c : cases) {
        for (const bool through : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (through ? ", copied through" : ", on a tree"));
            DocxBuilder master;
            master.body(c.marks + sect("100"));
            DocxBuilder later;
            later.body(c.marks + sect("200"));
            MergeSettings settings;
            settings.copy_through = through;
            // The later document goes in twice, so its range of id 1 has to be told apart from the
            // master's and from that of its first copy.
            PackageView pkg(merged({master, later, later}, settings));
            xmlDoc* main = main_doc(pkg);
            EXPECT_EQ(pairing_faults(main, c.start, c.end), Lines{});
            // One start from each of the three documents. The check above would also be satisfied
            // if the marks had been dropped.
            EXPECT_EQ(xpath(main, std::string("//w:") + c.start).size(), 3u);
        }
    }
}

// The name and the markup that refers to it are separate, so the same markup can be used with
// names of different length and spelling. The master's name comes last and has a default, so most
// rows can leave it out.
struct BookmarkCase
{
    const char* name;
    std::string later_name; // the later document's bookmark (the master's is `master_name`)
    std::string reference;  // markup naming it, {} standing for the name
    std::string expression; // the reference's text in the output's last paragraph
    std::string master_name = "Intro";
};

std::string with_name(std::string text, const std::string& name)
{
    // The search goes on behind the inserted name, so braces within the name are not taken for
    // another place to fill, and the loop ends. " REF {} \\h " with "Intro" becomes " REF Intro
    // \\h ".
    for (auto at = text.find("{}"); at != std::string::npos;
         at = text.find("{}", at + name.size())) {
        text.replace(at, 2, name);
    }
    return text;
}

// A complete field in separate runs: begin, the instruction in one piece, the separator, a stored
// result and the end.
std::string field(const std::string& instruction)
{
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
           "xml:space=\"preserve\">" +
           instruction +
           "</w:instrText></w:r><w:r><w:fldChar "
           "w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

// Looks at the last paragraph of the body, so the tests that use it have to put the reference
// there. It may select several pieces of text.
const std::string instruction_text = "//w:body/w:p[last()]//w:instrText/text()";

// The master and the later document both have a bookmark and a reference to it: the later one is
// renamed, within the 40 characters Word allows, and its reference follows.
void expect_renamed_with_reference(const BookmarkCase& c)
{
    // Both documents use bookmark id 0, so the ids collide as well as the names.
    const auto bookmarked = [](const std::string& name) {
        return "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"" + name +
               "\"/><w:r><w:t>Intro</w:t></w:r>"
               "<w:bookmarkEnd w:id=\"0\"/></w:p>";
    };
    // The master has a reference of its own in its second paragraph. It must still name the
    // master's bookmark after the later one was renamed.
    DocxBuilder master;
    master.body(bookmarked(c.master_name) + "<w:p>" + field(" REF " + c.master_name + " \\h ") +
                "</w:p>" + sect("100"));
    DocxBuilder later;
    later.body(bookmarked(c.later_name) + "<w:p>" + with_name(c.reference, c.later_name) +
               "</w:p>" + sect("200"));

    PackageView pkg(merged({master, later}));
    xmlDoc* main = main_doc(pkg);
    const Lines names = xpath(main, "//w:bookmarkStart/@w:name");
    // The names are in body order, so index 0 is the master's bookmark and index 1 the later one.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], c.master_name);
    std::string renamed = names[1];
    std::string taken = c.master_name;
    // Both are put into lower case before the comparison, since a new name that differed only in
    // case would still be the same name to Word.
    std::transform(renamed.begin(), renamed.end(), renamed.begin(), ::tolower);
    std::transform(taken.begin(), taken.end(), taken.begin(), ::tolower);
    EXPECT_NE(renamed, taken);
    // The length is counted in bytes. For names outside ASCII this asks for more than a limit in
    // characters would.
    EXPECT_LE(names[1].size(), 40u) << names[1];
    std::string reference;
    // An instruction may lie in several runs. Its pieces are joined, so the test does not care how
    // the output divides it.
    for (const auto& piece : xpath(main, c.expression)) {
        reference += piece;
    }
    // What the reference said in the later document, with the bookmark's new name.
    std::string expected;
    // The expected text is taken from the later document itself and gets the new name in place of
    // the old. Switches and spaces around the name must therefore be the same as before.
    PackageView in(later.bytes());
    for (const auto& piece : xpath(main_doc(in), c.expression)) {
        expected += piece;
    }
    const auto at = expected.find(c.later_name);
    // Guards the row itself: the reference has to contain the name as it is spelled in the row, or
    // there would be nothing to replace.
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, c.later_name.size(), names[1]);
    EXPECT_EQ(reference, expected);
    // The master's own reference is left as it was.
    EXPECT_EQ(xpath(main, "//w:body/w:p[2]//w:instrText/text()"),
              Lines{" REF " + c.master_name + " \\h "});
}

TEST(Ids, ACollidingBookmarkIsRenamedWithItsReferences)
{
    // Four characters and 36 more make exactly 40, so a suffix fits only if the name is cut first.
    const std::string long_name = "_Toc" + std::string(36, '7');
    // The first 33 bytes are ASCII, then comes a letter of two bytes and three more characters: 38
    // bytes in all. The letter occupies bytes 34 and 35.
    const std::string accented_name = "_Toc" + std::string(29, 'a') + "\xc3\xa9" + "bcd";
    // Different places where a bookmark can be named: an attribute of a link, the instruction of
    // several kinds of field, a quoted name after a switch, and the attribute of a simple field.
    const BookmarkCase cases[] = {
        {"an internal hyperlink", "Intro",
         "<w:hyperlink w:anchor=\"{}\"><w:r><w:t>go</w:t></w:r></w:hyperlink>",
         "//w:body/w:p[last()]/w:hyperlink/@w:anchor"},
        {"a REF field", "Intro", field(" REF {} \\h "), instruction_text},
        {"a PAGEREF field", "Intro", field(" PAGEREF {} \\h "), instruction_text},
        {"a NOTEREF field", "Intro", field(" NOTEREF {} \\f \\h "), instruction_text},
        {"a HYPERLINK field to a bookmark", "Intro", field(" HYPERLINK \\l \"{}\" "),
         instruction_text},
        {"a simple field", "Intro",
         "<w:fldSimple w:instr=\" REF {} \\h \"><w:r><w:t>1</w:t></w:r></w:fldSimple>",
         "//w:body/w:p[last()]/w:fldSimple/@w:instr"},
        {"a name of the longest length", long_name, field(" PAGEREF {} \\h "), instruction_text,
         long_name},
        // Cut to 34 bytes, it would end inside the two bytes of "\u00e9".
        {"a long name with a letter of two bytes where it is cut", accented_name,
         field(" PAGEREF {} \\h "), instruction_text, accented_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_renamed_with_reference(c);
    }
}

// Collisions as Word sees them: a field instruction over several runs still names the bookmark,
// and names that differ only in case are one name.
TEST(Ids, ABookmarkCollisionAsWordSeesIt)
{
    // In the first row the field's keyword and the name stand in different runs, so no single run
    // shows what the field refers to. The second row has the same name in capitals, with its
    // reference spelled likewise.
    const BookmarkCase cases[] = {
        // Word writes a field's instruction across several runs when it was edited in parts.
        {"a REF field written in two runs", "Intro",
         "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> "
         "REF "
         "</w:instrText></w:r><w:r><w:instrText xml:space=\"preserve\">{} \\h "
         "</w:instrText></w:r><w:r>"
         "<w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r><w:r><w:fldChar "
         "w:fldCharType=\"end\"/></w:r>",
         instruction_text},
        // Word compares bookmark names without regard to case.
        {"a name that differs only in case", "INTRO", field(" REF {} \\h "), instruction_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_renamed_with_reference(c);
    }
}

// The later "Intro" must not become "Intro_2", a name the same later document gives another
// bookmark further on: the link to the second would go to the first.
TEST(Ids, ARenamedBookmarkTakesNoNameItsDocumentUses)
{
    // Takes the id as well as the name, since the later document has two bookmarks that must not
    // share an id.
    const auto bookmarked = [](const std::string& id, const std::string& name,
                               const std::string& text) {
        return "<w:p><w:bookmarkStart w:id=\"" + id + "\" w:name=\"" + name + "\"/><w:r><w:t>" +
               text + "</w:t></w:r><w:bookmarkEnd w:id=\"" + id + "\"/></w:p>";
    };
    const auto link = [](const std::string& anchor) {
        return "<w:p><w:hyperlink w:anchor=\"" + anchor +
               "\"><w:r><w:t>go</w:t></w:r></w:hyperlink></w:p>";
    };
    DocxBuilder master;
    master.body(bookmarked("0", "Intro", "master intro") + sect("100"));
    DocxBuilder later;
    // The second bookmark comes after the first, so the name "Intro_2" is still ahead when the
    // first one gets its new name. The links follow both, in the same order.
    later.body(bookmarked("0", "Intro", "later intro") +
               bookmarked("1", "Intro_2", "later second") + link("Intro") + link("Intro_2") +
               sect("200"));

    PackageView pkg(merged({master, later}));
    xmlDoc* main = main_doc(pkg);
    // Where each link goes: the text of every paragraph holding a bookmark of its name.
    Lines targets;
    for (const auto& anchor : xpath(main, "//w:hyperlink/@w:anchor")) {
        std::string line;
        for (const auto& text :
             xpath(main, "//w:p[w:bookmarkStart/@w:name='" + anchor + "']/w:r/w:t/text()")) {
            // Texts are joined when several bookmarks have the name. Had the first one become
            // "Intro_2", both links would give "later intro | later second".
            line += (line.empty() ? "" : " | ") + text;
        }
        targets.push_back(line);
    }
    EXPECT_EQ(targets, (Lines{"later intro", "later second"}));
}

TEST(Ids, CollidingParagraphIdsGetFreshOnes)
{
    // Both documents have the same two paragraphs, so both paragraph ids collide.
    const std::string body =
        "<w:p w14:paraId=\"00000001\" w14:textId=\"77777777\"><w:r><w:t>a</w:t></w:r></w:p>"
        "<w:p w14:paraId=\"00000002\" w14:textId=\"77777777\"><w:r><w:t>b</w:t></w:r></w:p>";
    DocxBuilder master;
    master.body(body + sect("100"));
    DocxBuilder later;
    later.body(body + sect("200"));
    PackageView pkg(merged({master, later}));
    const Lines ids = xpath(main_doc(pkg), "//w:p/@w14:paraId");
    ASSERT_EQ(ids.size(), 4u);
    // The master's ids stay, because its paragraphs come first; the later ones are only asked to
    // differ from these and from each other.
    EXPECT_EQ(ids[0], "00000001");
    EXPECT_EQ(ids[1], "00000002");
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 4u)
        << ::testing::PrintToString(ids);
}

// ---------------------------------------------------------------------------------------------
// Namespaces

struct NamespaceCase
{
    // The two documents differ in their root tags, where the prefixes are declared. The content is
    // moved away from the root it relied on, and the expression asks whether its names still mean
    // the same.
    const char* name;
    std::string master_root; // the root's start tag
    std::string later_root;
    std::string later_content;
    std::string expression; // evaluated on the output's main part
    Lines expected;
};

// Prefixes are bound by the root of the later document, which is not part of the output. Content
// from it needs its own bindings, both for element and attribute names and for prefixes written as
// plain text in attribute values.
TEST(Namespaces, MovedMarkupStaysBoundAndIgnorable)
{
    const std::string base = decl_w + decl_r + decl_mc;
    const std::string wps =
        " xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"";
    // The rows go from a binding that is missing, through one that is taken by another namespace,
    // to a prefix that appears in the value of Requires. Renaming the prefix in names alone would
    // not help the last one.
    NamespaceCase cases[] = {
        {"a namespace the master does not declare",
         "<w:document" + base + decl_w14 + " mc:Ignorable=\"w14\">",
         "<w:document" + base + decl_w14 + decl_w15 + " mc:Ignorable=\"w14 w15\">",
         "<w:sdt><w:sdtPr><w15:appearance w15:val=\"hidden\"/></w:sdtPr><w:sdtContent>" + p("L") +
             "</w:sdtContent></w:sdt>",
         "count(//w15:appearance[@w15:val='hidden'])",
         {"1"}},
        {"a prefix the master binds to another namespace",
         "<w:document" + base + " xmlns:ext=\"urn:master\" mc:Ignorable=\"ext\">",
         "<w:document" + base + " xmlns:ext=\"urn:later\" mc:Ignorable=\"ext\">",
         "<w:p ext:mark=\"later\"><w:r><w:t>L</w:t></w:r></w:p>",
         "//@*[local-name()='mark' and namespace-uri()='urn:later']",
         {"later"}},
        {"a required prefix the master binds to another namespace",
         "<w:document" + base + " xmlns:wps=\"urn:master\">",
         "<w:document" + base + wps + ">",
         "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:t>shape</w:t></mc:Choice>"
         "<mc:Fallback><w:t>picture</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>",
         "//mc:Choice/namespace::*[name()=string(../@Requires)]",
         {"http://schemas.microsoft.com/office/word/2010/wordprocessingShape"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocxBuilder master;
        // The documents are given as raw text, because their root tags are what the test is about.
        master.raw_document(c.master_root + "<w:body>" + p("M") + sect("100") +
                            "</w:body></w:document>");
        DocxBuilder later;
        later.raw_document(c.later_root + "<w:body>" + c.later_content + sect("200") +
                           "</w:body></w:document>");
        PackageView pkg(merged({master, later}));
        EXPECT_EQ(xpath(main_doc(pkg), c.expression), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Links to a place in the same document: a hyperlink relationship whose target is "#name"

struct FragmentLinkCase
{
    // The link is kept in a relationship and not in the markup, so each row needs both: the
    // element that names rId5 and the target the relationship has.
    const char* name;
    std::string reference;  // markup in the later document naming relationship rId5
    std::string expression; // the relationship id in the output
    std::string fragment;   // the later document's target, without '#'
    bool renamed;           // whether the link must follow the bookmark's new name
};

TEST(Links, ALinkToABookmarkFollowsItsRename)
{
    // All bookmarks here have the id 0, also the two in the later document. The test looks at
    // their names.
    const auto bookmarked = [](const std::string& name, const std::string& text) {
        return "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"" + name + "\"/><w:r><w:t>" + text +
               "</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>";
    };
    // The picture has two relationships: rId5 for where a click or hover leads, rId6 for the
    // image. The element's name is a parameter, because both kinds of link have the same form.
    const auto clickable_picture = [](const char* element) {
        return "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"9525\" cy=\"9525\"/><wp:docPr "
               "id=\"7\" name=\"Picture 7\"/><a:graphic><a:graphicData "
               "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
               "<pic:nvPicPr><pic:cNvPr id=\"0\" name=\"p.png\"><a:" +
               std::string(element) +
               " r:id=\"rId5\"/></pic:cNvPr><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip "
               "r:embed=\"rId6\"/></pic:blipFill><pic:spPr/></pic:pic></a:graphicData></a:graphic>"
               "</wp:inline></w:drawing></w:r></w:p>";
    };
    const std::string hyperlink =
        "<w:p><w:hyperlink r:id=\"rId5\"><w:r><w:t>go</w:t></w:r></w:hyperlink></w:p>";
    // The fourth row names the bookmark in capitals and is still expected to follow it. The last
    // two must keep their target: one bookmark was not renamed, and the other name does not exist
    // in the document.
    const FragmentLinkCase cases[] = {
        {"through w:hyperlink", hyperlink, "//w:hyperlink/@r:id", "Intro", true},
        {"through a picture's a:hlinkClick", clickable_picture("hlinkClick"),
         "//a:hlinkClick/@r:id", "Intro", true},
        {"through a picture's a:hlinkHover", clickable_picture("hlinkHover"),
         "//a:hlinkHover/@r:id", "Intro", true},
        {"named in another case than the bookmark", hyperlink, "//w:hyperlink/@r:id", "INTRO",
         true},
        {"to a bookmark that kept its name", hyperlink, "//w:hyperlink/@r:id", "Later", false},
        // The link already led nowhere in its own document; it is not made to lead elsewhere.
        {"to a name no bookmark of its document has", hyperlink, "//w:hyperlink/@r:id", "Elsewhere",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocxBuilder master;
        master.body(bookmarked("Intro", "master intro") + sect("100"));
        DocxBuilder later;
        // The relationship's target is "#" and the name, and it is not marked external. It
        // therefore points into the main part itself.
        later
            .body(bookmarked("Intro", "later intro") + c.reference + bookmarked("Later", "later") +
                  sect("200"))
            .part("word/media/image1.png", "picture")
            .relationship("word/document.xml", "rId5", hyperlink_rel, "#" + c.fragment)
            .relationship("word/document.xml", "rId6", image_rel, "media/image1.png");

        PackageView pkg(merged({master, later}));
        xmlDoc* main = main_doc(pkg);
        const Lines names = xpath(main, "//w:bookmarkStart/@w:name");
        // The master's "Intro" comes first, then the later document's renamed one, then "Later",
        // which collides with nothing.
        ASSERT_EQ(names.size(), 3u);
        // The rest of the test means something only if the bookmark did get another name.
        ASSERT_NE(names[1], "Intro");
        const std::string id = xpath_first(main, c.expression);
        const test::PackageRelationship* rel = pkg.relationship(pkg.main_part(), id);
        ASSERT_NE(rel, nullptr) << "the link lost its relationship";
        EXPECT_EQ(rel->type, "hyperlink");
        EXPECT_FALSE(rel->external);
        // A target that is only a fragment resolves to the part holding the relationship. After
        // the merge that has to be the output's main part.
        EXPECT_EQ(rel->target, pkg.main_part());
        // Either the new name or the old target, exactly as the later document wrote it. In the
        // row with "INTRO" the result is the bookmark's new name.
        EXPECT_EQ(rel->fragment, c.renamed ? names[1] : c.fragment);
    }
}

// ---------------------------------------------------------------------------------------------
// Document-property fields show custom properties: the ones moved fields name come along

const std::string custom_rel = rel_base + "custom-properties";
// The content type is used when the part is built and again to check the output, so a part created
// by the merge must have the same one.
const std::string custom_type =
    "application/vnd.openxmlformats-officedocument.custom-properties+xml";

// The root's default namespace covers the property elements, which is why they are written without
// a prefix and are found by local name further down.
std::string custom_part(const std::string& properties)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Properties "
           "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">" +
           properties + "</Properties>";
}

// The pid must be unique within a part. The name is what fields refer to, and the value is stored
// as a string.
std::string custom_property(const std::string& pid, const std::string& name,
                            const std::string& value)
{
    return "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"" + pid +
           "\" name=\"" + name + "\"><vt:lpwstr>" + value + "</vt:lpwstr></property>";
}

// An empty source name stands for the package itself: custom properties belong to it and not to
// the main part. The document comes in as a copy, and the extended one is returned.
DocxBuilder with_custom_properties(DocxBuilder doc, const std::string& properties)
{
    return doc.part("docProps/custom.xml", custom_part(properties), custom_type)
        .relationship("", "rId1", rel_base + "officeDocument", "word/document.xml")
        .relationship("", "rId9", custom_rel, "docProps/custom.xml");
}

// "name=value" for each custom property of the output, in order, and whether pids are unique.
Lines custom_properties_of(PackageView& pkg, bool& pids_unique)
{
    Lines out;
    std::set<std::string> pids;
    pids_unique = true;
    // Goes through the package's relationships, so properties in a part that nothing refers to
    // would not be counted.
    for (const auto& rel : pkg.relationships("")) {
        if (rel.type != "custom-properties") {
            continue;
        }
        EXPECT_EQ(pkg.content_type(rel.target), custom_type);
        xmlDoc* doc = pkg.xml(rel.target);
        for (xmlNode* n : test::xpath_nodes(doc, "/*/*[local-name()='property']")) {
            out.push_back(xpath_first(doc, "string(@name)", n) + "=" +
                          xpath_first(doc, "string(.)", n));
            // The insertion comes first in the expression, so it runs even after a duplicate was
            // found and each pid enters the set. Once false, the flag stays false.
            pids_unique = pids.insert(xpath_first(doc, "string(@pid)", n)).second && pids_unique;
        }
    }
    return out;
}

TEST(DocumentProperties, AFieldKeepsTheCustomPropertyItShows)
{
    // Neither field has a stored result: it shows whatever the package's properties say.
    const std::string fields =
        "<w:p><w:r><w:t xml:space=\"preserve\">Client: </w:t></w:r><w:fldSimple "
        "w:instr=\" DOCPROPERTY Client \\* MERGEFORMAT \"/></w:p>"
        "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
        "xml:space=\"preserve\"> DOCPROPERTY </w:instrText></w:r><w:r><w:instrText "
        "xml:space=\"preserve\">\"Due date\" </w:instrText></w:r><w:r><w:fldChar "
        "w:fldCharType=\"separate\"/></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
    // Two properties that the fields name and one that none does. The pids 2, 3 and 4 also overlap
    // with those of the masters below.
    const std::string later_properties = custom_property("2", "Client", "Acme") +
                                         custom_property("3", "Due date", "May") +
                                         custom_property("4", "Unused", "x");
    // The order of the expected lines matters: the master's properties come first and unchanged,
    // and the new ones are added behind them in the order of the later document.
    const struct
    {
        const char* name;
        std::string master_properties; // "" for a master without a custom properties part
        Lines expected;
    } cases[] = {
        {"into a master without a custom properties part", "", {"Client=Acme", "Due date=May"}},
        {"into a master with other properties",
         custom_property("2", "Project", "Q") + custom_property("5", "Owner", "Ann"),
         {"Project=Q", "Owner=Ann", "Client=Acme", "Due date=May"}},
        {"where the master defines the same name (in another case), its value stays",
         custom_property("2", "client", "Master"),
         {"client=Master", "Due date=May"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocxBuilder master;
        master.body(p("M") + sect("100"));
        if (!c.master_properties.empty()) {
            // An empty string means that the part is left out altogether, which is a different
            // case from a part without properties.
            master = with_custom_properties(master, c.master_properties);
        }
        DocxBuilder later =
            with_custom_properties(DocxBuilder().body(fields + sect("200")), later_properties);

        PackageView pkg(merged({master, later}));
        bool pids_unique = false;
        EXPECT_EQ(custom_properties_of(pkg, pids_unique), c.expected);
        // With a master that uses the pids 2 and 5, the added ones may not keep 2 and 3 just as
        // they were.
        EXPECT_TRUE(pids_unique);
    }
}

// A field in a header or a note is moved content too; a field naming a property the later
// document does not have, or a built-in one, brings nothing, and no empty part is made.
TEST(DocumentProperties, OnlyPropertiesOfTheLaterDocumentThatFieldsNameCome)
{
    // The later document is the same in each row apart from its body, and it has a header with a
    // field for "Client". Only in the first row does the body refer to that header, so only there
    // does the field move.
    const struct
    {
        const char* name;
        std::string body;
        Lines expected;
    } cases[] = {
        {"a field in a header",
         "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId3\"/></w:sectPr>"
         "</w:pPr></w:p>",
         {"Client=Acme"}},
        {"a property the later document lacks",
         "<w:p><w:fldSimple w:instr=\"DOCPROPERTY Missing\"/></w:p>",
         {}},
        {"a built-in property", "<w:p><w:fldSimple w:instr=\"DOCPROPERTY Title\"/></w:p>", {}},
        {"another field naming the property",
         "<w:p><w:fldSimple w:instr=\"REF Client\"/></w:p>",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocxBuilder master;
        master.body(p("M") + sect("100"));
        // The header is added in each row, including those that do not use it. This also shows
        // that a field in a header that stays behind brings no property.
        DocxBuilder later =
            with_custom_properties(DocxBuilder().body(c.body + sect("200")),
                                   custom_property("2", "Client", "Acme"))
                .part("word/header1.xml",
                      story("hdr", "<w:p><w:fldSimple w:instr=\" DOCPROPERTY  Client \"/></w:p>"),
                      header_type)
                .relationship("word/document.xml", "rId3", header_rel, "header1.xml");
        const std::string out = merged({master, later});
        PackageView pkg(out);
        bool pids_unique = false;
        EXPECT_EQ(custom_properties_of(pkg, pids_unique), c.expected);
        // With nothing to bring, the package must be without the part itself, not just without
        // properties in it.
        if (c.expected.empty()) {
            EXPECT_FALSE(pkg.has("docProps/custom.xml")) << "an empty part is made";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Right-to-left text keeps its direction where the master's styles say otherwise

struct DirectionCase
{
    // The two sets of styles decide how the same body reads before and after the move. The
    // expected values tell which direct settings the merge has to add so that the reading stays
    // the same.
    const char* name;
    std::string master_styles;
    std::string later_styles;
    // Direct direction of the moved paragraph, its runs and its table in the output ("on",
    // "off" or "none"), and of the master's own paragraph.
    std::string paragraph;
    std::string run;
    std::string table;
};

// "on", "off" or "none" for the direction element the expression selects.
std::string direct_direction(xmlDoc* doc, const std::string& expression)
{
    // Selects the element that sets a direction directly. Whether the styles give one as well is
    // not looked at, since the tests want to see what was written on the content.
    const std::vector<xmlNode*> found = test::xpath_nodes(doc, expression);
    if (found.empty()) {
        return "none";
    }
    const std::string value = xpath_first(doc, "string(@w:val)", found.front());
    // An element without a value means on, as do "1" and "true". More than one match gives
    // "twice", so a setting added beside an existing one would be noticed.
    return found.size() > 1                                   ? "twice"
           : value.empty() || value == "1" || value == "true" ? "on"
                                                              : "off";
}

TEST(Direction, MovedTextKeepsItsDirection)
{
    // A default paragraph style that sets both the paragraph's direction and that of its runs.
    // Since the test paragraph names no style, this is the one that applies to it.
    const std::string rtl_normal = style("paragraph", "Normal", "Normal",
                                         "<w:pPr><w:bidi/></w:pPr><w:rPr><w:rtl/></w:rPr>", true);
    const std::string ltr_normal = style("paragraph", "Normal", "Normal", "", true);
    const std::string rtl_table =
        style("table", "TableGrid", "Table Grid", "<w:tblPr><w:bidiVisual/></w:tblPr>");
    const std::string ltr_table =
        style("table", "TableGrid", "Table Grid", "<w:tblPr><w:tblInd w:w=\"0\"/></w:tblPr>");
    // Here the direction comes from the document defaults, which lie below the styles. They are
    // not carried over as such, so their effect has to be found and written on the content.
    const std::string rtl_defaults =
        "<w:docDefaults><w:rPrDefault><w:rPr><w:rtl/></w:rPr></w:rPrDefault>"
        "<w:pPrDefault><w:pPr><w:bidi/></w:pPr></w:pPrDefault></w:docDefaults>";
    // Word calls its styles by localised ids: the master's Normal is "Standard" here.
    const std::string ltr_standard = style("paragraph", "Standard", "Normal", "", true);
    // The direct setting is expected only where the two sides differ: "on" or "off" against the
    // master's styles, and "none" where both read the same way.
    const DirectionCase cases[] = {
        {"a right-to-left Normal into a master whose Normal is not", ltr_normal + ltr_table,
         rtl_normal + rtl_table, "on", "on", "on"},
        {"the same under other style ids", ltr_standard + ltr_table, rtl_normal + rtl_table, "on",
         "on", "on"},
        {"right to left through the document defaults", ltr_normal + ltr_table,
         rtl_defaults + style("paragraph", "Normal", "Normal", "", true) + rtl_table, "on", "on",
         "on"},
        {"left to right into a master that reads right to left", rtl_normal + rtl_table,
         ltr_normal + ltr_table, "off", "off", "off"},
        {"the same direction on both sides", rtl_normal + rtl_table, rtl_normal + rtl_table, "none",
         "none", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocxBuilder master;
        master.body(p("master") + sect("100"))
            .part("word/styles.xml", styles_part(c.master_styles), styles_type)
            .relationship("word/document.xml", "rId1", styles_rel, "styles.xml");
        // Three blocks: a paragraph without any setting, a table with two cells, and a paragraph
        // that gives its direction itself. In the output the two paragraphs are the body's second
        // and third, after the master's one.
        DocxBuilder later;
        later
            .body(
                "<w:p><w:r><w:t>\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d, world!</w:t></w:r></w:p>"
                "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" "
                "w:type=\"auto\"/></w:tblPr>"
                "<w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr>"
                "<w:tc><w:p><w:r><w:t>1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>2</w:t></"
                "w:r></w:p>"
                "</w:tc></w:tr></w:tbl>"
                // Direction given directly stays as it is.
                "<w:p><w:pPr><w:bidi w:val=\"0\"/></w:pPr><w:r><w:rPr><w:rtl w:val=\"0\"/></w:rPr>"
                "<w:t>direct</w:t></w:r></w:p>" +
                sect("200"))
            .part("word/styles.xml", styles_part(c.later_styles), styles_type)
            .relationship("word/document.xml", "rId1", styles_rel, "styles.xml");

        PackageView pkg(merged({master, later}));
        xmlDoc* main = main_doc(pkg);
        // The first paragraph, its run, and the table are checked for the direction each needs.
        // They use three different elements, so one may be right while another is missing.
        EXPECT_EQ(direct_direction(main, "/w:document/w:body/w:p[2]/w:pPr/w:bidi"), c.paragraph);
        EXPECT_EQ(direct_direction(main, "/w:document/w:body/w:p[2]/w:r/w:rPr/w:rtl"), c.run);
        EXPECT_EQ(direct_direction(main, "//w:tbl/w:tblPr/w:bidiVisual"), c.table);
        // A paragraph in a table cell takes its direction from the styles as well, so it needs the
        // same setting as one in the body.
        EXPECT_EQ(direct_direction(main, "//w:tc[1]/w:p/w:pPr/w:bidi"), c.paragraph);
        // The paragraph with its own setting says left to right in each case and must still do so,
        // without a second element beside the first.
        EXPECT_EQ(direct_direction(main, "/w:document/w:body/w:p[3]/w:pPr/w:bidi"), "off");
        EXPECT_EQ(direct_direction(main, "/w:document/w:body/w:p[3]/w:r/w:rPr/w:rtl"), "off");
        // The master's own content and its styles are left as they were.
        EXPECT_EQ(xpath(main, "/w:document/w:body/w:p[1]/*"),
                  Lines{"<w:r><w:t xml:space=\"preserve\">master</w:t></w:r>"});
        PackageView master_pkg(master.bytes());
        // The master's styles are compared with the input, except for character styles, which are
        // left out of the comparison on both sides.
        EXPECT_EQ(xpath(pkg.xml(main_related(pkg, "styles")), "//w:style[@w:type!='character']"),
                  xpath(master_pkg.xml("word/styles.xml"), "//w:style[@w:type!='character']"));
    }
}

// A style that reads right to left comes into the output with one document; a later document
// whose style of that name reads left to right keeps its direction against it.
TEST(Direction, AStyleBroughtInByAnEarlierDocument)
{
    // The default style sets no direction, so what the two "Quote" styles say is the only
    // difference between the documents.
    const std::string normal = style("paragraph", "Normal", "Normal", "", true);
    const auto document = [&](const std::string& quote, const std::string& text) {
        DocxBuilder d;
        d.body("<w:p><w:pPr><w:pStyle w:val=\"Quote\"/></w:pPr><w:r><w:t>" + text +
               "</w:t></w:r></w:p>" + sect("100"))
            .part("word/styles.xml", styles_part(normal + quote), styles_type)
            .relationship("word/document.xml", "rId1", styles_rel, "styles.xml");
        return d;
    };
    // The master lacks "Quote", so the first later document decides what the style of that name
    // says in the output.
    DocxBuilder master;
    master.body(p("master") + sect("100"))
        .part("word/styles.xml", styles_part(normal), styles_type)
        .relationship("word/document.xml", "rId1", styles_rel, "styles.xml");
    const DocxBuilder rtl = document(
        style("paragraph", "Quote", "Quote", "<w:pPr><w:bidi/></w:pPr><w:rPr><w:rtl/></w:rPr>"),
        "right to left");
    const DocxBuilder ltr = document(style("paragraph", "Quote", "Quote", ""), "left to right");
    PackageView pkg(merged({master, rtl, ltr}));
    xmlDoc* main = main_doc(pkg);
    // The style that came with this document says right to left already, so its paragraph needs
    // nothing of its own.
    EXPECT_EQ(direct_direction(main, "/w:document/w:body/w:p[2]/w:pPr/w:bidi"), "none");
    // The third paragraph now has a style that reads right to left, while its own did not. It
    // needs "off" on the paragraph and on the run.
    EXPECT_EQ(direct_direction(main, "/w:document/w:body/w:p[3]/w:pPr/w:bidi"), "off");
    EXPECT_EQ(direct_direction(main, "/w:document/w:body/w:p[3]/w:r/w:rPr/w:rtl"), "off");
}

// A paragraph or run style of the later document's own keeps its direction against what the
// output's default style says, and a character style's direction wins over the paragraph's.
TEST(Direction, StylesOfTheLaterDocumentAndCharacterStyles)
{
    // Neither of the master's styles sets a direction. The later document has a default style that
    // reads right to left and a character style that turns this off again.
    const std::string master_styles = style("paragraph", "Normal", "Normal", "", true) +
                                      style("character", "Emph", "Emphasis", "");
    const std::string later_styles =
        style("paragraph", "Normal", "Normal", "<w:pPr><w:bidi/></w:pPr><w:rPr><w:rtl/></w:rPr>",
              true) +
        style("paragraph", "Quote", "Hebrew Quote", "<w:basedOn w:val=\"Normal\"/>") +
        style("character", "Emph", "Emphasis", "<w:rPr><w:rtl w:val=\"0\"/></w:rPr>");
    // The master has no style named "Hebrew Quote", so that one is copied, while "Normal" and
    // "Emphasis" are matched with the master's by name.
    DocxBuilder master;
    master.body(p("master") + sect("100"))
        .part("word/styles.xml", styles_part(master_styles), styles_type)
        .relationship("word/document.xml", "rId1", styles_rel, "styles.xml");
    DocxBuilder later;
    // The paragraph already has w:jc and the second run already has w:lang. The schema puts w:bidi
    // before the one and w:rtl before the other, so a direction that is added has to go in front
    // of them, not at the end.
    later
        .body("<w:p><w:pPr><w:pStyle w:val=\"Quote\"/><w:jc w:val=\"both\"/></w:pPr>"
              "<w:r><w:t>quoted</w:t></w:r>"
              "<w:r><w:rPr><w:rStyle w:val=\"Emph\"/><w:lang "
              "w:val=\"he-IL\"/></w:rPr><w:t>emph</w:t></w:r></w:p>" +
              sect("200"))
        .part("word/styles.xml", styles_part(later_styles), styles_type)
        .relationship("word/document.xml", "rId1", styles_rel, "styles.xml");

    PackageView pkg(merged({master, later}));
    xmlDoc* main = main_doc(pkg);
    // The copied Quote is based on the master's Normal, which reads left to right.
    EXPECT_EQ(direct_direction(main, "/w:document/w:body/w:p[2]/w:pPr/w:bidi"), "on");
    // The first run has no character style. It took its direction from the paragraph's style
    // through "Normal", and that is lost once the copied style is based on the master's.
    EXPECT_EQ(direct_direction(main, "/w:document/w:body/w:p[2]/w:r[1]/w:rPr/w:rtl"), "on");
    // Emphasis is the master's (no direction); the later one said left to right, as the output
    // does.
    EXPECT_EQ(direct_direction(main, "/w:document/w:body/w:p[2]/w:r[2]/w:rPr/w:rtl"), "none");
}

// ---------------------------------------------------------------------------------------------
// A later document's section breaks do not take over the pages before them

struct SectionCase
{
    // A row is a whole merge of two or three documents. What is compared is where sections end,
    // not the text between them.
    const char* name;
    std::vector<DocxBuilder> docs;
    // Each paragraph that ends a section: "<its text>|<page width>|<header text>".
    Lines sections;
    // Normally zero, because the break goes into a paragraph that is already there. A table at the
    // end has no place for it, so there one paragraph is added.
    std::size_t added_paragraphs; // body blocks the output has beyond its inputs'
};

Lines section_ends(PackageView& pkg)
{
    xmlDoc* main = main_doc(pkg);
    Lines out;
    // Selects paragraphs that carry section properties. The closing section is a child of the body
    // itself and is not among them.
    for (xmlNode* paragraph : test::xpath_nodes(main, "/w:document/w:body/w:p[w:pPr/w:sectPr]")) {
        // The selection above guarantees that there is one, so taking the first is allowed.
        xmlNode* sect_pr = test::xpath_nodes(main, "w:pPr/w:sectPr", paragraph).front();
        const std::string header_id =
            xpath_first(main, "string(w:headerReference[@w:type='default']/@r:id)", sect_pr);
        std::string header = "none";
        if (!header_id.empty()) {
            const auto* rel = pkg.relationship(pkg.main_part(), header_id);
            // Three different outcomes: "none" without a reference, "broken" when the id leads
            // nowhere, and otherwise the header's whole text.
            header = rel == nullptr ? "broken" : xpath_first(pkg.xml(rel->target), "string(/)");
        }
        out.push_back(xpath_first(main, "string(.)", paragraph) + "|" +
                      xpath_first(main, "string(w:pgSz/@w:w)", sect_pr) + "|" + header);
    }
    return out;
}

TEST(SectionBreaks, ALaterDocumentsBreaksDoNotTakeOverThePagesBefore)
{
    const auto header_ref = [](const std::string& id) {
        return "<w:headerReference w:type=\"default\" r:id=\"" + id + "\"/>";
    };
    // Both the master and the chapter use rId3 and word/header1.xml for their headers. The text
    // tells which of the two a section ended up with.
    const auto with_header = [](DocxBuilder doc, const std::string& text) {
        return doc.part("word/header1.xml", story("hdr", p(text)), header_type)
            .relationship("word/document.xml", "rId3", header_rel, "header1.xml");
    };
    // A4 with its own header; a tracked change of the section properties has an id that must
    // stay unique.
    const std::string master_sect =
        "<w:sectPr>" + header_ref("rId3") +
        "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:sectPrChange w:id=\"50\" "
        "w:author=\"A\"><w:sectPr/></w:sectPrChange></w:sectPr>";
    const DocxBuilder master =
        with_header(DocxBuilder().body(p("M1") + p("M2") + master_sect), "Master header");
    // A later document without a break of its own. Its closing section is not taken over, so its
    // pages follow the master's section.
    const DocxBuilder plain = DocxBuilder().body(p("P1") + p("P2") + sect("12240"));
    // Its first section is Letter with a header of its own, its second Legal.
    const DocxBuilder broken = with_header(
        DocxBuilder().body("<w:p><w:pPr><w:sectPr>" + header_ref("rId3") +
                           "<w:pgSz w:w=\"12240\" "
                           "w:h=\"15840\"/></w:sectPr></w:pPr><w:r><w:t>B1</w:t></w:r></w:p>" +
                           p("B2") + "<w:sectPr><w:pgSz w:w=\"12241\" w:h=\"20160\"/></w:sectPr>"),
        "Later header");
    // The last block before the closing section is a table, which cannot hold section properties
    // the way a paragraph can.
    const DocxBuilder ends_in_table = DocxBuilder().body(
        p("T1") +
        "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol "
        "w:w=\"2000\"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr>"
        "</w:tbl>" +
        sect("12240"));
    // The last paragraph ends a section of its own, so there is no room for another break in it,
    // and none is needed.
    const DocxBuilder ends_with_break = DocxBuilder().body(
        p("E1") +
        "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"15840\" w:h=\"12240\"/></w:sectPr></w:pPr>"
        "<w:r><w:t>E2</w:t></w:r></w:p>" +
        sect("12240"));
    // Paragraphs with properties of their own, or none at all, take the break too.
    const DocxBuilder formatted =
        DocxBuilder().body("<w:p><w:pPr><w:jc w:val=\"center\"/><w:pPrChange w:id=\"60\" "
                           "w:author=\"A\"><w:pPr/></w:pPrChange>"
                           "</w:pPr><w:r><w:t>F1</w:t></w:r></w:p>" +
                           sect("12240"));
    // The properties element is there but empty, so the break must go inside it instead of into a
    // second one.
    const DocxBuilder empty_properties =
        DocxBuilder().body("<w:p><w:pPr/><w:r><w:t>G1</w:t></w:r></w:p>" + sect("12240"));
    // Written as a single empty tag, so the paragraph has to be opened up before it can take
    // anything.
    const DocxBuilder bare = DocxBuilder().body("<w:p/>" + sect("12240"));
    // The master has section properties and a header but no block, so there is no page that a
    // break would have to protect.
    const DocxBuilder empty_master = with_header(DocxBuilder().body(master_sect), "Master header");
    // Section properties that end no paragraph's section: in a comment, in a tracked change of
    // the closing ones.
    const DocxBuilder no_break = DocxBuilder().body(
        p("N1") + "<!-- <w:p><w:pPr><w:sectPr/></w:pPr></w:p> -->" +
        "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:sectPrChange w:id=\"70\" w:author=\"A\">"
        "<w:sectPr><w:pgSz w:w=\"300\" w:h=\"15840\"/></w:sectPr></w:sectPrChange></w:sectPr>");

    // The ending shared by sections that keep the master's page: width 11906 and its header. The
    // paragraph's text goes in front, so "M2" and this make "M2|11906|Master header".
    const std::string m = "|11906|Master header";
    const std::string b = "B1|12240|Later header";
    // In the first row M2 gets a break with the master's page before B1 ends the chapter's first
    // section. With a document without breaks in between, the break moves on to its last
    // paragraph, P2, since those pages belong to the master's section too.
    const SectionCase cases[] = {
        {"the master directly", {master, broken}, {"M2" + m, b}, 0},
        {"after a later document without breaks", {master, plain, broken}, {"P2" + m, b}, 0},
        {"a document without breaks alone changes nothing", {master, plain}, {}, 0},
        {"after a table", {master, ends_in_table, broken}, {m, b}, 1},
        {"after a paragraph that already ends a section",
         {master, ends_with_break, broken},
         {"M2" + m, "E2|15840|none", b},
         0},
        {"after one that ends its own sections",
         {master, broken, broken},
         {"M2" + m, b, "B2" + m, b},
         0},
        {"into a paragraph with properties and a tracked change",
         {master, formatted, broken},
         {"F1" + m, b},
         0},
        {"into a paragraph with empty properties",
         {master, empty_properties, broken},
         {"G1" + m, b},
         0},
        {"into an empty paragraph", {master, bare, broken}, {m, b}, 0},
        // No empty page of the master's ahead of the chapter.
        {"a master with nothing in its body", {empty_master, broken}, {b}, 0},
        {"section properties that end no paragraph's section", {master, no_break}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The merge goes through merged(), so the output check also covers the break that is
        // added, including the id of the tracked change copied with the master's section.
        const std::string out = merged(c.docs);
        PackageView pkg(out);
        EXPECT_EQ(section_ends(pkg), c.sections);
        // The master's closing section properties stay the body's last child, unchanged.
        EXPECT_EQ(xpath(main_doc(pkg), "/w:document/w:body/*[last()]/w:pgSz/@w:w"), Lines{"11906"});
        // The tracked change must still be in the closing section, although a copy of that section
        // was put into a paragraph.
        EXPECT_EQ(xpath(main_doc(pkg), "count(/w:document/w:body/w:sectPr/w:sectPrChange)"),
                  Lines{"1"});
        // A summary has one more entry than there are blocks, for the closing section properties,
        // and that one is taken off for each document.
        std::size_t input_blocks = 0;
        for (const auto& doc : c.docs) {
            input_blocks += test::body_summary(doc.bytes()).size() - 1;
        }
        // For the master directly followed by the chapter this is 2 + 2 blocks in and 4 out. After
        // a table there is one more, the paragraph that holds the break.
        EXPECT_EQ(test::body_summary(out).size() - 1, input_blocks + c.added_paragraphs);
    }
}

// The paragraph that takes a section break holds a text box whose own paragraph has properties:
// the break goes into the outer paragraph's properties, however their tag is written (another
// prefix, a line break or a tab in it), never into the text box's, copied through or on the tree,
// in the plain merge and at each boundary of kept sections.
TEST(SectionBreaks, TheBreakGoesIntoTheParagraphNotItsTextBox)
{
    // The inner paragraph has properties of its own, the first ones a search for a w:pPr tag would
    // find in a paragraph that has none before the box.
    const std::string text_box =
        "<w:r><w:pict><v:shape style=\"width:90pt;height:40pt\"><v:textbox><w:txbxContent><w:p>"
        "<w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent>"
        "</v:textbox></v:shape></w:pict></w:r>";
    struct Case
    {
        const char* name;
        std::string last_paragraph; // of the middle document, its text "box" then "L1"
    };
    // The first three rows have outer properties in a spelling that a plain search for "<w:pPr>"
    // would miss. The last has none, so they have to be created in front of the text box's run.
    const Case cases[] = {
        {"properties under another prefix", "<x:p xmlns:x=\"" + w_ns +
                                                "\"><x:pPr><x:jc x:val=\"left\"/></x:pPr>" +
                                                text_box + "<x:r><x:t>L1</x:t></x:r></x:p>"},
        {"a line break in the properties' tag", "<w:p><w:pPr\n><w:jc w:val=\"left\"/></w:pPr>" +
                                                    text_box + "<w:r><w:t>L1</w:t></w:r></w:p>"},
        {"empty properties with a tab in their tag",
         "<w:p><w:pPr\t/>" + text_box + "<w:r><w:t>L1</w:t></w:r></w:p>"},
        {"no properties of its own", "<w:p>" + text_box + "<w:r><w:t>L1</w:t></w:r></w:p>"},
    };
    // The height is the same in each document, so the width alone tells which section a paragraph
    // ended up with.
    const auto section = [](const std::string& width) {
        return "<w:sectPr><w:pgSz w:w=\"" + width + "\" w:h=\"11906\"/></w:sectPr>";
    };
    TempDir dir;
    // An A5 master; a chapter with a section break of its own follows the one tested.
    DocxBuilder().body(p("M1") + section("8391")).write(dir.file("master.docx"));
    // This chapter comes last and has an inner break. That is what makes it necessary to close the
    // section of the pages before it.
    DocxBuilder()
        .body("<w:p><w:pPr>" + section("12240") + "</w:pPr><w:r><w:t>B1</w:t></w:r></w:p>" +
              p("B2") + section("12241"))
        .write(dir.file("broken.docx"));
    for (const Case& c : cases) {
        // The file is written anew for each row under the same name, while the master and the last
        // chapter stay as they are.
        DocxBuilder().body(c.last_paragraph + section("15840")).write(dir.file("later.docx"));
        for (const bool through : {true, false}) {
            // The two switches give four merges for each row. Kept sections put a break at the end
            // of each document, so the tested paragraph takes one there for a different reason.
            for (const bool keep_sections : {false, true}) {
                SCOPED_TRACE(std::string(c.name) +
                             (through ? ", copied through" : ", on the tree") +
                             (keep_sections ? ", kept sections" : ""));
                MergeSettings settings;
                settings.copy_through = through;
                settings.options.keep_sections = keep_sections;
                // Called directly, because the files are already in place and the settings change
                // from one merge to the next.
                const std::string out = merge_to_memory(
                    {dir.file("master.docx"), dir.file("later.docx"), dir.file("broken.docx")},
                    settings);
                EXPECT_EQ(test::output_problems(out), Lines{});
                PackageView pkg(out);
                xmlDoc* main = main_doc(pkg);
                // Counts section properties anywhere inside a text box, however deep, so a break
                // that went astray is found even if the outer paragraph has one too.
                EXPECT_EQ(xpath(main, "count(//w:txbxContent//w:sectPr)"), Lines{"0"});
                // The box's paragraph must keep its alignment, which shows that its properties
                // were neither replaced nor merged with the outer ones.
                EXPECT_EQ(xpath(main, "//w:txbxContent/w:p/w:pPr/w:jc/@w:val"), Lines{"center"});
                Lines ends;
                for (xmlNode* paragraph :
                     test::xpath_nodes(main, "/w:document/w:body/w:p[w:pPr/w:sectPr]")) {
                    // The text of a paragraph includes that of its text box, which is why the line
                    // for the tested one begins with "boxL1".
                    ends.push_back(
                        xpath_first(main, "string(.)", paragraph) + "|" +
                        xpath_first(main, "string(w:pPr/w:sectPr/w:pgSz/@w:w)", paragraph));
                }
                // The master's pages end with the chapter's last paragraph (or, keeping sections,
                // the master's and the chapter's each with their own last paragraph).
                const Lines expected = keep_sections ? Lines{"M1|8391", "boxL1|15840", "B1|12240"}
                                                     : Lines{"boxL1|8391", "B1|12240"};
                // In the plain merge the tested paragraph ends the master's section with width
                // 8391, and its own document's 15840 is gone. With kept sections it ends its own
                // section, and the master's ends before it with M1.
                EXPECT_EQ(ends, expected);
            }
        }
    }
}

// A chapter with more before its first break than the merge keeps back while it looks for one is
// read ahead instead; the break still goes before it, and one without a break still has none.
TEST(SectionBreaks, AChapterLongerThanWhatIsKeptBack)
{
    const std::string filler = p("A line of a long chapter, long enough to fill the pages.");
    std::string long_text;
    // The text ends up at least one filler paragraph longer than the limit, so the limit is passed
    // before the chapter's break is reached. The length follows the constant if that is changed.
    while (long_text.size() < MainPartAssembler::hold_limit + filler.size()) {
        long_text += filler;
    }
    DocxBuilder master;
    master.body(p("M1") + sect("11906"));
    // The same long text with and without a break behind it. In the first case the master's
    // section must end at M1, before the text; in the second there must be no break at all.
    const struct
    {
        const char* name;
        std::string body;
        Lines sections;
    } cases[] = {
        {"a break after it",
         long_text + "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
                     "</w:sectPr></w:pPr><w:r><w:t>B1</w:t></w:r></w:p>",
         {"M1|11906|none", "B1|12240|none"}},
        {"no break", long_text, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Written from the same builder for each row, into a folder of the row's own.
        master.write(dir.file("master.docx"));
        DocxBuilder().body(c.body + sect("200")).write(dir.file("later.docx"));
        const std::string out = merge_to_memory({dir.file("master.docx"), dir.file("later.docx")});
        PackageView pkg(out);
        // The first expected line belongs to the paragraph in front of the long text, so the merge
        // has to know about the break before it writes that paragraph.
        EXPECT_EQ(section_ends(pkg), c.sections);
        EXPECT_EQ(test::output_problems(out), Lines{});
    }
}

// ---------------------------------------------------------------------------------------------
// What cannot be merged faithfully

TEST(Strict, AStrictDocumentEndsInAClearError)
{
    // The namespace by which a main part shows that it is Strict. The first kind below also says
    // so in the package's relationship, the second only here.
    const std::string strict_w = "http://purl.oclc.org/ooxml/wordprocessingml/main";
    const std::string strict_document = "<w:document xmlns:w=\"" + strict_w +
                                        "\"><w:body><w:p><w:r><w:t>S</w:t>"
                                        "</w:r></w:p><w:sectPr/></w:body></w:document>";
    // Shared by both messages, which differ only in their first words. It tells the user what to
    // do, so it is compared word for word.
    const std::string advice =
        "it is a Strict Open XML document, which cannot be merged; open it in Word and "
        "save it as a Word Document (.docx)";
    // The two kinds are noticed at different moments: one from the package's relationship, with
    // "cannot open", the other from the main part's namespace, with "cannot read".
    const struct
    {
        const char* name;
        DocxBuilder strict;
        std::string message; // {} standing for the path
    } kinds[] = {
        {"named Strict by the package",
         DocxBuilder()
             .raw_document(strict_document)
             .relationship("", "rId1",
                           "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
                           "word/document.xml"),
         "cannot open '{}': " + advice},
        {"Strict only in its main part", DocxBuilder().raw_document(strict_document),
         "cannot read '{}': " + advice},
    };
    for (const auto& kind : kinds) {
        // The Strict document is tried in both places, as the master is not read for the same
        // purpose as a later document.
        for (const std::size_t position : {std::size_t{0}, std::size_t{1}}) {
            SCOPED_TRACE(std::string(kind.name) +
                         (position == 0 ? ", as the master" : ", as a later document"));
            TempDir dir;
            std::vector<std::string> paths = {dir.file("a.docx"), dir.file("b.docx")};
            // The other place gets an ordinary document: with position 0 that is paths[1], with
            // position 1 it is paths[0].
            DocxBuilder().body(p("T") + sect("100")).write(paths[1 - position]);
            kind.strict.write(paths[position]);
            try {
                merge_to_memory(paths);
                // An error is the only right outcome here, so going past the merge counts as a
                // failure.
                ADD_FAILURE() << "no failure";
            } catch (const Error& e) {
                // The path filled in is that of the Strict document, so the message must name it
                // whichever place it has.
                EXPECT_EQ(std::string(e.what()), with_name(kind.message, paths[position]));
            }
        }
    }
}

} // namespace
} // namespace quirebind
