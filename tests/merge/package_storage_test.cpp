// How the output's growing data is kept: relationships by id in a compact index, relationship
// types shared, compressed pieces spooled to a temporary file and read back as they were.
#include "docx_builder.h"
#include "folder_flag.h"
#include "merge/package/package.h"
#include "merge/package/spool.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quirebind {
namespace {

// Checks that what goes into the output's storage comes back unchanged, for relationships, their
// types and compressed pieces. The relationship tests fill a set through add, add_new and
// add_preferring, then compare find, first_of_type, all, indexing and the written XML with what
// was put in, before and after removals. The spool tests make pieces from noise, move them into a
// Spool with spool_into and read them back through a callback that can stop the reading. The last
// test changes TMPDIR for the whole process, so it must restore it before its first assertion.
const std::string hyperlink = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
const std::string image = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

TEST(Relationships, FindsEachOfManyByIdAndTheFirstOfAnIdWins)
{
    Relationships rels;
    constexpr int count = 20000; // several times past each growth of the index
    for (int i = 0; i < count; ++i) {
        // Multiples of 7 leave gaps between the ids, so a lookup such as rId8 has near neighbours
        // but no match. Odd numbers are external hyperlinks, even ones are internal images.
        rels.add({"rId" + std::to_string(i * 7), i % 2 ? hyperlink : image,
                  "https://example.com/" + std::to_string(i), i % 2 == 1});
    }
    // rId7 went in at i = 1 with the target ending in /1. The second one is stored too, which
    // makes the size count + 1, but find must go on returning the first.
    rels.add({"rId7", image, "second with a taken id", false});
    ASSERT_EQ(rels.size(), static_cast<std::size_t>(count + 1));
    // The step is odd, so the 21 sampled entries alternate between images and hyperlinks, from i =
    // 0 to 19940.
    for (int i = 0; i < count; i += 997) {
        SCOPED_TRACE(i);
        const std::optional<Relationship> r = rels.find("rId" + std::to_string(i * 7));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->target, "https://example.com/" + std::to_string(i));
        EXPECT_EQ(r->type, i % 2 ? hyperlink : image);
    }
    EXPECT_EQ(rels.find("rId7")->target, "https://example.com/1");
    EXPECT_FALSE(rels.find("rId8").has_value());
    EXPECT_FALSE(rels.find("").has_value());
    EXPECT_FALSE(Relationships().find("rId1").has_value());
}

TEST(Relationships, NewIdsSkipTakenOnesAndRemovalKeepsTheRestFound)
{
    Relationships rels;
    rels.add({"rId1", image, "media/a.png", false});
    rels.add({"rId3", image, "media/b.png", false});
    // rId1 and rId3 are taken, so the lowest free number is 2; the next call must step over 3 and
    // give rId4.
    EXPECT_EQ(rels.add_new(hyperlink, "https://a.example/", true), "rId2");
    EXPECT_EQ(rels.add_new(hyperlink, "https://b.example/", true), "rId4");
    // A preferred id that is free is used as it stands. When it is taken, as rId1 is in the next
    // call, a new one is chosen: 1 to 4 are in use by then, so it is rId5.
    EXPECT_EQ(rels.add_preferring("rId9", image, "media/c.png", false), "rId9");
    EXPECT_EQ(rels.add_preferring("rId1", image, "media/d.png", false), "rId5");

    // Taking out the first entry and one from the middle moves the others to new positions, so the
    // lookups below fail if the index still points at the old ones.
    rels.remove({"rId1", "rId4"});
    EXPECT_FALSE(rels.find("rId1").has_value());
    EXPECT_FALSE(rels.find("rId4").has_value());
    const struct
    {
        const char* id;
        const char* target;
    } kept[] = {{"rId3", "media/b.png"}, {"rId2", "https://a.example/"}, {"rId9", "media/c.png"},
                {"rId5", "media/d.png"}};
    ASSERT_EQ(rels.size(), std::size(kept));
    for (std::size_t i = 0; i < std::size(kept); ++i) {
        SCOPED_TRACE(kept[i].id);
        EXPECT_EQ(rels[i].id, kept[i].id); // in the order added
        ASSERT_TRUE(rels.find(kept[i].id).has_value());
        EXPECT_EQ(rels.find(kept[i].id)->target, kept[i].target);
    }
    EXPECT_EQ(rels.first_of_type(hyperlink)->id, "rId2");
}

TEST(Relationships, ReadBackAsAddedWhateverTheirLengthsAndTypes)
{
    struct Case
    {
        const char* name;
        Relationship rel;
    };
    // The loop below picks these by i / 500 for i under 3000, which reaches indexes 0 to 5. Adding
    // or removing a case means changing the loop's bound with it. The last target gives its length
    // of 4 because it holds a zero byte, where a plain literal would end.
    const Case cases[] = {
        {"empty target", {"rId1", image, "", false}},
        {"target past a block's quarter, kept on its own",
         {"rId2", hyperlink, "https://example.com/" + std::string(20000, 'a'), true}},
        {"target longer than a block", {"rId3", hyperlink, std::string(70000, 'b'), true}},
        {"empty type", {"rId4", "", "media/x.png", false}},
        {"type of its own", {"rId5", "urn:example:one-of-a-kind", "other.xml", false}},
        {"bytes that are not text", {"rId6", image, std::string("a\0b\xff", 4), false}},
    };
    Relationships rels;
    // Many types and many short ones around them, so each long one lands between blocks.
    for (int i = 0; i < 3000; ++i) {
        rels.add({"x" + std::to_string(i), "urn:type:" + std::to_string(i % 300), std::to_string(i), i % 3 == 0});
        if (i % 500 == 0) {
            const Case& c = cases[i / 500];
            rels.add(c.rel);
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Relationship> r = rels.find(c.rel.id);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->id, c.rel.id);
        EXPECT_EQ(r->target, c.rel.target);
        EXPECT_EQ(r->type, c.rel.type);
        EXPECT_EQ(r->external, c.rel.external);
    }
    for (int i = 0; i < 3000; i += 7) {
        SCOPED_TRACE(i);
        const std::optional<Relationship> r = rels.find("x" + std::to_string(i));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->target, std::to_string(i));
        EXPECT_EQ(r->type, "urn:type:" + std::to_string(i % 300));
        EXPECT_EQ(r->external, i % 3 == 0);
    }
    // Types run from 0 to 299 and repeat, so number 299 first occurs at x299, and 300 below is a
    // type no entry has.
    EXPECT_EQ(rels.first_of_type("urn:type:299")->id, "x299");
    EXPECT_EQ(rels.first_of_type("urn:example:one-of-a-kind")->id, "rId5");
    EXPECT_FALSE(rels.first_of_type("urn:type:300").has_value());

    // What is left after a removal reads the same; a new id skips taken ones, not removed ones.
    rels.remove({"rId2", "x1"});
    EXPECT_FALSE(rels.find("rId2").has_value());
    EXPECT_FALSE(rels.find("x1").has_value());
    EXPECT_EQ(rels.find("rId3")->target, std::string(70000, 'b'));
    EXPECT_EQ(rels.find("x2999")->type, "urn:type:299");
    // rId1 and rId3 to rId6 are still in use, so the freed rId2 is given first and the next call
    // goes on to rId7.
    EXPECT_EQ(rels.add_new(image, "media/new.png", false), "rId2");
    EXPECT_EQ(rels.add_new(image, "media/newer.png", false), "rId7");
    std::size_t seen = 0;
    // Looking each entry up by its own id works as a check because no id is repeated in this set;
    // with a duplicate, find would return the first one's target.
    for (const Relationship& r : rels.all()) {
        EXPECT_EQ(rels.find(r.id)->target, r.target);
        ++seen;
    }
    EXPECT_EQ(seen, rels.size());
}

TEST(Relationships, XmlIsWrittenInBoundedPiecesThatMakeTheWhole)
{
    Relationships rels;
    // The target holds an ampersand, both angle brackets and a quote, each of which must be
    // escaped inside an attribute.
    rels.add({"rId1", hyperlink, "https://example.com/?a=1&b=<2>\"", true});
    for (int i = 2; i < 5000; ++i) {
        rels.add({"rId" + std::to_string(i), image, "media/image" + std::to_string(i) + ".png", false});
    }
    std::string whole;
    std::size_t pieces = 0;
    std::size_t largest = 0;
    // The callback gets a pointer and a length for each piece. Joining them in the order they
    // arrive must give the same text as to_xml.
    rels.write_xml([&](const char* data, std::size_t size) {
        whole.append(data, size);
        ++pieces;
        largest = std::max(largest, size);
    });
    EXPECT_EQ(whole, rels.to_xml());
    EXPECT_GT(pieces, 1u);
    EXPECT_LT(largest, std::size_t{80} * 1024);
    EXPECT_NE(whole.find("Id=\"rId1\" Type=\"" + hyperlink +
                         "\" Target=\"https://example.com/?a=1&amp;b=&lt;2&gt;&quot;\" TargetMode=\"External\"/>"),
              std::string::npos);
    // An internal relationship has no TargetMode. Finding the last one directly before the closing
    // tag shows that the list was written to its end.
    EXPECT_NE(whole.find("<Relationship Id=\"rId4999\" Type=\"" + image +
                         "\" Target=\"media/image4999.png\"/></Relationships>"),
              std::string::npos);
}

TEST(RelationshipType, ComparesByTextHoweverItIsHeld)
{
    const std::string long_type(2000, 't'); // too long to be shared: held on its own
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {{"a common type", image}, {"an empty one", ""}, {"a very long one", long_type}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RelationshipType a(c.text);
        // The second type is built from a separate copy of the text, so equality cannot come from
        // both sides sharing one string in the test.
        const RelationshipType b(std::string(c.text.data(), c.text.size()));
        EXPECT_EQ(a.str(), c.text);
        EXPECT_TRUE(a == b);
        EXPECT_TRUE(a == c.text);
        EXPECT_FALSE(a == c.text + "x");
        EXPECT_EQ(a.empty(), c.text.empty());
    }
    EXPECT_TRUE(RelationshipType() == "");
}

// Bytes that do not compress, from a fixed seed.
std::string noise(std::size_t size, std::uint64_t seed)
{
    // The state is shifted and combined with itself for each byte, and its low byte is kept. The
    // same seed gives the same data on every run; a seed of 0 would stay 0 and give nothing but
    // zero bytes.
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        data[i] = static_cast<char>(seed);
    }
    return data;
}

TEST(Spool, PiecesReadBackAsTheyWere)
{
    auto spool = std::make_shared<Spool>();
    const struct
    {
        const char* name;
        std::size_t size;
    } cases[] = {{"a small piece", 100}, {"one larger than a read", 700000}, {"an empty one", 0},
                 {"another after them", 3000}};
    std::vector<std::string> data;
    std::vector<CompressedChunk> chunks;
    for (const auto& c : cases) {
        // Adding the size to the seed gives each piece bytes of its own, so a read from another
        // piece's place in the shared spool would not match.
        data.push_back(noise(c.size, 0x9E3779B97F4A7C15ull + c.size));
        chunks.emplace_back(data.back());
        chunks.back().spool_into(spool);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const CompressedChunk& chunk = chunks[i];
        EXPECT_EQ(chunk.size(), data[i].size());
        if (data[i].empty()) {
            EXPECT_EQ(chunk.spool, nullptr); // nothing to keep
        } else {
            EXPECT_NE(chunk.spool, nullptr) << "not spooled";
            EXPECT_TRUE(chunk.bytes.empty()) << "still held in memory";
        }
        std::string back;
        std::size_t reads = 0;
        // Returning true asks for the next piece. An empty chunk must also report success, having
        // delivered no bytes.
        EXPECT_TRUE(chunk.read([&](const char* piece, std::size_t size) {
            back.append(piece, size);
            ++reads;
            return true;
        }));
        EXPECT_TRUE(back == data[i]);
        if (data[i].size() > (1u << 18)) {
            EXPECT_GT(reads, 1u) << "read back whole rather than in pieces";
            std::size_t stopped_after = 0;
            // The callback returns true after the first piece and false after the second (2 < 2),
            // so read must stop there and return false itself. This needs data that comes in at
            // least two pieces, hence the size test above.
            EXPECT_FALSE(chunk.read([&](const char*, std::size_t) { return ++stopped_after < 2; }));
            EXPECT_EQ(stopped_after, 2u);
        }
    }
    // A piece put in twice stays where it first went.
    CompressedChunk again = chunks[0];
    again.spool_into(std::make_shared<Spool>());
    EXPECT_EQ(again.spool, chunks[0].spool);
}

// A temporary folder that takes no file (made immutable, as a read-only or broken one would be):
// the spool's pieces go to the spare folder when there is one, and stay in memory otherwise.
TEST(Spool, TheSpareFolderTakesWhatTheTemporaryFolderCannot)
{
#ifndef __linux__
    GTEST_SKIP() << "immutable folders are made with a Linux call";
#else
    test::TempDir system_temp;
    test::TempDir spare;
    test::FolderFlag immutable(system_temp.path(), FS_IMMUTABLE_FL);
    // Setting this flag takes a privilege and a file system that supports it, so the test skips
    // where either is lacking.
    if (!immutable.set()) {
        GTEST_SKIP() << "cannot make an immutable folder here";
    }
    const char* before = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer getenv returned. The pointer
    // is still compared with null later, to tell an unset variable from an empty one.
    const std::string saved = before != nullptr ? before : "";
    ::setenv("TMPDIR", system_temp.path().c_str(), 1);

    const std::string data = noise(300000, 7);
    CompressedChunk without(data);
    // This spool has no spare folder, so the piece has nowhere to go and must keep its bytes.
    without.spool_into(std::make_shared<Spool>());
    auto spool = std::make_shared<Spool>();
    spool->set_spare_folder(spare.path());
    CompressedChunk with(data);
    with.spool_into(spool);

    // The environment and the folder's flag are put back before anything is checked, because a
    // failing ASSERT leaves the function at once and would skip these steps.
    if (before != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    immutable.clear();

    EXPECT_EQ(without.spool, nullptr) << "a piece was spooled into an immutable folder";
    EXPECT_TRUE(without.bytes == data);
    ASSERT_NE(with.spool, nullptr) << "the spare folder was not used";
    std::string back;
    EXPECT_TRUE(with.read([&](const char* piece, std::size_t size) {
        back.append(piece, size);
        return true;
    }));
    EXPECT_TRUE(back == data);
    // The chunk was just read back from the spool, yet the spare folder must list no file.
    EXPECT_TRUE(std::filesystem::is_empty(spare.path())) << "the spare folder keeps a file";
#endif
}

} // namespace
} // namespace quirebind
