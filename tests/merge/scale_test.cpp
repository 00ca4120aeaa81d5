// Merges at sizes where the structure of the carrying shows: a chain of parts far deeper than any
// recursion could follow, pictures told apart by their bytes when size and CRC agree, notes and
// comments of many documents written as they are carried. Speed and memory are measured by
// bench/scale.py, not here.
#include "child_process.h"
#include "docx_builder.h"
#include "fixture_xml.h"
#include "merge/merge.h"
#include "output_check.h"
#include "package_view.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <pthread.h>

#include <array>
#include <map>
#include <set>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUIREBIND_UNDER_ASAN 1
#endif
#endif

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::PackageView;
using test::TempDir;
using test::xpath;
using namespace test::fixture;

using Lines = std::vector<std::string>;

// Runs `body` on a thread whose stack is `stack_bytes`, and waits for it.
void run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& body)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    auto call = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    const int started =
        pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attr);
    if (started != 0) {
        throw std::runtime_error("cannot start a thread");
    }
    pthread_join(thread, nullptr);
}

std::string header_name(int i) { return "header" + std::to_string(i) + ".xml"; }

TEST(Scale, AChainOfHeadersMergesOnASmallStack)
{
    // Each header of the later document relates to the next one; the body's section break names
    // the first. Carried part by part with a recursion, 100,000 of them overflow any stack; under
    // the sanitizers, whose frames are larger and whose merge of 100,000 takes minutes, 20,000
    // leave a recursion less than 26 bytes a level on the 512 KB stack below.
#if defined(__SANITIZE_ADDRESS__) || defined(QUIREBIND_UNDER_ASAN)
    constexpr int count = 20000;
#else
    constexpr int count = 100000;
#endif
    DocxBuilder master;
    master.body(p("Master") + sect("100"));
    DocxBuilder later;
    later
        .body(
            "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId3\"/>"
            "<w:pgSz w:w=\"300\" w:h=\"15840\"/></w:sectPr></w:pPr><w:r><w:t>L</w:t></w:r></w:p>" +
            sect("200"))
        .relationship("word/document.xml", "rId3", header_rel, header_name(0));
    for (int i = 0; i < count; ++i) {
        const std::string next = i + 1 < count
                                     ? "<w:p><w:hyperlink r:id=\"rId1\"><w:r><w:t>next</w:t>"
                                       "</w:r></w:hyperlink></w:p>"
                                     : "";
        later.part("word/" + header_name(i), story("hdr", p("h" + std::to_string(i)) + next),
                   header_type);
        if (i + 1 < count) {
            later.relationship("word/" + header_name(i), "rId1", header_rel, header_name(i + 1));
        }
    }
    TempDir dir;
    const std::vector<std::string> paths = {dir.file("master.docx"), dir.file("later.docx")};
    master.write(paths[0]);
    later.write(paths[1]);
    const std::string output = dir.file("out.docx");
    // Two entries a header (the part and its relationships): more than a package may hold by
    // default, which keeps hostile archives out; the limit is not what this test is about.
    MergeSettings settings;
    settings.limits.max_entries = 1u << 18;

    // In a child, so that an overflow ends the child, not the tests.
    const test::ChildResult child = test::run_forked([&]() -> std::string {
        std::string failure = "did not run";
        run_on_small_stack(512 * 1024, [&] {
            try {
                merge_documents(paths, output, settings);
                failure.clear();
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
        return failure;
    });
    ASSERT_EQ(child.signal, 0) << "the merge ended by a signal";
    ASSERT_EQ(child.report, "");

    PackageView pkg(test::read_file(output));
    xmlDoc* main = pkg.xml(pkg.main_part());
    const Lines first = xpath(main, "//w:pPr/w:sectPr/w:headerReference/@r:id");
    ASSERT_EQ(first.size(), 1u);
    const test::PackageRelationship* rel = pkg.relationship(pkg.main_part(), first[0]);
    ASSERT_NE(rel, nullptr);
    // Followed from the body through every header: each holds its own text and leads to the next.
    std::set<std::string> seen;
    std::string part = rel->target;
    int reached = 0;
    for (; reached < count; ++reached) {
        ASSERT_TRUE(pkg.has(part)) << "header " << reached << ": " << part;
        ASSERT_TRUE(seen.insert(part).second) << "header " << reached << " is an earlier one";
        xmlDoc* header = pkg.xml(part);
        ASSERT_NE(header, nullptr) << part;
        ASSERT_EQ(xpath(header, "string(/w:hdr/w:p[1])"), Lines{"h" + std::to_string(reached)})
            << part;
        const Lines next = xpath(header, "//w:hyperlink/@r:id");
        if (next.empty()) {
            break;
        }
        const test::PackageRelationship* to_next = pkg.relationship(part, next[0]);
        ASSERT_NE(to_next, nullptr) << part;
        ASSERT_EQ(to_next->type, "header");
        part = to_next->target;
    }
    EXPECT_EQ(reached, count - 1);
    EXPECT_EQ(pkg.related(pkg.main_part(), "header").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Pictures

// Bytes that look random, from `seed`.
std::string noise(std::size_t size, std::uint32_t seed)
{
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::uint32_t crc_of(const std::string& data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// `data` with its last four bytes changed so that its CRC-32 is `wanted`. For a fixed length,
// the CRC changes by a linear function of the bits flipped: the 32 bits to flip are solved for.
std::string with_crc(std::string data, std::uint32_t wanted)
{
    const std::size_t at = data.size() - 4;
    const std::uint32_t base = crc_of(data);
    std::array<std::uint32_t, 32> effect{};
    for (int bit = 0; bit < 32; ++bit) {
        std::string flipped = data;
        flipped[at + static_cast<std::size_t>(bit / 8)] ^= static_cast<char>(1 << (bit % 8));
        effect[static_cast<std::size_t>(bit)] = crc_of(flipped) ^ base;
    }
    // Gaussian elimination over GF(2): rows are bit effects, tracked with the bits that made them.
    std::array<std::uint32_t, 32> made{};
    for (int i = 0; i < 32; ++i) {
        made[static_cast<std::size_t>(i)] = 1u << i;
    }
    std::uint32_t need = base ^ wanted;
    std::uint32_t flips = 0;
    for (int column = 31, row = 0; column >= 0 && row < 32; --column) {
        int pivot = -1;
        for (int r = row; r < 32; ++r) {
            if ((effect[static_cast<std::size_t>(r)] >> column) & 1u) {
                pivot = r;
                break;
            }
        }
        if (pivot < 0) {
            continue;
        }
        std::swap(effect[static_cast<std::size_t>(row)], effect[static_cast<std::size_t>(pivot)]);
        std::swap(made[static_cast<std::size_t>(row)], made[static_cast<std::size_t>(pivot)]);
        for (int r = 0; r < 32; ++r) {
            if (r != row && ((effect[static_cast<std::size_t>(r)] >> column) & 1u)) {
                effect[static_cast<std::size_t>(r)] ^= effect[static_cast<std::size_t>(row)];
                made[static_cast<std::size_t>(r)] ^= made[static_cast<std::size_t>(row)];
            }
        }
        if ((need >> column) & 1u) {
            need ^= effect[static_cast<std::size_t>(row)];
            flips ^= made[static_cast<std::size_t>(row)];
        }
        ++row;
    }
    for (int bit = 0; bit < 32; ++bit) {
        if ((flips >> bit) & 1u) {
            data[at + static_cast<std::size_t>(bit / 8)] ^= static_cast<char>(1 << (bit % 8));
        }
    }
    return data;
}

TEST(Scale, PicturesAreStoredOnceWhenTheirBytesAreTheSame)
{
    // Larger than the pieces they are compared in, so a difference at the end is met only after
    // several equal pieces.
    const std::string big = noise(3u << 20, 1);
    std::string twin = big;
    twin[twin.size() - 10] ^= 0x55;     // same size, differs near the end ...
    twin = with_crc(twin, crc_of(big)); // ... and has the same CRC
    ASSERT_EQ(crc_of(twin), crc_of(big));
    ASSERT_NE(twin, big);
    const std::string small = noise(5000, 2);
    std::string small_other = small;
    small_other[0] ^= 1; // same size, another CRC

    const struct
    {
        const char* name;
        std::string master_picture;
        Lines later_pictures;       // one per picture of each later document, in order
        std::vector<int> documents; // how many of later_pictures each later document has
        Lines expected_stored;      // every picture part of the output, by its bytes, sorted
    } cases[] = {
        {"three identical pictures in one document", small, {big, big, big}, {3}, {small, big}},
        {"the master's picture again", big, {big, small}, {2}, {small, big}},
        {"same size and CRC, other bytes", small, {big, twin, big}, {3}, {small, big, twin}},
        {"same size, other CRC", small, {small_other, small}, {2}, {small, small_other}},
        {"identical across documents", small, {big, twin, twin, big}, {2, 2}, {small, big, twin}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocxBuilder master;
        master.body(picture_paragraph("rId5", 1) + sect("100"))
            .part("word/media/image1.png", c.master_picture)
            .relationship("word/document.xml", "rId5", image_rel, "media/image1.png");
        std::vector<std::string> inputs = {master.bytes()};
        std::size_t next = 0;
        for (int pictures : c.documents) {
            DocxBuilder later;
            std::string body;
            for (int i = 0; i < pictures; ++i, ++next) {
                const std::string id = "rId" + std::to_string(10 + i);
                const std::string name = "media/pic" + std::to_string(i) + ".png";
                body += picture_paragraph(id, 10 + i);
                later.part("word/" + name, c.later_pictures[next])
                    .relationship("word/document.xml", id, image_rel, name);
            }
            later.body(body + sect("200"));
            inputs.push_back(later.bytes());
        }
        TempDir dir;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            paths.push_back(dir.file("in" + std::to_string(i) + ".docx"));
            test::write_file(paths.back(), inputs[i]);
        }
        const std::string out = merge_to_memory(paths);
        EXPECT_EQ(test::output_problems(out, inputs), Lines{});
        PackageView pkg(out);
        // Every picture shows the bytes it had.
        Lines shown;
        for (const auto& id : xpath(pkg.xml(pkg.main_part()), "//a:blip/@r:embed")) {
            const test::PackageRelationship* rel = pkg.relationship(pkg.main_part(), id);
            ASSERT_NE(rel, nullptr) << id;
            shown.push_back(pkg.has(rel->target) ? pkg.bytes(rel->target) : "missing");
        }
        Lines expected_shown = {c.master_picture};
        expected_shown.insert(expected_shown.end(), c.later_pictures.begin(),
                              c.later_pictures.end());
        EXPECT_TRUE(shown == expected_shown) << "a picture shows other bytes than its own";
        Lines stored;
        for (const auto& name : pkg.names()) {
            if (name.rfind("word/media/", 0) == 0) {
                stored.push_back(pkg.bytes(name));
            }
        }
        std::sort(stored.begin(), stored.end());
        Lines expected = c.expected_stored;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(stored.size(), expected.size());
        EXPECT_TRUE(stored == expected) << "the pictures stored differ from those expected";
    }
}

// ---------------------------------------------------------------------------------------------
// Notes and comments of many documents

std::string notes_reference(const std::string& id)
{
    return "<w:p><w:r><w:t>x</w:t></w:r><w:r><w:footnoteReference w:id=\"" + id +
           "\"/></w:r></w:p>";
}

std::string commented(const std::string& id, const std::string& text)
{
    return "<w:p><w:commentRangeStart w:id=\"" + id + "\"/><w:r><w:t>" + text +
           "</w:t></w:r><w:commentRangeEnd w:id=\"" + id + "\"/><w:r><w:commentReference w:id=\"" +
           id + "\"/></w:r></w:p>";
}

std::string comment_of(const std::string& id, const std::string& para, const std::string& text)
{
    return "<w:comment w:id=\"" + id + "\" w:author=\"A\" w:initials=\"A\"><w:p w14:paraId=\"" +
           para + "\"><w:r><w:t>" + text + "</w:t></w:r></w:p></w:comment>";
}

// A document whose body refers to footnotes 2 and 1 and to comments 0 and 1 (1 answering 0).
// The second note carries an attribute of a namespace only this document declares.
DocxBuilder annotated(const std::string& name, const std::string& extra_ns)
{
    DocxBuilder doc;
    const std::string custom = "<w:footnote w:id=\"2\"><w:p><w:r x:mark=\"" + name + "\"><w:t>" +
                               name + " note two</w:t></w:r></w:p></w:footnote>";
    // Declared on the part's root, as Word does: the output's root has to gain it.
    std::string footnotes =
        notes_part("footnote", note("footnote", "1", name + " note one") + custom);
    footnotes.replace(footnotes.find("<w:footnotes"), 12,
                      "<w:footnotes xmlns:x=\"" + extra_ns + "\"");
    doc.body(notes_reference("2") + notes_reference("1") + commented("0", name + " a") +
             commented("1", name + " b") + sect("200"))
        .part("word/footnotes.xml", footnotes, footnotes_type)
        .part("word/comments.xml",
              story("comments", comment_of("0", "0B000001", name + " first") +
                                    comment_of("1", "0B000002", name + " reply")),
              comments_type)
        .part("word/commentsExtended.xml",
              "<w15:commentsEx" + decl_w15 + decl_mc +
                  " mc:Ignorable=\"w15\"><w15:commentEx w15:paraId=\"0B000001\" w15:done=\"0\"/>"
                  "<w15:commentEx w15:paraId=\"0B000002\" w15:paraIdParent=\"0B000001\" "
                  "w15:done=\"1\"/>"
                  "</w15:commentsEx>",
              comments_extended_type)
        .relationship("word/document.xml", "rId2", footnotes_rel, "footnotes.xml")
        .relationship("word/document.xml", "rId11", comments_rel, "comments.xml")
        .relationship("word/document.xml", "rId12", comments_extended_rel, "commentsExtended.xml");
    return doc;
}

std::string related(PackageView& pkg, const std::string& type)
{
    const Lines parts = pkg.related(pkg.main_part(), type);
    return parts.empty() ? std::string() : parts.front();
}

// A document with a numbered list and a list with a picture bullet, each of its own format:
// "<name>." numbers, and the picture holding the bytes "<name> bullet".
DocxBuilder listed(const std::string& name)
{
    const std::string vml = " xmlns:v=\"urn:schemas-microsoft-com:vml\""
                            " xmlns:o=\"urn:schemas-microsoft-com:office:office\"";
    const std::string bullet =
        "<w:numPicBullet w:numPicBulletId=\"0\"><w:pict><v:shape id=\"_x0000_i1025\" "
        "style=\"width:9pt;height:9pt\"><v:imagedata r:id=\"rId1\" o:title=\"\"/></v:shape>"
        "</w:pict></w:numPicBullet>";
    const std::string picture_list =
        "<w:abstractNum w:abstractNumId=\"1\"><w:nsid w:val=\"0000000B\"/><w:lvl w:ilvl=\"0\">"
        "<w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"x\"/><w:lvlPicBulletId w:val=\"0\"/>"
        "</w:lvl></w:abstractNum>";
    std::string numbering = numbering_part(bullet + abstract_num("0", "0000000A", "decimal", name + ".") +
                                           picture_list + num("1", "0") + num("2", "1"));
    numbering.replace(numbering.find("<w:numbering"), 12, "<w:numbering" + decl_r + vml);
    DocxBuilder doc;
    doc.body(list_paragraph("1", name + " numbered") + list_paragraph("2", name + " pictured") +
             sect("200"))
        .part("word/numbering.xml", numbering, numbering_type)
        .part("word/media/bullet.png", name + " bullet", "image/png")
        .relationship("word/document.xml", "rId3", numbering_rel, "numbering.xml")
        .relationship("word/numbering.xml", "rId1", image_rel, "media/bullet.png");
    return doc;
}

// The list definitions each document brings are written out as it is carried: the numbering
// part still holds picture bullets, abstract definitions, lists and numIdMacAtCleanup in that
// order, each list paragraph shows its own document's format, and ids stay unique.
TEST(Scale, ListsOfManyDocumentsKeepTheirOrderAndFormat)
{
    constexpr int later_count = 6;
    DocxBuilder master_with_lists = listed("M");
    {
        // numIdMacAtCleanup ends the master's part: what documents add goes before it.
        std::string numbering = test::zip_entry(master_with_lists.bytes(), "word/numbering.xml");
        numbering.replace(numbering.find("</w:numbering>"), 14,
                          "<w:numIdMacAtCleanup w:val=\"2\"/></w:numbering>");
        master_with_lists.part("word/numbering.xml", numbering, numbering_type);
    }
    DocxBuilder without;
    without.body(p("m") + sect("100"));
    const struct
    {
        const char* name;
        DocxBuilder master;
        bool master_listed;
    } cases[] = {
        {"into a master with lists", master_with_lists, true},
        {"into a master without a numbering part", without, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> inputs = {c.master.bytes()};
        Lines expected;
        if (c.master_listed) {
            expected = {"M.", "M bullet"};
        }
        for (int i = 0; i < later_count; ++i) {
            const std::string name = "D" + std::to_string(i);
            inputs.push_back(listed(name).bytes());
            expected.push_back(name + ".");
            expected.push_back(name + " bullet");
        }
        TempDir dir;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            paths.push_back(dir.file("in" + std::to_string(i) + ".docx"));
            test::write_file(paths.back(), inputs[i]);
        }
        const std::string out = merge_to_memory(paths);
        EXPECT_EQ(test::output_problems(out, inputs), Lines{});
        PackageView pkg(out);
        const std::string numbering = related(pkg, "numbering");
        xmlDoc* doc = pkg.xml(numbering);
        ASSERT_NE(doc, nullptr) << "the numbering part is not well-formed";

        // Groups in order, and nothing else between them (no marker left behind).
        const std::map<std::string, int> rank = {
            {"numPicBullet", 0}, {"abstractNum", 1}, {"num", 2}, {"numIdMacAtCleanup", 3}};
        int last = 0;
        std::size_t elements = 0;
        for (xmlNode* n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
            ASSERT_EQ(n->type, XML_ELEMENT_NODE) << "a node that is no element in the part";
            const auto found = rank.find(reinterpret_cast<const char*>(n->name));
            ASSERT_NE(found, rank.end()) << n->name;
            EXPECT_GE(found->second, last) << n->name << " after a later group";
            last = found->second;
            ++elements;
        }
        const std::size_t documents = later_count + (c.master_listed ? 1 : 0);
        EXPECT_EQ(elements, documents * 5 + (c.master_listed ? 1 : 0));
        for (const char* group : {"num/@w:numId", "abstractNum/@w:abstractNumId",
                                  "numPicBullet/@w:numPicBulletId", "abstractNum/w:nsid/@w:val"}) {
            const Lines ids = xpath(doc, std::string("/w:numbering/w:") + group);
            EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << group;
        }

        // Each list paragraph, through its list and abstract definition, shows its own format.
        Lines shown;
        for (const auto& id : xpath(pkg.xml(pkg.main_part()), "//w:numId/@w:val")) {
            const std::string abstract = xpath(
                doc, "string(/w:numbering/w:num[@w:numId='" + id + "']/w:abstractNumId/@w:val)")[0];
            const std::string level = "/w:numbering/w:abstractNum[@w:abstractNumId='" + abstract + "']/w:lvl";
            const std::string picture = xpath(doc, "string(" + level + "/w:lvlPicBulletId/@w:val)")[0];
            if (picture.empty()) {
                shown.push_back(xpath(doc, "string(" + level + "/w:lvlText/@w:val)")[0]);
                continue;
            }
            const std::string rel_id = xpath(doc, "string(/w:numbering/w:numPicBullet[@w:numPicBulletId='" +
                                                      picture + "']//v:imagedata/@r:id)")[0];
            const test::PackageRelationship* rel = pkg.relationship(numbering, rel_id);
            ASSERT_NE(rel, nullptr) << rel_id;
            shown.push_back(pkg.has(rel->target) ? pkg.bytes(rel->target) : "missing");
        }
        EXPECT_EQ(shown, expected);
    }
}

TEST(Scale, NotesAndCommentsOfManyDocumentsKeepTheirTextAndFreshIds)
{
    constexpr int later_count = 6;
    DocxBuilder with_notes = annotated("M", "urn:example:master");
    DocxBuilder without;
    without.body(p("m") + sect("100"));
    const struct
    {
        const char* name;
        DocxBuilder master;
        bool master_annotated;
    } cases[] = {
        {"into a master with notes and comments", with_notes, true},
        {"into a master without them", without, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> inputs = {c.master.bytes()};
        Lines names;
        if (c.master_annotated) {
            names.push_back("M");
        }
        for (int i = 0; i < later_count; ++i) {
            const std::string name = "D" + std::to_string(i);
            // Every other document binds its own namespace under the same prefix another uses.
            inputs.push_back(annotated(name, "urn:example:" + std::to_string(i % 2)).bytes());
            names.push_back(name);
        }
        TempDir dir;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            paths.push_back(dir.file("in" + std::to_string(i) + ".docx"));
            test::write_file(paths.back(), inputs[i]);
        }
        const std::string out = merge_to_memory(paths);
        EXPECT_EQ(test::output_problems(out, inputs), Lines{});
        PackageView pkg(out);
        xmlDoc* main = pkg.xml(pkg.main_part());
        const std::string notes = related(pkg, "footnotes");
        const std::string comments = related(pkg, "comments");
        const std::string extended = related(pkg, "commentsExtended");
        ASSERT_NE(pkg.xml(notes), nullptr) << "the notes part is not well-formed";
        ASSERT_NE(pkg.xml(comments), nullptr) << "the comments part is not well-formed";
        ASSERT_NE(pkg.xml(extended), nullptr) << "the extended comments part is not well-formed";

        Lines expected_notes;
        Lines expected_marks;
        Lines expected_comments;
        for (const auto& name : names) {
            expected_notes.push_back(name + " note two");
            expected_notes.push_back(name + " note one");
            expected_marks.push_back(name);
            expected_comments.push_back(name + " first");
            expected_comments.push_back(name + " reply answers " + name + " first");
        }
        Lines shown_notes;
        const Lines note_ids = xpath(main, "//w:footnoteReference/@w:id");
        for (const auto& id : note_ids) {
            shown_notes.push_back(
                xpath(pkg.xml(notes), "string(/w:footnotes/w:footnote[@w:id='" + id + "'])")[0]);
        }
        EXPECT_EQ(shown_notes, expected_notes);
        EXPECT_EQ(std::set<std::string>(note_ids.begin(), note_ids.end()).size(), note_ids.size());
        // The attribute of each document's own namespace is still bound to that namespace.
        Lines marks;
        for (xmlNode* run : test::xpath_nodes(pkg.xml(notes), "//w:r[@*[local-name()='mark']]")) {
            for (xmlAttr* a = run->properties; a != nullptr; a = a->next) {
                if (std::string(reinterpret_cast<const char*>(a->name)) == "mark") {
                    ASSERT_NE(a->ns, nullptr);
                    const std::string uri = reinterpret_cast<const char*>(a->ns->href);
                    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
                    const std::string v = reinterpret_cast<const char*>(value);
                    xmlFree(value);
                    const std::string expected_uri =
                        v == "M" ? "urn:example:master"
                                 : "urn:example:" + std::to_string((v[1] - '0') % 2);
                    EXPECT_EQ(uri, expected_uri) << v;
                    marks.push_back(v);
                }
            }
        }
        EXPECT_EQ(marks, expected_marks);

        // Comments: the body's marks name them in order; a reply still answers its own comment.
        Lines shown_comments;
        const Lines comment_ids = xpath(main, "//w:commentReference/@w:id");
        for (const auto& id : comment_ids) {
            const std::string entry = "/w:comments/w:comment[@w:id='" + id + "']";
            std::string line = xpath(pkg.xml(comments), "string(" + entry + ")")[0];
            const std::string para =
                xpath(pkg.xml(comments), "string(" + entry + "/w:p/@w14:paraId)")[0];
            const std::string parent =
                xpath(pkg.xml(extended),
                      "string(//w15:commentEx[@w15:paraId='" + para + "']/@w15:paraIdParent)")[0];
            if (!parent.empty()) {
                line +=
                    " answers " + xpath(pkg.xml(comments),
                                        "string(//w:comment[w:p/@w14:paraId='" + parent + "'])")[0];
            }
            shown_comments.push_back(line);
        }
        EXPECT_EQ(shown_comments, expected_comments);
        EXPECT_EQ(std::set<std::string>(comment_ids.begin(), comment_ids.end()).size(),
                  comment_ids.size());
    }
}

} // namespace
} // namespace quirebind
