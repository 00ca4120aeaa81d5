// The output check itself: each rule fires on a package made to break it, with its exact message,
// and stays quiet where the package is sound or the inputs already had the problem.
#include "docx_builder.h"
#include "fixture_xml.h"
#include "output_check.h"
#include "schema_check.h"

#include <gtest/gtest.h>

namespace quirebind {
namespace {

using test::DocxBuilder;
using namespace test::fixture;

using Lines = std::vector<std::string>;

// One package checked without inputs. As the whole list of problems is compared, each row proves
// two things: its own rule fires with that text, and no other rule fires on the same package. A
// new row must therefore be sound in every respect but the one it tests.
struct CheckCase
{
    const char* name;
    // Held as a builder so that a row can chain further parts and relationships onto what
    // with_body or with_header gives; the bytes are taken in the loop, once the table is complete.
    DocxBuilder package;
    // In the order the check gives its messages; an empty list means the package must pass.
    Lines expected;
};

// Gives a package whose main document holds inner as its body. It adds no relationship, so an r:id
// written in inner dangles until the row adds one for word/document.xml. The builder is returned
// by value, so each row has its own to extend.
DocxBuilder with_body(const std::string& inner)
{
    DocxBuilder b;
    b.body(inner);
    return b;
}

// Gives a package with one header, tied to the body by rId3. Nothing is related from the header
// part itself, so an r:id in header_inner dangles until the row adds a relationship for
// word/header1.xml. A row that calls body() again has to repeat the section properties with rId3,
// as the drawing id row does, to keep the header in use.
DocxBuilder with_header(const std::string& header_inner)
{
    DocxBuilder b;
    // rId3 has to agree in the reference and the relationship, and the relationship has to be of
    // the header type: without one the reference would be reported as dangling, with one of
    // another type as misfit. The section properties stand last because the check wants the
    // body-level w:sectPr to be the body's last child.
    b.body(p("M") + "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId3\"/></w:sectPr>")
        .part("word/header1.xml", story("hdr", header_inner), header_type)
        .relationship("word/document.xml", "rId3", header_rel, "header1.xml");
    return b;
}

// What counts as the same id differs by rule. Paragraph ids are hex numbers, so 0000000A and
// 0000000a collide, and 80000000 is already out of range. Drawing ids are compared across parts,
// so 5 in the body and 5 in the header collide. A bookmark's start and end share an id as a pair,
// but a bookmark and an insertion that both have id 1 collide. List id 0 means no list, which is
// why the sound package needs no numbering part.
TEST(OutputCheck, EachRuleFiresWithItsMessage)
{
    // The hex escape ends before P, which is no hex digit, so this is the byte 0x89 and the
    // letters PNG. It is no whole picture and need not be: the rows that use it need a part at the
    // target path, and none expects a complaint about its data.
    const std::string png = "\x89PNG";
    // A reference is looked up in the relationships of the part that holds it. So the header's
    // rId1 dangles although word/document.xml has an rId1 that leads to a picture. The diagram row
    // is the exception: relId=rId8 stands in word/diagrams/data1.xml but is looked up in
    // word/document.xml, which relates to that data, and the message says so. Finding the id is
    // not enough either: a blip that reaches a hyperlink, or a headerReference that reaches a
    // footer, is a misfit.
    CheckCase cases[] = {
        {"a sound package", with_body(p("A") + list_paragraph("0", "no list") + sect("100")), {}},
        {"two _GoBack marks and a bookmark pair",
         with_body(
             "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"1\"/>"
             "<w:bookmarkStart w:id=\"2\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"2\"/></w:p>"),
         {}},
        {"a part without content type",
         with_body(p("A")).part("word/media/a.gif", "GIF89a"),
         {"no content type: word/media/a.gif"}},
        {"a part that is not well-formed",
         with_body(p("A")).part("word/extra.xml", "<a>"),
         {"not well-formed: word/extra.xml"}},
        {"a relationship to a part that is not there",
         with_body(p("A")).relationship("word/document.xml", "rId9", image_rel, "media/none.png"),
         {"missing target: word/_rels/document.xml.rels: rId9 -> word/media/none.png"}},
        {"two relationships with one id",
         with_body(p("A"))
             .part("word/media/a.png", png)
             .relationship("word/document.xml", "rId9", image_rel, "media/a.png")
             .relationship("word/document.xml", "rId9", image_rel, "media/a.png"),
         {"duplicate relationship id: word/_rels/document.xml.rels: rId9 (2 times)"}},
        {"a picture naming no relationship",
         with_body(picture_paragraph("rId7", 1)),
         {"dangling reference: word/document.xml: blip/@r:embed=rId7 names no relationship"}},
        {"a picture naming a hyperlink",
         with_body(picture_paragraph("rId7", 1))
             .relationship("word/document.xml", "rId7", hyperlink_rel, "https://example.com/",
                           true),
         {"misfit reference: word/document.xml: blip/@r:embed=rId7 names a relationship of type "
          "hyperlink"}},
        {"a VML picture naming no relationship by o:relid",
         with_body("<w:p><w:r><w:pict><v:shape><v:imagedata "
                   "o:relid=\"rId4\"/></v:shape></w:pict></w:r></w:p>"),
         {"dangling reference: word/document.xml: imagedata/@o:relid=rId4 names no relationship"}},
        {"a header reference naming a footer",
         with_body(p("M") +
                   "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId3\"/></w:sectPr>")
             .part("word/footer1.xml", story("ftr", p("F")), footer_type)
             .relationship("word/document.xml", "rId3", footer_rel, "footer1.xml"),
         {"misfit reference: word/document.xml: headerReference/@r:id=rId3 names a relationship of "
          "type footer"}},
        {"a header's picture naming no relationship of the header",
         with_header(picture_paragraph("rId1", 1))
             .part("word/media/a.png", png)
             .relationship("word/document.xml", "rId1", image_rel, "media/a.png"),
         {"dangling reference: word/header1.xml: blip/@r:embed=rId1 names no relationship"}},
        {"a picture bullet naming no relationship of the numbering",
         with_body(p("A"))
             .part("word/numbering.xml",
                   "<w:numbering" + decl_w + decl_r +
                       " xmlns:v=\"urn:schemas-microsoft-com:vml\"><w:numPicBullet "
                       "w:numPicBulletId=\"0\"><w:pict><v:shape><v:imagedata "
                       "r:id=\"rId1\"/></v:shape></w:pict>"
                       "</w:numPicBullet></w:numbering>",
                   numbering_type)
             .relationship("word/document.xml", "rId2", numbering_rel, "numbering.xml"),
         {"dangling reference: word/numbering.xml: imagedata/@r:id=rId1 names no relationship"}},
        {"a diagram's drawing named by no relationship",
         with_body(
             "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" "
             "name=\"d\"/><a:graphic><a:graphicData "
             "uri=\"d\"><dgm:relIds "
             "xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" "
             "r:dm=\"rId4\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>")
             .part("word/diagrams/data1.xml",
                   "<dgm:dataModel "
                   "xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\"><dsp:"
                   "dataModelExt "
                   "xmlns:dsp=\"http://schemas.microsoft.com/office/drawing/2008/diagram\" "
                   "relId=\"rId8\"/></dgm:dataModel>",
                   "application/vnd.openxmlformats-officedocument.drawingml.diagramData+xml")
             .relationship("word/document.xml", "rId4", rel_base + "diagramData",
                           "diagrams/data1.xml"),
         {"dangling reference: word/diagrams/data1.xml: dataModelExt/@relId=rId8 names no "
          "relationship of "
          "word/document.xml"}},
        {"note and comment references naming nothing",
         with_body(
             "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:footnoteReference w:id=\"3\"/></w:r>"
             "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>")
             .part("word/comments.xml", story("comments", ""), comments_type)
             .relationship("word/document.xml", "rId2", comments_rel, "comments.xml"),
         {"missing note: word/document.xml: commentRangeStart w:id=0 names no comment",
          "missing note: word/document.xml: footnoteReference w:id=3 names no footnote",
          "missing note: word/document.xml: commentRangeEnd w:id=0 names no comment",
          "missing note: word/document.xml: commentReference w:id=0 names no comment"}},
        {"two footnotes with one id",
         with_body("<w:p><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>")
             .part("word/footnotes.xml",
                   notes_part("footnote", note("footnote", "1", "a") + note("footnote", "1", "b")),
                   footnotes_type)
             .relationship("word/document.xml", "rId2", footnotes_rel, "footnotes.xml"),
         {"duplicate note id: word/footnotes.xml: footnote 1 (2 times)"}},
        {"a bookmark start without its end, an end without its start",
         with_body(
             "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"a\"/><w:commentRangeEnd w:id=\"4\"/></w:p>")
             .part("word/comments.xml", story("comments", note("comment", "4", "c")), comments_type)
             .relationship("word/document.xml", "rId2", comments_rel, "comments.xml"),
         {"unpaired mark: word/document.xml: bookmarkStart w:id=1 has no bookmarkEnd",
          "unpaired mark: word/document.xml: commentRangeEnd w:id=4 has no commentRangeStart"}},
        {"one drawing id in the body and in a header",
         with_header(picture_paragraph("rId1", 5))
             .body(picture_paragraph("rId1", 5) +
                   "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId3\"/></w:sectPr>")
             .part("word/media/a.png", png)
             .relationship("word/document.xml", "rId1", image_rel, "media/a.png")
             .relationship("word/header1.xml", "rId1", image_rel, "media/a.png"),
         {"duplicate docPr id: 5 (word/document.xml, word/header1.xml)"}},
        {"one paragraph id twice, written in two cases",
         with_body("<w:p w14:paraId=\"0000000A\"/><w:p w14:paraId=\"0000000a\"/>"),
         {"duplicate paraId: 0000000A (word/document.xml, word/document.xml)"}},
        {"links and cross-references naming no bookmark",
         with_body("<w:p><w:bookmarkStart w:id=\"1\" w:name=\"Here\"/><w:bookmarkEnd w:id=\"1\"/>"
                   "<w:hyperlink w:anchor=\"here\"/><w:hyperlink w:anchor=\"_top\"/><w:hyperlink "
                   "w:anchor=\"Gone\"/>"
                   "<w:fldSimple w:instr=\" PAGEREF Lost \\h \"/><w:r><w:fldChar "
                   "w:fldCharType=\"begin\"/></w:r>"
                   "<w:r><w:instrText> REF </w:instrText></w:r><w:r><w:instrText>Away "
                   "\\h</w:instrText></w:r>"
                   "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:fldChar "
                   "w:fldCharType=\"end\"/></w:r></w:p>"),
         {"missing bookmark: word/document.xml: hyperlink names no bookmark Gone",
          "missing bookmark: word/document.xml: field \" PAGEREF Lost \\h \" names no bookmark "
          "Lost",
          "missing bookmark: word/document.xml: field \" REF Away \\h\" names no bookmark Away"}},
        // A relationship whose target is only a fragment leads to a bookmark of its own part:
        // not a missing part, but a missing bookmark when there is none of that name.
        {"links by relationship naming no bookmark",
         with_body("<w:p><w:bookmarkStart w:id=\"1\" w:name=\"Here\"/><w:bookmarkEnd w:id=\"1\"/>"
                   "<w:hyperlink r:id=\"rId8\"/><w:hyperlink r:id=\"rId9\"/></w:p>")
             .relationship("word/document.xml", "rId8", hyperlink_rel, "#HERE")
             .relationship("word/document.xml", "rId9", hyperlink_rel, "#Gone"),
         {"missing bookmark: word/document.xml: relationship rId9 names no bookmark Gone"}},
        {"a paragraph id Word does not accept",
         with_body("<w:p w14:paraId=\"80000000\"/>"),
         {"paraId out of range: word/document.xml: 80000000"}},
        {"a bookmark and a revision sharing an id",
         with_body(
             "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"a\"/><w:ins w:id=\"1\" w:author=\"x\">"
             "<w:r><w:t>i</w:t></w:r></w:ins><w:bookmarkEnd w:id=\"1\"/></w:p>"),
         {"duplicate annotation id: word/document.xml: 1 (bookmarkStart, ins)"}},
        {"bookmark names that differ only in case",
         with_body(
             "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"Intro\"/><w:bookmarkEnd w:id=\"1\"/>"
             "<w:bookmarkStart w:id=\"2\" w:name=\"intro\"/><w:bookmarkEnd w:id=\"2\"/></w:p>"),
         {"duplicate bookmark name: word/document.xml: Intro, intro"}},
        {"two lists with one id",
         with_body(list_paragraph("1", "a"))
             .part("word/numbering.xml",
                   numbering_part(abstract_num("0", "0000000A", "decimal", "%1.") + num("1", "0") +
                                  num("1", "0")),
                   numbering_type)
             .relationship("word/document.xml", "rId2", numbering_rel, "numbering.xml"),
         {"duplicate list id: word/numbering.xml: num 1 (2 times)"}},
        {"lists naming no definition",
         with_body(list_paragraph("4", "a"))
             .part("word/numbering.xml",
                   numbering_part(abstract_num("0", "0000000A", "decimal", "%1.") + num("1", "0") +
                                  num("2", "9")),
                   numbering_type)
             .relationship("word/document.xml", "rId2", numbering_rel, "numbering.xml"),
         {"missing list: word/numbering.xml: num 2 names no abstractNum 9",
          "missing list: word/document.xml: numId 4 names no num"}},
        {"two styles with one id",
         with_body(styled_paragraph("A", "a"))
             .part("word/styles.xml",
                   styles_part(style("paragraph", "A", "a") + style("paragraph", "A", "b")),
                   styles_type)
             .relationship("word/document.xml", "rId2", styles_rel, "styles.xml"),
         {"duplicate style id: word/styles.xml: style A (2 times)"}},
        {"styles naming no style",
         with_body(styled_paragraph("Nope", "a"))
             .part("word/styles.xml",
                   styles_part(style("paragraph", "A", "a", "<w:basedOn w:val=\"Gone\"/>")),
                   styles_type)
             .relationship("word/document.xml", "rId2", styles_rel, "styles.xml"),
         {"missing style: word/styles.xml: basedOn Gone of style A names no style",
          "missing style: word/document.xml: pStyle Nope names no style"}},
        {"an ignorable prefix bound nowhere",
         DocxBuilder().raw_document("<w:document" + decl_w + decl_mc + decl_w14 +
                                    " mc:Ignorable=\"w14 w99\"><w:body>" + p("A") +
                                    "</w:body></w:document>"),
         {"undeclared ignorable prefix: word/document.xml: w99"}},
        {"a required prefix bound nowhere",
         with_body(
             "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:t>a</w:t></mc:Choice>"
             "<mc:Fallback><w:t>b</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>"),
         {"undeclared required prefix: word/document.xml: wps"}},
        {"two body-level section properties",
         with_body(p("A") + sect("100") + sect("200")),
         {"body section properties: the body holds 2 body-level w:sectPr"}},
        {"body-level section properties before the end",
         with_body(sect("100") + p("A")),
         {"body section properties: the body-level w:sectPr is not the body's last child"}},
    };
    // Bookmark names in the rows above compare without case: with a bookmark Here, the anchor here
    // and the target #HERE pass while Gone is reported, and Intro beside intro is a duplicate. Two
    // names are special: _top is accepted as an anchor without a bookmark, and _GoBack may occur
    // twice. A field split over runs is read after its pieces are joined: " REF " and "Away \h"
    // become " REF Away \h", which names Away.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Order and count matter as well as text. A fault in the definitions comes before one in
        // the body: num 2 of word/numbering.xml before numId 4, basedOn before pStyle. With no
        // inputs given, body-level section properties are judged by number and place alone: none
        // or one passes, two are reported, and so is one with a paragraph after it.
        EXPECT_EQ(test::output_problems(c.package.bytes()), c.expected);
    }
}

// A merged output beside the documents it stands for. The schema test uses the same shape with
// another check.
struct AgainstCase
{
    const char* name;
    DocxBuilder output;
    // In merge order: the first is the master, the others are the later documents. The order
    // matters, because the output's body-level section properties are compared with the master's
    // alone.
    std::vector<DocxBuilder> inputs;
    Lines expected;
};

// Problems in the output are weighed by number against those the inputs had. In the row with one
// more dangling reference the master has one and the output two, so a line with both totals comes
// first and then both messages, whose equal text cannot show which one is new. Where the inputs
// count none, the message stands without a line of totals.
TEST(OutputCheck, ProblemsTheInputsHadAreNotCountedAgainstTheOutput)
{
    // No package here relates rId7, so each copy of this paragraph is one dangling reference. The
    // second argument is the drawing id: the row with two such pictures gives the other one id 2,
    // so that the duplicate docPr rule stays quiet.
    const std::string dangling = picture_paragraph("rId7", 1);
    // Section properties whose header reference no relationship backs. In the later input they
    // close the body; in the output they sit in a paragraph's w:pPr, so sect("100") is still the
    // only body-level w:sectPr. As a later document's closing section does not move, its dangling
    // reference is not counted for the inputs, and the one in the output is reported as new.
    const std::string dangling_header =
        "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId3\"/>"
        "<w:pgSz w:w=\"100\" w:h=\"15840\"/></w:sectPr>";
    // The start of a document that declares w15 and lists it as ignorable; the row adds the
    // content and the closing tags. decl_mc is needed because mc:Ignorable is itself a prefixed
    // attribute.
    const std::string w15_doc =
        "<w:document" + decl_w + decl_mc + decl_w15 + " mc:Ignorable=\"w15\"><w:body>";
    // Some rules do not simply count faults of the inputs. Drawing id 1 stands once in each input,
    // so neither has a duplicate and the output's is new. Section properties are held against the
    // master's: losing them, having 200 in place of its 100, or gaining some where it had none is
    // reported. For ignorable markup a later document's mc:Ignorable decides: it lists w15, so an
    // output that uses w15:x under a root without that listing is reported, for the main document
    // and for the footnotes alike.
    AgainstCase cases[] = {
        {"the master's own dangling reference",
         with_body(dangling + p("L") + sect("100")),
         {with_body(dangling + sect("100")), with_body(p("L"))},
         {}},
        {"a dangling reference in moved content the later document already had",
         with_body(p("M") + dangling + sect("100")),
         {with_body(p("M") + sect("100")), with_body(dangling + sect("200"))},
         {}},
        {"one more dangling reference than the inputs had",
         with_body(dangling + picture_paragraph("rId7", 2) + sect("100")),
         {with_body(dangling + sect("100")), with_body(p("L"))},
         {"dangling reference: the output has 2, the inputs had 1",
          "dangling reference: word/document.xml: blip/@r:embed=rId7 names no relationship",
          "dangling reference: word/document.xml: blip/@r:embed=rId7 names no relationship"}},
        {"a dangling header reference of a later closing section does not move",
         with_body(p("M") + "<w:p><w:pPr>" + dangling_header + "</w:pPr></w:p>" + sect("100")),
         {with_body(p("M") + sect("100")), with_body(p("L") + dangling_header)},
         {"dangling reference: word/document.xml: headerReference/@r:id=rId3 names no "
          "relationship"}},
        {"drawing ids each input had once, twice in the output",
         with_body(picture_paragraph("rId1", 1) + picture_paragraph("rId1", 1) + sect("100"))
             .part("word/media/a.png", "A")
             .relationship("word/document.xml", "rId1", image_rel, "media/a.png"),
         {with_body(picture_paragraph("rId1", 1) + sect("100"))
              .part("word/media/a.png", "A")
              .relationship("word/document.xml", "rId1", image_rel, "media/a.png"),
          with_body(picture_paragraph("rId1", 1))
              .part("word/media/a.png", "A")
              .relationship("word/document.xml", "rId1", image_rel, "media/a.png")},
         {"duplicate docPr id: 1 (word/document.xml, word/document.xml)"}},
        {"the master's section properties lost",
         with_body(p("M") + p("L")),
         {with_body(p("M") + sect("100")), with_body(p("L"))},
         {"body section properties: the output body holds 0 body-level w:sectPr"}},
        {"a later document's section properties in place of the master's",
         with_body(p("M") + p("L") + sect("200")),
         {with_body(p("M") + sect("100")), with_body(p("L") + sect("200"))},
         {"body section properties: the body-level w:sectPr is not the master's"}},
        {"section properties where the master had none",
         with_body(p("M") + p("L") + sect("200")),
         {with_body(p("M")), with_body(p("L") + sect("200"))},
         {"body section properties: the master has no body-level w:sectPr, the output body holds "
          "1"}},
        {"markup a later document declared ignorable, no longer ignorable",
         DocxBuilder().raw_document("<w:document" + decl_w + decl_w15 +
                                    "><w:body><w:p w15:x=\"1\"/>" + sect("100") +
                                    "</w:body></w:document>"),
         {with_body(p("M") + sect("100")),
          DocxBuilder().raw_document(w15_doc + "<w:p w15:x=\"1\"/></w:body></w:document>")},
         {"not ignorable: http://schemas.microsoft.com/office/word/2012/wordml is used in "
          "word/document.xml but its root's mc:Ignorable does not list it"}},
        {"the same in a footnotes part",
         with_body(p("M") + sect("100"))
             .part("word/footnotes.xml",
                   "<w:footnotes" + decl_w + decl_w15 +
                       "><w:footnote w:id=\"1\" w15:x=\"1\"/>"
                       "</w:footnotes>",
                   footnotes_type)
             .relationship("word/document.xml", "rId2", footnotes_rel, "footnotes.xml"),
         {with_body(p("M") + sect("100")),
          with_body(p("L"))
              .part("word/footnotes.xml",
                    "<w:footnotes" + decl_w + decl_mc + decl_w15 +
                        " mc:Ignorable=\"w15\">"
                        "<w:footnote w:id=\"1\" w15:x=\"1\"/></w:footnotes>",
                    footnotes_type)
              .relationship("word/document.xml", "rId2", footnotes_rel, "footnotes.xml")},
         {"not ignorable: http://schemas.microsoft.com/office/word/2012/wordml is used in "
          "word/footnotes.xml but its root's mc:Ignorable does not list it"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled in table order, which keeps the master first.
        std::vector<std::string> inputs;
        for (const auto& i : c.inputs) {
            inputs.push_back(i.bytes());
        }
        // The second argument brings in the comparison with the inputs; the first test calls the
        // same function without it.
        EXPECT_EQ(test::output_problems(c.output.bytes(), inputs), c.expected);
    }
}

// An error is passed over when an input, be it the master or a later document, raised the same one
// in the same part. What is left comes back as the part's label and the validator's text.
TEST(SchemaCheck, ReportsOnlyErrorsTheInputsDidNotRaise)
{
    const std::string shared = test::shared_dir();
    // Tested before the validator is made, since the schema's path starts with this directory.
    // GTEST_SKIP returns from the test, so nothing below runs and the result is a skip, not a
    // failure.
    if (shared.empty()) {
        GTEST_SKIP() << "the shared schemas are not beside the repository";
    }
    // Made once and shared by all rows.
    const test::SchemaValidator schema(shared + "/ooxml-schemas/ISO-IEC29500-4_2016/wml.xsd");
    // A w:pStyle without its w:val, the one schema error all rows build on. bad_style below cuts
    // this text by length, so a plain w:p element has to stay outermost.
    const std::string bad = "<w:p><w:pPr><w:pStyle/></w:pPr></w:p>";
    // The validator's exact wording, in which a name is its namespace in braces followed by the
    // local name. The rows put "main: " before it.
    const std::string error = "Element '{" + w_ns + "}pStyle': The attribute '{" + w_ns +
                              "}val' is required but missing.";
    // Builds a package with a styles part beside the body, so that one error can be raised in two
    // parts. The styles take rId1 of the document, so a body passed in must not use that id for
    // anything else.
    const auto with_styles = [](const std::string& body, const std::string& styles) {
        DocxBuilder b;
        b.body(body)
            .part("word/styles.xml", styles_part(styles), styles_type)
            .relationship("word/document.xml", "rId1", styles_rel, "styles.xml");
        return b;
    };
    // Cuts off the w:p tags, 5 characters in front and 6 behind, 11 together. bad has 37
    // characters, so 26 are kept from position 5 on: the w:pPr element with its faulty w:pStyle,
    // which a style can hold directly.
    const std::string bad_style = style("paragraph", "A", "a", bad.substr(5, bad.size() - 11));
    // The last row has the same error text in both parts of the output. The master raised it in
    // its styles, so that one is passed over, but no input raised it in the main document, so
    // "main: " is still reported. Matching by text alone would lose it.
    AgainstCase cases[] = {
        {"an error of the output's own",
         with_body(p("M") + bad + sect("100")),
         {with_body(p("M") + sect("100")), with_body(p("L"))},
         {"main: " + error}},
        {"an error the master raised",
         with_body(bad + p("L") + sect("100")),
         {with_body(bad + sect("100")), with_body(p("L"))},
         {}},
        {"an error a later document raised",
         with_body(p("M") + bad + sect("100")),
         {with_body(p("M") + sect("100")), with_body(bad)},
         {}},
        {"an error the inputs raised in another part",
         with_styles(bad + sect("100"), bad_style),
         {with_styles(sect("100"), bad_style), with_body(p("L"))},
         {"main: " + error}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> inputs;
        for (const auto& i : c.inputs) {
            inputs.push_back(i.bytes());
        }
        // An empty expected list means that each error the output raises was already raised by an
        // input in that part.
        EXPECT_EQ(test::new_schema_errors(schema, c.output.bytes(), inputs), c.expected);
    }
}

} // namespace
} // namespace quirebind
