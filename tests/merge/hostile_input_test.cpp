// Damaged, disguised and hostile inputs: each ends in its own message naming the file and the
// cause, with nothing written anywhere (a file already at the output survives, no temporary file
// is left); the odd but sound ones (ZIP64, data descriptors, unsafe entry names) merge.
#include "child_process.h"
#include "docx_builder.h"
#include "quoted.h"
#include "open_watch.h"
#include "output_check.h"
#include "merge/merge.h"
#include "merge/package/package.h"
#include "zip_forge.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::ForgedEntry;
using test::TempDir;

namespace fs = std::filesystem;

const std::string w_ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string rel_base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const std::string styles_type =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";
// Held in 64 bits because the sizes built from it do not fit in 32: 4 * GiB is 4294967296. The
// bombs of 5 * GiB are the 5120 MB that the expected messages name.
constexpr std::uint64_t GiB = 1ull << 30;

std::string p(const std::string& text)
{
    return DocxBuilder::paragraph(text);
}

// A whole paragraph, not just a run. It holds no text, so body summaries show it as a bare "p:".
// The drawing id is always 7, whatever relationship the picture uses.
std::string picture(const std::string& rel_id)
{
    return "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"9525\" cy=\"9525\"/><wp:docPr id=\"7\" "
           "name=\"Picture 7\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/"
           "drawingml/2006/picture\"><pic:pic><pic:nvPicPr><pic:cNvPr id=\"0\" name=\"p.png\"/>"
           "<pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + rel_id +
           "\"/></pic:blipFill><pic:spPr/></pic:pic></a:graphicData></a:graphic></wp:inline>"
           "</w:drawing></w:r></w:p>";
}

// The prolog lands between the XML declaration and the root, the one place where a document type
// declaration may stand. The style id is the one base_builder's first paragraph names.
std::string styles_xml(const std::string& prolog = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + prolog +
           "<w:styles xmlns:w=\"" + w_ns + "\"><w:style w:type=\"paragraph\" w:styleId=\"Hostile\">"
           "<w:name w:val=\"Hostile\"/></w:style></w:styles>";
}

// The document the damaged ones are made from: a styled paragraph and a picture, so that its
// styles and its image are read whether it is the master or a later document.
DocxBuilder base_builder()
{
    DocxBuilder b;
    // The ids tie the parts together: picture("rId5") needs the image relationship of that id
    // below. The section marker 300 differs from the 100 in Workspace's master, so a summary shows
    // whose section ended up in the output. The image is a PNG signature with filler behind it,
    // enough for comparing bytes but not for drawing.
    b.body("<w:p><w:pPr><w:pStyle w:val=\"Hostile\"/></w:pPr><w:r><w:t>hostile</w:t></w:r></w:p>" +
           picture("rId5") + DocxBuilder::section_properties("300"))
        .part("word/styles.xml", styles_xml(), styles_type)
        .part("word/media/image1.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x42'))
        .relationship("word/document.xml", "rId1", rel_base + "styles", "styles.xml")
        .relationship("word/document.xml", "rId5", rel_base + "image", "media/image1.png");
    return b;
}

// Takes the whole XML of the main part as raw bytes, so it may be malformed or in any encoding.
// The rest still comes from base_builder, which leaves the main part as the only thing wrong.
std::string with_main(const std::string& xml)
{
    return base_builder().raw_document(xml).bytes();
}

std::string with_body(const std::string& inner)
{
    return with_main("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" +
                     DocxBuilder::root_open() + "<w:body>" + inner + "</w:body></w:document>");
}

// The base document's entries, changed by `change`, written again by hand.
std::string forged(const std::function<void(std::vector<ForgedEntry>&)>& change, bool zip64 = false)
{
    // The change gets the full list of entries and may edit, add or remove them in place. `zip64`
    // concerns the archive's end records alone; an entry's own ZIP64 fields are asked for through
    // ForgedEntry.
    auto entries = test::entries_of(base_builder().bytes());
    change(entries);
    return test::forge_zip(entries, zip64);
}

// The crc32_z form takes a size_t length, so the size is not narrowed on the way in.
std::uint32_t crc_of(const std::string& data)
{
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// The part name is captured by value because the returned function is called after this one has
// ended.
std::function<void(std::vector<ForgedEntry>&)> wrong_crc(const std::string& part)
{
    return [part](std::vector<ForgedEntry>& entries) {
        ForgedEntry& e = test::entry_named(entries, part);
        // Flipping one bit of the true checksum makes certain that it is wrong: 0x12345678 would
        // become 0x12355678. The data itself stays intact, so nothing but the checksum can be the
        // cause of the refusal.
        e.crc = crc_of(e.data) ^ 0x00010000u;
    };
}

// Swaps the whole entry, its method, sizes and data included, for another one.
std::function<void(std::vector<ForgedEntry>&)> replaced(const std::string& part, ForgedEntry entry)
{
    return [part, entry](std::vector<ForgedEntry>& entries) {
        ForgedEntry& e = test::entry_named(entries, part);
        e = entry;
        // The assignment above also overwrote the name, so it is put back. This is why callers can
        // build their bomb with an empty name.
        e.name = part;
    };
}

// In UTF-16 little-endian with a byte-order mark (ASCII text only).
std::string utf16le(const std::string& ascii)
{
    // The mark FF FE comes first and tells a reader the byte order.
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        // The low byte goes first and a zero follows, so '<' becomes 3C 00. A character beyond
        // ASCII would need real conversion, which is not done here.
        out += c;
        out += '\0';
    }
    return out;
}

// In UCS-4 big-endian (ASCII text only).
std::string ucs4be(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        // Three zero bytes and then the character, so '<' becomes 00 00 00 3C. No byte-order mark
        // is written.
        out += std::string(3, '\0');
        out += c;
    }
    return out;
}

// Each element nested `depth` times around a paragraph.
std::string nested(const std::string& open, const std::string& close, std::size_t depth)
{
    std::string xml;
    // Sets aside the space in one go. For the table case the tags take 19 and 22 characters, so
    // 100000 levels need 4100000 bytes and the little extra for the paragraph.
    xml.reserve((open.size() + close.size()) * depth + 64);
    for (std::size_t i = 0; i < depth; ++i) {
        xml += open;
    }
    xml += p("deep");
    // The closing text is repeated as it is, so when `open` holds several tags `close` must hold
    // theirs in reverse order, as in the table case.
    for (std::size_t i = 0; i < depth; ++i) {
        xml += close;
    }
    return xml;
}

// Each entity from b to g repeats the one before it many times, so a single &g; multiplies its
// size over six levels while the source stays tiny. The first line is 22 characters with its
// newline, and the case for the styles cuts it off with substr(22) because styles_xml writes a
// declaration of its own. Changing that line means changing the number too.
const std::string billion_laughs =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE w:document [\n"
    " <!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
    " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
    " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
    " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
    " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
    " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
    " <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
    "]>\n";

// The text goes in unescaped on purpose: callers pass entity references such as &g; or an element
// left open. With an empty prolog the part has no XML declaration, which XML 1.0 allows.
std::string main_with_prolog(const std::string& prolog, const std::string& text)
{
    return prolog + DocxBuilder::root_open() + "<w:body><w:p><w:r><w:t>" + text +
           "</w:t></w:r></w:p></w:body></w:document>";
}

// Styles declared UTF-7, whose document type declaration (ten levels of ten references) is
// written with UTF-7's escapes for '<', '"', '[', ']' and '>', so that no '<!' shows in the bytes.
std::string utf7_laughs()
{
    std::string dtd = "+ADw-!DOCTYPE w:styles +AFs-+ADw-!ENTITY e0 +ACI-lol+ACI-+AD4-";
    // Nine levels of ten references each over the three letters of e0: e1 stands for 30 characters
    // and e9 for 3000000000.
    for (int level = 1; level < 10; ++level) {
        dtd += "+ADw-!ENTITY e" + std::to_string(level) + " +ACI-";
        for (int k = 0; k < 10; ++k) {
            dtd += "&e" + std::to_string(level - 1) + ";";
        }
        dtd += "+ACI-+AD4-";
    }
    // Closes the internal subset and then the declaration itself, both in escaped form like the
    // rest.
    dtd += "+AF0-+AD4-";
    return "<?xml version=\"1.0\" encoding=\"UTF-7\"?>" + dtd + "<w:styles xmlns:w=\"" + w_ns +
           "\"><w:style w:styleId=\"Hostile\">&e9;</w:style></w:styles>";
}

// A socket listening on the loopback that nothing may ever connect to: external entities name
// its address. Connections wait in its backlog, from this process or a child.
class Lure
{
public:
    // The socket is made at the first call and kept until the process ends, so each case gets the
    // same address and a connection made at any time later is still noticed.
    static Lure& get()
    {
        static Lure lure;
        return lure;
    }
    // The port is known only once the constructor has bound the socket, so the address has to be
    // asked for and cannot be a constant.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/entity.xml"; }
    // Whether anything connected since the last call.
    bool connected()
    {
        // Empties the backlog instead of stopping at the first connection. Otherwise a second one
        // waiting there would be blamed on the next case that asks.
        bool any = false;
        for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
            ::close(c);
            any = true;
        }
        return any;
    }

private:
    Lure()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Non-blocking mode is what lets the accept loop end when nobody has connected; without it
        // connected() would hang. The close-on-exec flag keeps the listening socket out of the
        // programs the tests start.
        if (fd_ >= 0) {
            ::fcntl(fd_, F_SETFL, O_NONBLOCK);
            ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is left at zero, which asks the system for a free one, so parallel runs do not
        // collide. Bind has to come before getsockname, which overwrites `address` with the port
        // really given.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            // Failing here stops the case with an exception. Going on without a listener would
            // make the check that nothing connected pass for no reason.
            throw std::runtime_error("test: cannot listen on the loopback");
        }
        // The socket address holds the port in network byte order, so it is converted before it is
        // printed into a URL.
        port_ = ntohs(address.sin_port);
    }
    int fd_ = -1;
    int port_ = 0;
};

// A file whose content must never be read into an output: external entities point at it.
const std::string secret = "QUIREBIND-SECRET-MARKER-41";

// The places in the input list a case is tried at: first, where the file is the master, second, or
// one after the other.
enum class Role { master, later, both };

// One row of the table: how to make the file and what must be said about it. The fields after the
// message have defaults, so most rows give only the first three.
struct BadInput
{
    // Also the source of the test's name, where case_name turns punctuation and blanks into
    // underscores. Two rows whose names differ only in such characters would clash.
    const char* name;
    // Makes the bad input at `path` (in `dir`, where a marker file also lies).
    std::function<void(const std::string& path, const std::string& marker)> make;
    // The message; "{}" stands for the bad file's path, "{master}" for the master's.
    std::string message;
    // When it differs as a later document.
    std::string message_as_later = "";
    Role role = Role::both;
    // Set when the refusal depends on file permissions. The case is then skipped if the file can
    // be opened in spite of them, as can happen for a privileged user.
    bool needs_permissions = false;
    // What the command adds to the message, as its own advice.
    std::string command_advice = "";
};

// GoogleTest finds this overload by argument lookup and prints the name; otherwise it would fall
// back to dumping the object's bytes.
void PrintTo(const BadInput& c, std::ostream* os)
{
    *os << c.name;
}

// For contents known when the table is built. The data lives inside the returned function, which
// can be called again for the second test on the same row.
auto bytes(std::string data)
{
    return [data = std::move(data)](const std::string& path, const std::string&) {
        test::write_file(path, data);
    };
}

// For contents worked out when the case runs: `f` gets the marker's path and returns the bytes.
// This is needed wherever the text names the marker, and it keeps the large inputs from all being
// built along with the table.
template <typename F>
auto made(F f)
{
    return [f](const std::string& path, const std::string& marker) { test::write_file(path, f(marker)); };
}

std::string random_bytes(std::size_t size)
{
    // The seed is fixed and the standard defines this engine's output, so each run tests the same
    // bytes.
    std::mt19937 engine(20240611);
    std::string data(size, '\0');
    for (auto& c : data) {
        c = static_cast<char>(engine() & 0xFF);
    }
    data[0] = 'Q'; // not "PK", "%PDF" or an OLE signature by chance
    return data;
}

// Built once at the first call and shared by both tests. Messages are compared in full, including
// what comes from the XML parser, so a change in any wording has to be made here too. "Cannot
// open" rows and "cannot read" rows differ in how far the merge got: the former fail while the
// package is being opened.
const std::vector<BadInput>& bad_inputs()
{
    static const std::vector<BadInput> cases = {
        // The file itself.
        {"a missing path", [](const std::string&, const std::string&) {},
         "cannot open '{}': the file does not exist"},
        {"a folder", [](const std::string& path, const std::string&) { fs::create_directory(path); },
         "cannot open '{}': it is a folder, not a file", "", Role::both, false,
         " (--folder '{}' adds its documents)"},
        {"a file without read permission",
         [](const std::string& path, const std::string&) {
             // A sound document is written first and its permissions taken away afterwards, so
             // that the lack of access is the only possible reason for the refusal.
             test::write_file(path, base_builder().bytes());
             fs::permissions(path, fs::perms::none);
         },
         "cannot open '{}': permission denied", "", Role::both, true},
        {"an empty file", bytes(""), "cannot open '{}': the file is empty"},
        {"a file over 4 GiB",
         [](const std::string& path, const std::string&) {
             // Starts as a sound package and is then stretched to 4294967297 bytes, one more than
             // 4 GiB.
             test::write_file(path, base_builder().bytes());
             fs::resize_file(path, 4 * GiB + 1); // sparse: nothing that size is written
         },
         "cannot open '{}': the file is too large (over 4 GB)"},
        {"random bytes", bytes(random_bytes(4096)),
         "cannot open '{}': it is not a Word document (not a ZIP package)"},
        {"a PDF", bytes("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n%%EOF\n"),
         "cannot open '{}': it is a PDF file, not a Word document"},
        {"an RTF document", bytes("{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}} Hello}"),
         "cannot open '{}': it is an RTF document, not a .docx; save it from Word as a Word "
         "Document (.docx)"},

        // The ZIP archive.
        {"a truncated ZIP", made([](const std::string&) {
             const std::string whole = base_builder().bytes();
             // Keeps the first six tenths of the file. A ZIP's central directory and end record
             // stand at the end, so both are lost.
             return whole.substr(0, whole.size() * 6 / 10);
         }),
         "cannot open '{}': the ZIP archive is damaged or truncated"},
        {"a ZIP whose central directory is overwritten", made([](const std::string&) {
             std::string zip = base_builder().bytes();
             const std::size_t at = test::central_directory_offset(zip);
             // Overwrites the four bytes at the directory's start, where its signature stands. The
             // end record still points to this place, but what it points to is no directory.
             zip.replace(at, 4, "XXXX");
             return zip;
         }),
         "cannot open '{}': the ZIP archive is damaged or truncated"},
        {"a ZIP whose end record points past the file", made([](const std::string&) {
             std::string zip = base_builder().bytes();
             // Sixteen bytes into the end record stands the offset of the central directory. The
             // four bytes written there are little-endian for 0x0FFFFFF0, or 268435440, far beyond
             // the end of this small file.
             const std::size_t at = test::end_record_offset(zip) + 16;
             zip.replace(at, 4, std::string("\xF0\xFF\xFF\x0F", 4));
             return zip;
         }),
         "cannot open '{}': the ZIP archive is damaged (its directory is inconsistent)"},
        {"a ZIP whose main part has a wrong CRC", made([](const std::string&) { return forged(wrong_crc("word/document.xml")); }),
         "cannot read '{}': part 'word/document.xml' cannot be unpacked: the ZIP archive is damaged "
         "(a checksum does not match)"},
        {"a ZIP whose styles have a wrong CRC", made([](const std::string&) { return forged(wrong_crc("word/styles.xml")); }),
         "cannot read '{}': part 'word/styles.xml': the ZIP archive is damaged (a checksum does not match)"},
        {"a ZIP whose image has a wrong CRC", made([](const std::string&) { return forged(wrong_crc("word/media/image1.png")); }),
         "cannot read '{}': part 'word/media/image1.png': the ZIP archive is damaged (a checksum does not match)"},
        {"a ZIP with two entries of one name", made([](const std::string&) {
             return forged([](std::vector<ForgedEntry>& entries) {
                 // A copy of the real entry with another text, put at the end. A reader that
                 // silently took the first or the last of the two would show different content,
                 // which is why the pair has to be refused.
                 ForgedEntry second = test::entry_named(entries, "word/document.xml");
                 second.data = main_with_prolog("", "the second one");
                 entries.push_back(second);
             });
         }),
         "cannot open '{}': the package holds two parts named 'word/document.xml'"},
        {"a ZIP with two entries whose names differ only in case", made([](const std::string&) {
             return forged([](std::vector<ForgedEntry>& entries) {
                 ForgedEntry second = test::entry_named(entries, "word/document.xml");
                 // Part names in a package are compared without regard to case, so this is the
                 // same part as word/document.xml. The expected message quotes the spelling of
                 // this second entry.
                 second.name = "word/Document.xml";
                 second.data = main_with_prolog("", "the second one");
                 entries.push_back(second);
             });
         }),
         "cannot open '{}': the package holds two parts named 'word/Document.xml'"},
        // Read as empty, it would drop the styles and picture it names and report success.
        {"relationships in a namespace of their own", made([](const std::string&) {
             return forged([](std::vector<ForgedEntry>& entries) {
                 std::string& data = test::entry_named(entries, "word/_rels/document.xml.rels").data;
                 // Changes one letter and keeps the XML well-formed, so only a check of the
                 // namespace can notice. If the text were ever not found, replace() would throw at
                 // once and the case could not pass by accident.
                 const std::string ns = "package/2006/relationships";
                 data.replace(data.find(ns), ns.size(), "package/2006/relationshipz");
             });
         }),
         "cannot read '{}': part 'word/_rels/document.xml.rels' is not a relationships part (the file is damaged)"},
        {"a relationship without a target", made([](const std::string&) {
             return forged([](std::vector<ForgedEntry>& entries) {
                 std::string& data = test::entry_named(entries, "word/_rels/document.xml.rels").data;
                 // The replacement has the same length and leaves a valid attribute of another
                 // name. Only the first relationship in the part is affected.
                 data.replace(data.find("Target="), 7, "Ta2get=");
             });
         }),
         "cannot read '{}': part 'word/_rels/document.xml.rels' holds a relationship without a target (the file is damaged)"},
        {"a ZIP whose main part is compressed by an unknown method", made([](const std::string&) {
             return forged([](std::vector<ForgedEntry>& entries) {
                 // Only the method number is changed; the compressed bytes are those of the real
                 // part. The refusal must therefore come from the number.
                 test::entry_named(entries, "word/document.xml").method = 97;
             });
         }),
         "cannot read '{}': part 'word/document.xml': a part is compressed with a method that is not supported"},
        {"a ZIP whose main part is encrypted", made([](const std::string&) {
             return forged([](std::vector<ForgedEntry>& entries) {
                 // Bit 0 of the flags marks an entry as encrypted. It is added to the flags
                 // already set, and the data is not really encrypted.
                 test::entry_named(entries, "word/document.xml").flags |= 0x1;
             });
         }),
         "cannot read '{}': part 'word/document.xml' is encrypted"},

        {"a ZIP of 100001 entries", made([](const std::string&) {
             return forged([](std::vector<ForgedEntry>& entries) {
                 // Counts the entries already there, so the total is 100001 whatever the base
                 // holds. With 6 of them, 99995 would be added.
                 const std::size_t more = 100001 - entries.size();
                 for (std::size_t i = 0; i < more; ++i) {
                     ForgedEntry e;
                     // Each filler has a name of its own, or the package would be refused for its
                     // duplicates before its number of parts came into question.
                     e.name = "x/" + std::to_string(i);
                     e.method = 0;
                     entries.push_back(std::move(e));
                 }
             });
         }),
         "cannot open '{}': the package holds too many parts"},

        // The package.
        {"a ZIP without [Content_Types].xml", made([](const std::string&) {
             return forged([](std::vector<ForgedEntry>& entries) {
                 std::erase_if(entries, [](const ForgedEntry& e) { return e.name == "[Content_Types].xml"; });
             });
         }),
         "cannot open '{}': it is a ZIP archive, but not a Word document (it has no [Content_Types].xml)"},
        {"an OpenDocument text", made([](const std::string&) {
             ForgedEntry mimetype;
             // OpenDocument wants this entry first in the archive and uncompressed, so that the
             // type can be read from the file's opening bytes. Hence its place in the list and the
             // method 0.
             mimetype.name = "mimetype";
             mimetype.data = "application/vnd.oasis.opendocument.text";
             mimetype.method = 0;
             ForgedEntry content;
             content.name = "content.xml";
             content.data = "<office:document-content/>";
             return test::forge_zip({mimetype, content});
         }),
         "cannot open '{}': it is an OpenDocument text (.odt), not a Word document"},
        {"a ZIP without a main document relationship", made([](const std::string&) {
             // An empty source means the package's own relationships. The id rId1 now stands for
             // another type, which leaves no relationship to a main document.
             return base_builder().relationship("", "rId1", rel_base + "extended-properties", "docProps/app.xml").bytes();
         }),
         "cannot open '{}': it is a ZIP archive, but it holds no main document"},
        {"a ZIP whose main document part is missing", made([](const std::string&) {
             return forged([](std::vector<ForgedEntry>& entries) {
                 // Only the part goes. The relationship and the content type still name it, so
                 // this differs from a package that never had a main document.
                 std::erase_if(entries, [](const ForgedEntry& e) { return e.name == "word/document.xml"; });
             });
         }),
         "cannot open '{}': its main document part 'word/document.xml' is missing"},
        {"a workbook renamed", made([](const std::string&) {
             return base_builder()
                 .main_content_type("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml")
                 .bytes();
         }),
         "cannot open '{}': it is an Excel workbook, not a Word document"},
        {"a main part that is not well-formed",
         made([](const std::string&) { return with_main(main_with_prolog("", "open <w:b> never closed")); }),
         "cannot read '{}': part 'word/document.xml' is not well-formed XML (line 1: Opening and "
         "ending tag mismatch: b line 1 and t)"},
        {"styles that are not well-formed",
         made([](const std::string&) {
             // The root is opened and never closed, so the parser runs out of input and does not
             // meet a wrong tag. This is why the message has a form of its own, without a line
             // number.
             return base_builder().part("word/styles.xml", "<w:styles xmlns:w=\"" + w_ns + "\">").bytes();
         }),
         "cannot read '{}': part 'word/styles.xml' is not well-formed XML (it ends inside the element "
         "styles: the part is cut short)"},
        {"a main part declared UTF-8 with bytes that are not",
         made([](const std::string&) {
             // E9 opens a three-byte sequence in UTF-8, but a blank follows it, so the text breaks
             // the encoding it declares.
             return with_main(main_with_prolog("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "caf\xE9 cr\xE8me"));
         }),
         "cannot read '{}': part 'word/document.xml' is not well-formed XML (line 1: the text is not valid "
         "UTF-8)"},
        {"a main part declared UTF-16 in UTF-8 bytes",
         made([](const std::string&) {
             return with_main(main_with_prolog("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", "text"));
         }),
         "cannot read '{}': part 'word/document.xml' is not well-formed XML (line 1: it says it is UTF-16 "
         "but is written in UTF-8)"},
        {"a main part in UCS-4",
         made([](const std::string&) {
             return with_main(ucs4be(main_with_prolog("<?xml version=\"1.0\" encoding=\"UCS-4\"?>", "text")));
         }),
         "cannot read '{}': part 'word/document.xml' is not encoded in UTF-8 or UTF-16"},
        {"styles in UCS-4",
         made([](const std::string&) { return base_builder().part("word/styles.xml", ucs4be(styles_xml())).bytes(); }),
         "cannot read '{}': part 'word/styles.xml' is not encoded in UTF-8 or UTF-16"},
        {"a main part without w:body",
         made([](const std::string&) {
             return with_main("<?xml version=\"1.0\"?>" + DocxBuilder::root_open() + "</w:document>");
         }),
         "cannot read '{}': its main document has no body (w:body)"},
        {"a main part that is not WordprocessingML",
         made([](const std::string&) { return with_main("<?xml version=\"1.0\"?><html><body/></html>"); }),
         "cannot read '{}': its main part 'word/document.xml' is not a WordprocessingML document"},

        // What Word makes that is not a .docx.
        {"a password-protected document",
         bytes(test::ole_compound_file({"EncryptionInfo", "EncryptedPackage", "\x06" "DataSpaces"})),
         "cannot open '{}': it is a password-protected or rights-protected Word document; remove "
         "the protection in Word and save it again"},
        {"a rights-managed document", bytes(test::ole_compound_file({"\x06" "DataSpaces", "\x06" "Primary"})),
         "cannot open '{}': it is a password-protected or rights-protected Word document; remove "
         "the protection in Word and save it again"},
        {"a Word 97-2003 document renamed", bytes(test::ole_compound_file({"WordDocument", "1Table"})),
         "cannot open '{}': it is a Word 97-2003 document (.doc), not a .docx; open it in Word and "
         "save it as a Word Document (.docx)"},
        {"another OLE file renamed", bytes(test::ole_compound_file({"Workbook"})),
         "cannot open '{}': it is an older Office file (an OLE compound file), not a .docx"},
        {"a Strict Open XML document",
         made([](const std::string&) {
             // Here the Strict form shows in the package relationship, so the file is refused on
             // opening. In the next case the relationship is the usual one and only the root's
             // namespace is Strict, so it is found on reading the part; the two messages start
             // differently for that reason.
             return base_builder()
                 .relationship("", "rId1", "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
                               "word/document.xml")
                 .bytes();
         }),
         "cannot open '{}': it is a Strict Open XML document, which cannot be merged; open it in "
         "Word and save it as a Word Document (.docx)"},
        {"a Strict main part under the usual relationship",
         made([](const std::string&) {
             return with_main("<?xml version=\"1.0\"?><w:document xmlns:w=\"http://purl.oclc.org/ooxml/"
                              "wordprocessingml/main\"><w:body><w:p/></w:body></w:document>");
         }),
         "cannot read '{}': it is a Strict Open XML document, which cannot be merged; open it in "
         "Word and save it as a Word Document (.docx)"},

        // Compression bombs.
        {"a main part that unpacks to 5 GiB, as its entry says",
         made([](const std::string&) { return forged(replaced("word/document.xml", test::zero_bomb("", 5 * GiB))); }),
         "cannot read '{}': part 'word/document.xml' unpacks to 5120 MB, more than any real document holds"},
        {"a main part that unpacks to 5 GiB, its entry saying 4 KiB",
         made([](const std::string&) {
             ForgedEntry bomb = test::zero_bomb("", 5 * GiB);
             // The entry's stated size is lowered after the bomb was built, while its data still
             // inflates to 5 GiB. A check of the stated size alone would let it through, so the
             // reading itself has to stop at 4096 bytes.
             bomb.size = 4096;
             return forged(replaced("word/document.xml", bomb));
         }),
         "cannot read '{}': part 'word/document.xml' is longer than its ZIP entry says (the file is damaged)"},
        {"styles that unpack to 5 GiB, as their entry says",
         made([](const std::string&) { return forged(replaced("word/styles.xml", test::zero_bomb("", 5 * GiB))); }),
         "cannot read '{}': part 'word/styles.xml' unpacks to 5120 MB, more than any real document holds"},
        {"styles that unpack to 5 GiB, their entry saying 4 KiB",
         made([](const std::string&) {
             ForgedEntry bomb = test::zero_bomb("", 5 * GiB);
             bomb.size = 4096;
             return forged(replaced("word/styles.xml", bomb));
         }),
         "cannot read '{}': part 'word/styles.xml' is longer than its ZIP entry says (the file is damaged)"},

        // XML bombs and external entities.
        {"a main part with nested entities",
         made([](const std::string&) { return with_main(main_with_prolog(billion_laughs, "&g;")); }),
         "cannot read '{}': part 'word/document.xml' carries a document type declaration, which "
         "packages may not have"},
        {"a main part with an external entity naming a local file",
         made([](const std::string& marker) {
             // The entity is used in the text as well as declared, so a parser that expands
             // entities would have to open the marker file. The test watches that file.
             return with_main(main_with_prolog("<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY x SYSTEM \"file://" +
                                                   marker + "\">]>",
                                               "&x;"));
         }),
         "cannot read '{}': part 'word/document.xml' carries a document type declaration, which "
         "packages may not have"},
        {"a main part with an external entity naming a URL",
         made([](const std::string&) {
             // Asking for the address here creates the listening socket before the merge runs, so
             // an attempt to fetch the entity has somewhere to arrive and be seen.
             return with_main(main_with_prolog("<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY x SYSTEM "
                                               "\"" + Lure::get().url() + "\">]>",
                                               "&x;"));
         }),
         "cannot read '{}': part 'word/document.xml' carries a document type declaration, which "
         "packages may not have"},
        {"a main part with an external DTD after a comment and a processing instruction",
         made([](const std::string& marker) {
             // The comment and the processing instruction push the declaration away from the
             // start. A check that looked only just behind the XML declaration would not see it.
             // There is no entity here: the external DTD itself names the marker.
             return with_main(main_with_prolog("<?xml version=\"1.0\"?>\n<!-- a - comment -->\n<?pi x?>\n"
                                               "<!DOCTYPE w:document SYSTEM \"" + marker + "\">",
                                               "text"));
         }),
         "cannot read '{}': part 'word/document.xml' carries a document type declaration, which "
         "packages may not have"},
        {"a main part in UTF-16 with an external entity",
         made([](const std::string& marker) {
             // With a zero byte after each character, the bytes of "<!DOCTYPE" never stand next to
             // each other. The declaration can be found only by reading the part in its own
             // encoding.
             return with_main(utf16le(main_with_prolog("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                                                       "<!DOCTYPE w:document [<!ENTITY x SYSTEM \"" + marker + "\">]>",
                                                       "&x;")));
         }),
         "cannot read '{}': part 'word/document.xml' carries a document type declaration, which "
         "packages may not have"},
        {"styles with nested entities",
         made([](const std::string&) { return base_builder().part("word/styles.xml", styles_xml(billion_laughs.substr(22))).bytes(); }),
         "cannot read '{}': part 'word/styles.xml' carries a document type declaration, which packages may not have"},
        {"content types with an external entity",
         made([](const std::string& marker) {
             // The part that lists the content types carries the declaration this time, and it is
             // needed before the document itself can be understood.
             return base_builder()
                 .part("[Content_Types].xml",
                       "<?xml version=\"1.0\"?><!DOCTYPE Types [<!ENTITY x SYSTEM \"" + marker +
                           "\">]><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">&x;</Types>")
                 .bytes();
         }),
         "cannot read '{}': part '[Content_Types].xml' carries a document type declaration, which packages may not have"},
        {"package relationships with an external entity",
         made([](const std::string& marker) {
             return base_builder()
                 .part("_rels/.rels",
                       "<?xml version=\"1.0\"?><!DOCTYPE Relationships [<!ENTITY x SYSTEM \"" + marker +
                           "\">]><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">&x;</Relationships>")
                 .bytes();
         }),
         "cannot read '{}': part '_rels/.rels' carries a document type declaration, which packages may not have"},
        {"styles declared UTF-7 hiding a document type declaration",
         made([](const std::string& marker) {
             return base_builder()
                 .part("word/styles.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-!DOCTYPE w:styles +AFs-+ADw-!ENTITY x SYSTEM +ACI-" +
                           marker + "+ACI-+AD4-+AF0-+AD4-<w:styles xmlns:w=\"" + w_ns + "\">&x;</w:styles>")
                 .bytes();
         }),
         // A package's parts are UTF-8 or UTF-16: another declared encoding is refused first.
         "cannot read '{}': part 'word/styles.xml' is not encoded in UTF-8 or UTF-16"},
        {"styles declared UTF-7 hiding nested entities",
         made([](const std::string&) { return base_builder().part("word/styles.xml", utf7_laughs()).bytes(); }),
         "cannot read '{}': part 'word/styles.xml' is not encoded in UTF-8 or UTF-16"},
        {"a main part declared UTF-7 hiding a document type declaration",
         made([](const std::string& marker) {
             return with_main("<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-!DOCTYPE w:document +AFs-+ADw-!ENTITY x "
                              "SYSTEM +ACI-" + marker + "+ACI-+AD4-+AF0-+AD4-" + DocxBuilder::root_open() +
                              "<w:body><w:p><w:r><w:t>&x;</w:t></w:r></w:p></w:body></w:document>");
         }),
         "cannot read '{}': part 'word/document.xml' is not encoded in UTF-8 or UTF-16"},

        // Nesting deep enough to exhaust a recursive walker.
        {"100000 nested content controls",
         made([](const std::string&) { return with_body(nested("<w:sdt><w:sdtContent>", "</w:sdtContent></w:sdt>", 100000)); }),
         // Reported as unclear: advice for programmers.
         "cannot read '{}': part 'word/document.xml' is not well-formed XML (line 2: elements are nested "
         "more than 256 deep)"},
        {"100000 nested tables",
         made([](const std::string&) {
             // Each turn adds three elements, so the depth passes 300000. With w:document and
             // w:body around them, 84 turns make 254 levels and the 85th goes beyond the 256
             // allowed.
             return with_body(nested("<w:tbl><w:tr><w:tc>", "</w:tc></w:tr></w:tbl>", 100000));
         }),
         "cannot read '{}': part 'word/document.xml' is not well-formed XML (line 2: elements are nested "
         "more than 256 deep)"},
        {"styles nested 100000 deep",
         made([](const std::string&) {
             return base_builder()
                 .part("word/styles.xml", "<w:styles xmlns:w=\"" + w_ns + "\">" + nested("<w:style>", "</w:style>", 100000) +
                                              "</w:styles>")
                 .bytes();
         }),
         "cannot read '{}': part 'word/styles.xml' is not well-formed XML (line 1: elements are nested "
         "more than 256 deep)"},
    };
    return cases;
}


// Fills in the paths of the running case, which differ from run to run because they lie in a
// temporary folder.
std::string expand(std::string text, const std::string& bad, const std::string& master)
{
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{master}", master}, {"{}", bad}}) {
        // The search goes on behind the inserted value, so a path that itself contained the
        // placeholder would neither be replaced again nor keep the loop running for ever.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

// Every file and folder under `root`, with each file's size.
std::vector<std::string> tree_of(const std::string& root)
{
    std::vector<std::string> lines;
    std::error_code error;
    // The forms that take an error code are used throughout, so a folder or file that cannot be
    // looked at does not end the test with an exception.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::string line = it->path().string();
        if (it->is_regular_file(error)) {
            // A line reads like "/t/out/merged.docx 1234". Contents are not compared, so a rewrite
            // of equal length would go unnoticed here; the tests read the earlier output
            // separately for that reason.
            line += " " + std::to_string(it->file_size(error));
        }
        lines.push_back(line);
    }
    // Directory iteration has no fixed order, and two snapshots are compared line by line.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Two documents beside the bad one, and an output folder.
struct Workspace
{
    // Has to be the first member: the paths below are computed from it, and members are
    // initialised in the order they are declared.
    TempDir dir;
    std::string master = dir.file("master.docx");
    std::string later = dir.file("later.docx");
    std::string marker = dir.file("secret.txt");
    std::string bad = dir.file("bad.docx");
    std::string out = dir.file("out/merged.docx");

    Workspace()
    {
        // Only the master gets a section, marked 100. In a summary "sectPr:100" therefore always
        // comes from this file.
        DocxBuilder().body(p("master text") + DocxBuilder::section_properties("100")).write(master);
        DocxBuilder().body(p("later text")).write(later);
        test::write_file(marker, secret);
        // The output folder exists before any snapshot is taken, so it does not show up as a
        // difference. The bad file is not made here; each test writes its own.
        fs::create_directory(dir.file("out"));
    }

    // The list has two documents either way. When the bad file takes the master's place, the sound
    // master is left out and the later document follows.
    std::vector<std::string> inputs(bool as_master) const
    {
        return as_master ? std::vector<std::string>{bad, later} : std::vector<std::string>{master, bad};
    }
};

const std::string earlier_output = "the user's earlier file";

// Each test gets a new object and with it a new temporary folder, so the rows cannot disturb one
// another.
class BadInputs : public ::testing::TestWithParam<BadInput>
{
protected:
    Workspace ws;
    // Filled only for cases that need permissions. Declared after the workspace, it is destroyed
    // before it, so whatever it changed has ended by the time the folder is removed.
    std::optional<test::PermissionsBind> bind;

    // Makes the bad input; false when this case cannot be checked here.
    bool make()
    {
        const BadInput& c = GetParam();
        // The file is made before the permissions are made to bind, since making it may need the
        // very access that is then given up.
        c.make(ws.bad, ws.marker);
        if (c.needs_permissions) {
            bind.emplace();
            // Tries the real thing: if the file opens although its permissions forbid it, the
            // refusal cannot be provoked here and the caller skips the test.
            const int fd = ::open(ws.bad.c_str(), O_RDONLY);
            if (fd >= 0) {
                ::close(fd);
                return false;
            }
        }
        return true;
    }

    // True stands for the master's place. Role::both gives {true, false} and the other two one
    // value each, so the result is never empty and front() may be used on it.
    std::vector<bool> roles() const
    {
        std::vector<bool> as_master;
        if (GetParam().role != Role::later) {
            as_master.push_back(true);
        }
        if (GetParam().role != Role::master) {
            as_master.push_back(false);
        }
        return as_master;
    }

    std::string expected(bool as_master) const
    {
        const BadInput& c = GetParam();
        // The second form counts only if the file is a later document and the row gives one; an
        // empty one means the message is the same in both places.
        const std::string& form = !as_master && !c.message_as_later.empty() ? c.message_as_later : c.message;
        return expand(form, ws.bad, ws.master);
    }
};

TEST_P(BadInputs, EndInTheirMessageWithNothingWritten)
{
    if (!make()) {
        GTEST_SKIP() << "file permissions do not bind here";
    }
    for (bool as_master : roles()) {
        SCOPED_TRACE(as_master ? "as the master" : "as a later document");
        // With two roles this makes four merges on the same bad file. Each must leave it
        // unchanged, as the snapshots show.
        for (bool target_exists : {false, true}) {
            SCOPED_TRACE(target_exists ? "over an earlier file" : "to a new file");
            if (target_exists) {
                test::write_file(ws.out, earlier_output);
            } else {
                // Clears what the pass before wrote for the other role. Removing a file that is
                // not there is no error.
                fs::remove(ws.out);
            }
            // Taken after the output's starting state is set up, so that any difference later
            // comes from the merge alone.
            const auto before = tree_of(ws.dir.path());
            test::OpenWatch marker_watch(ws.marker); // external entities name it
            try {
                merge_documents(ws.inputs(as_master), ws.out);
                // Records the failure without leaving the test, so the checks for stray files and
                // opened markers still run.
                ADD_FAILURE() << "the merge succeeded";
            } catch (const Error& e) {
                // Only Error is caught. An exception of another type leaves the test body and
                // fails it, so the type is checked along with the text.
                EXPECT_EQ(std::string(e.what()), expected(as_master));
            }
            EXPECT_FALSE(marker_watch.opened()) << "the file an entity names was opened";
            EXPECT_FALSE(Lure::get().connected()) << "something connected to the address an entity names";
            EXPECT_EQ(tree_of(ws.dir.path()), before) << "something was written or left behind";
            if (target_exists) {
                // The snapshot sees the size alone, so the content is compared here as well.
                EXPECT_TRUE(test::read_file(ws.out) == earlier_output) << "the earlier file changed";
            } else {
                EXPECT_FALSE(fs::exists(ws.out));
            }
        }
    }
}

// The command-line program says the same, after its name, and exits with 1.
TEST_P(BadInputs, EndTheCommandWithItsMessage)
{
    if (!make()) {
        GTEST_SKIP() << "file permissions do not bind here";
    }
    // One role is enough for the program. For a row with both, this is the master's place.
    const bool as_master = roles().front();
    test::write_file(ws.out, earlier_output);
    const auto before = tree_of(ws.dir.path());
    std::vector<std::string> args = {"-o", ws.out};
    for (const auto& input : ws.inputs(as_master)) {
        args.push_back(input);
    }
    // Copied out of the parameter so that the function handed over below carries its own value.
    const bool binding = GetParam().needs_permissions;
    // The extra step matters only for the permission case: the program must meet the same refusal
    // as the merge called in this process.
    const test::ChildResult r = test::run_program(QUIREBIND_MERGE_PROGRAM, args, [binding] {
        if (binding) {
            test::keep_permissions_binding_across_exec();
        }
    });
    EXPECT_EQ(r.exit_code, 1);
    // The whole error output is compared, so nothing more may be printed. For the folder case it
    // is the program's name, "cannot open", the path, "it is a folder, not a file", the advice on
    // --folder and one newline.
    EXPECT_EQ(r.err, "quirebind-merge: " + expected(as_master) +
                         expand(GetParam().command_advice, ws.bad, ws.master) + "\n");
    // The listener belongs to this process, yet a connection from the program ends up in the same
    // backlog and is found here.
    EXPECT_FALSE(Lure::get().connected()) << "something connected to the address an entity names";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tree_of(ws.dir.path()), before);
    EXPECT_TRUE(test::read_file(ws.out) == earlier_output) << "the earlier file changed";
}

// GoogleTest accepts only letters, digits and underscores in such names, so "a folder" becomes
// "a_folder".
std::string case_name(const ::testing::TestParamInfo<BadInput>& info)
{
    std::string name = info.param.name;
    for (char& c : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Hostile, BadInputs, ::testing::ValuesIn(bad_inputs()), case_name);

// ---------------------------------------------------------------------------------------------
// Odd but sound packages merge.

const std::vector<std::string> base_as_master = {"p:hostile", "p:", "p:later text", "sectPr:300"};
// In second place the base loses its own section: the output ends with the master's 100 and no 300
// appears. The picture paragraph is the bare "p:".
const std::vector<std::string> base_as_later = {"p:master text", "p:hostile", "p:", "sectPr:100"};

// Whether the output carries the base document's picture, by its bytes.
bool carries_the_picture(const std::string& output)
{
    // Read out of a freshly built base document, so that it stays right if the image there is
    // changed. The comparison goes by content because the merge may give the image another name.
    const std::string picture = test::zip_entry(base_builder().bytes(), "word/media/image1.png");
    for (const auto& name : test::zip_entry_names(output)) {
        if (name.find("media/") != std::string::npos && test::zip_entry(output, name) == picture) {
            return true;
        }
    }
    return false;
}

TEST(SoundPackages, OtherZipLayoutsMerge)
{
    // Turns a change to one entry into a change to all of them, in the form forged() expects.
    auto every = [](auto change) {
        return [change](std::vector<ForgedEntry>& entries) {
            for (auto& e : entries) {
                change(e);
            }
        };
    };
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"ZIP64 records throughout", forged(every([](ForgedEntry& e) { e.zip64 = true; }), true)},
        {"ZIP64 end records only", forged([](std::vector<ForgedEntry>&) {}, true)},
        {"data descriptors", forged(every([](ForgedEntry& e) { e.descriptor = true; }))},
        {"ZIP64 data descriptors", forged(every([](ForgedEntry& e) {
                                              // Together the two flags ask for descriptors with
                                              // 64-bit sizes, a layout neither flag gives alone.
                                              e.descriptor = true;
                                              e.zip64 = true;
                                          }),
                                          true)},
        {"stored entries", forged(every([](ForgedEntry& e) { e.method = 0; }))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool as_master : {true, false}) {
            SCOPED_TRACE(as_master ? "as the master" : "as a later document");
            // A new workspace for each merge, so no output of an earlier layout can be mistaken
            // for this one.
            Workspace ws;
            test::write_file(ws.bad, c.bytes);
            // Ends the test on failure, since without an output the checks below would have
            // nothing to read.
            ASSERT_NO_THROW(merge_documents(ws.inputs(as_master), ws.out));
            const std::string output = test::read_file(ws.out);
            EXPECT_EQ(test::body_summary(output), as_master ? base_as_master : base_as_later);
            EXPECT_TRUE(carries_the_picture(output));
        }
    }
}

// Macros, whatever the package's content type says and wherever they are referred from: the
// output holds no VBA project, no project data and no relationship of a macro type; parts the
// document itself uses stay even when the project's relationships point at them too; what
// pointed at a part left out loses the reference; and the merge says whose macros it left out.
TEST(SoundPackages, MacrosAreLeftOutAndWhatTheDocumentUsesStays)
{
    const std::string office = "http://schemas.microsoft.com/office/2006/relationships/";
    const std::string vba_type = "application/vnd.ms-office.vbaProject";
    const std::string docm = "application/vnd.ms-word.document.macroEnabled.main+xml";
    const std::string dotm = "application/vnd.ms-word.template.macroEnabledTemplate.main+xml";
    const std::string vba_data =
        "<wne:vbaSuppData xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\"/>";
    const std::string settings_type =
        "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml";
    const std::string header_type =
        "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
    // The base document (a styled paragraph and a picture) with a VBA project and its data.
    const auto with_project = [&](const std::string& main_type) {
        // Starts from the base document so that there are styles and a picture to lose by mistake.
        // The project hangs on the main part, and its data hangs on the project and not on the
        // document.
        DocxBuilder b = base_builder();
        // An empty type leaves the builder's own in place. That is the case of a file which calls
        // itself a plain document and still holds macros.
        if (!main_type.empty()) {
            b.main_content_type(main_type);
        }
        b.part("word/vbaProject.bin", "macro bytes", vba_type)
            .part("word/vbaData.xml", vba_data, "application/vnd.ms-word.vbaData+xml")
            .relationship("word/document.xml", "rId9", office + "vbaProject", "vbaProject.bin")
            .relationship("word/vbaProject.bin", "rId1", office + "wordVbaData", "vbaData.xml");
        return b;
    };
    const std::string plain_later_text = "later text";
    const struct
    {
        const char* name;
        DocxBuilder master;
        DocxBuilder later;
        // What must remain of the text. In the last case the paragraph "run it" stays although its
        // link pointed at the project, and the picture's paragraph stays as a bare "p:".
        std::vector<std::string> body;
        std::vector<std::string> kept; // parts the output must hold
        // Either "master" or "later"; it is turned into the real path when the notice is checked.
        std::string notice;            // the input whose macros are told as left out
    } cases[] = {
        {"a template whose project's relationships point at the styles, a picture and the main "
         "part",
         with_project(dotm)
             .relationship("word/vbaProject.bin", "rId2", rel_base + "styles", "styles.xml")
             .relationship("word/vbaProject.bin", "rId3", rel_base + "image", "media/image1.png")
             .relationship("word/vbaProject.bin", "rId4", rel_base + "officeDocument",
                           "document.xml"),
         DocxBuilder().body(p(plain_later_text)),
         base_as_master,
         {"word/document.xml", "word/styles.xml", "word/media/image1.png"},
         "master"},
        {"a master typed as a plain document that holds a project", with_project(""),
         DocxBuilder().body(p(plain_later_text)), base_as_master,
         {"word/document.xml", "word/styles.xml", "word/media/image1.png"}, "master"},
        {"project relationships from the settings and a header",
         base_builder()
             .part("word/vbaProject.bin", "macro bytes", "application/octet-stream")
             .part("word/settings.xml",
                   "<w:settings xmlns:w=\"" + w_ns + "\"><w:zoom w:percent=\"100\"/></w:settings>",
                   settings_type)
             .part("word/header1.xml",
                   "<w:hdr xmlns:w=\"" + w_ns + "\">" + p("head") + "</w:hdr>", header_type)
             .relationship("word/document.xml", "rId7", rel_base + "settings", "settings.xml")
             .relationship("word/document.xml", "rId8", rel_base + "header", "header1.xml")
             .relationship("word/settings.xml", "rId1", office + "vbaProject", "vbaProject.bin")
             .relationship("word/header1.xml", "rId1", office + "vbaProject", "vbaProject.bin"),
         DocxBuilder().body(p(plain_later_text)),
         base_as_master,
         {"word/settings.xml", "word/header1.xml", "word/styles.xml"},
         "master"},
        {"a later document whose body links to its project and shows it as a picture",
         DocxBuilder().body(p("master text") + DocxBuilder::section_properties("100")),
         with_project(docm)
             .body("<w:p><w:hyperlink r:id=\"rId20\"><w:r><w:t>run it</w:t></w:r></w:hyperlink>"
                   "</w:p>" +
                   picture("rId21") + DocxBuilder::section_properties("300"))
             .relationship("word/document.xml", "rId20", rel_base + "hyperlink", "vbaProject.bin")
             .relationship("word/document.xml", "rId21", rel_base + "image", "vbaProject.bin"),
         {"p:master text", "p:run it", "p:", "sectPr:100"},
         {"word/document.xml"},
         "later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string master = dir.file("master.docx");
        const std::string later = dir.file("later.docx");
        c.master.write(master);
        c.later.write(later);
        MergeSettings settings;
        std::vector<std::string> notices;
        // Collects each notice in the order given. The vector outlives the merge, so the reference
        // held by the function stays valid.
        settings.notice = [&notices](const std::string& n) { notices.push_back(n); };
        const std::string out = dir.file("out.docx");
        ASSERT_NO_THROW(merge_documents({master, later}, out, settings));
        const std::string output = test::read_file(out);
        // Both inputs are handed in as well, so the output can be judged against what it was made
        // from. An empty list means nothing was found.
        EXPECT_EQ(test::output_problems(output, {c.master.bytes(), c.later.bytes()}),
                  std::vector<std::string>{});
        EXPECT_EQ(test::body_summary(output), c.body);
        for (const std::string& part : c.kept) {
            EXPECT_TRUE(test::zip_entry(output, part).size() > 0) << part;
        }
        for (const auto& name : test::zip_entry_names(output)) {
            std::string text = test::zip_entry(output, name);
            for (char& ch : text) {
                // Lower case lets one pattern match all spellings, such as vbaProject in a
                // relationship type and wordVbaData. The search covers every entry, the content
                // types and relationships included.
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            // Looks for the project's content and not its name, so a copy stored under another
            // name would be found too.
            EXPECT_EQ(text.find("macro bytes"), std::string::npos) << name;
            EXPECT_EQ(text.find("vbasuppdata"), std::string::npos) << name;
            EXPECT_EQ(text.find("vbaproject"), std::string::npos) << name;
            EXPECT_EQ(text.find("vbadata"), std::string::npos) << name;
            EXPECT_EQ(text.find("macroenabled"), std::string::npos) << name;
            EXPECT_EQ(name.find("vba"), std::string::npos);
        }
        const std::string told = c.notice == "master" ? master : later;
        // The whole list is compared: there must be one notice, not several, and it must name the
        // file that held the macros.
        EXPECT_EQ(notices, std::vector<std::string>{"the macros of '" + told +
                                                    "' are left out: the output is a plain "
                                                    "document (.docx)"});
    }
}

// Entries whose names would reach outside a folder if used as paths are no parts: the master's
// are left out of the output, a later document's are never reached (its relationships resolve
// inside the package), and no file is made anywhere but at the output.
TEST(SoundPackages, UnsafeEntryNamesAreNeverPaths)
{
    Workspace ws;
    // The temporary folder's own name goes into each entry name, which makes a stray file
    // recognisable among others in shared folders such as /tmp.
    const std::string tag = fs::path(ws.dir.path()).filename().string();
    const std::string absolute = "/tmp/" + tag + "-absolute.xml";
    // Different ways out of a folder: steps upward at the start or in the middle, an absolute
    // path, backslashes, a drive letter, and a leading dot segment.
    const std::vector<std::string> unsafe = {
        "../" + tag + "-up.xml",
        "word/../../" + tag + "-up2.xml",
        absolute,
        "..\\" + tag + "-back.xml",
        "C:/" + tag + "-drive.xml",
        "./" + tag + "-dot.xml",
    };
    const std::string cwd = fs::current_path().string();
    // Where a name used as a path would land.
    const std::vector<std::string> landing = {
        ws.dir.path(), ws.dir.file("out"), fs::path(ws.dir.path()).parent_path().string(), cwd,
        fs::path(cwd).parent_path().string(), "/", "/tmp"};
    // Looks only at the folders listed, not below them. The hyphen after the tag matters: the
    // temporary folder itself is called by the bare tag and would otherwise count as a find.
    auto names_landed = [&] {
        std::vector<std::string> found;
        for (const auto& folder : landing) {
            for (const auto& name : test::folder_names(folder)) {
                if (name.find(tag + "-") != std::string::npos) {
                    found.push_back(folder + "/" + name);
                }
            }
        }
        return found;
    };

    // All the odd entries hold the secret text, so content taken from them shows up wherever it
    // lands. The new picture's target goes up two steps from word/, one more than the package has.
    DocxBuilder b = base_builder();
    for (const auto& name : unsafe) {
        b.part(name, "<x>" + secret + "</x>");
    }
    // A second picture points out of the package.
    b.body("<w:p><w:r><w:t>hostile</w:t></w:r></w:p>" + picture("rId9") + DocxBuilder::section_properties("300"))
        .relationship("word/document.xml", "rId9", rel_base + "image", "../../" + tag + "-up.xml");
    test::write_file(ws.bad, b.bytes());
    // Makes sure the names got into the archive exactly as written. Had they been tidied up on the
    // way, the merge would have nothing odd to deal with and the test would pass without testing
    // it.
    const auto entries = test::zip_entry_names(test::read_file(ws.bad));
    for (const auto& name : unsafe) {
        ASSERT_NE(std::find(entries.begin(), entries.end(), name), entries.end()) << name;
    }

    for (bool as_master : {true, false}) {
        SCOPED_TRACE(as_master ? "as the master" : "as a later document");
        const auto before = tree_of(ws.dir.path());
        ASSERT_NO_THROW(merge_documents(ws.inputs(as_master), ws.out));
        const std::string output = test::read_file(ws.out);
        for (const auto& name : test::zip_entry_names(output)) {
            // Three checks on each entry: its name has an acceptable form, none of the odd names
            // came through, and their content was not copied under some other name.
            EXPECT_TRUE(is_safe_part_name(name)) << name;
            EXPECT_EQ(name.find(tag), std::string::npos) << name;
            EXPECT_EQ(test::zip_entry(output, name).find(secret), std::string::npos) << name;
        }
        EXPECT_EQ(names_landed(), std::vector<std::string>{});
        auto after = tree_of(ws.dir.path());
        // Takes the expected output off the list in the form tree_of writes, path, blank and size.
        // What is left must equal the state before.
        std::erase(after, ws.out + " " + std::to_string(output.size()));
        EXPECT_EQ(after, before);
        // Lets the second pass start from the same state as the first.
        fs::remove(ws.out);
    }
}

// What a later document holds but its body does not use is never read: a part that would
// unpack to 5 GiB costs nothing there.
TEST(SoundPackages, AnUnusedBombInALaterDocumentIsNeverRead)
{
    Workspace ws;
    test::write_file(ws.bad, forged([](std::vector<ForgedEntry>& entries) {
                         // No relationship leads to the added entry, so nothing in the document
                         // uses it.
                         entries.push_back(test::zero_bomb("word/unused.bin", 5 * GiB));
                     }));
    // Only the later place is tried, because the promise concerns what a later document holds
    // beyond its body's needs.
    ASSERT_NO_THROW(merge_documents({ws.master, ws.bad}, ws.out));
    const std::string output = test::read_file(ws.out);
    EXPECT_EQ(test::body_summary(output), base_as_later);
    for (const auto& name : test::zip_entry_names(output)) {
        EXPECT_EQ(name.find("unused"), std::string::npos) << name;
    }
}

// Relationships that go round in circles (a header related to itself and to the main part) end.
TEST(SoundPackages, CircularRelationshipsEnd)
{
    const std::string header_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
    const std::string header = "<w:hdr xmlns:w=\"" + w_ns + "\"><w:p><w:r><w:t>head</w:t></w:r></w:p></w:hdr>";
    Workspace ws;
    // The header points back at itself, and twice at the main part, once as an image and once as a
    // header. Following relationships without remembering the parts already visited would never
    // finish.
    DocxBuilder()
        .body("<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId7\"/></w:sectPr></w:pPr></w:p>" +
              p("body"))
        .part("word/header1.xml", header, header_type)
        .relationship("word/document.xml", "rId7", rel_base + "header", "header1.xml")
        .relationship("word/header1.xml", "rId1", rel_base + "header", "header1.xml")
        .relationship("word/header1.xml", "rId2", rel_base + "image", "document.xml")
        .relationship("word/header1.xml", "rId3", rel_base + "header", "document.xml")
        .write(ws.bad);
    for (bool as_master : {true, false}) {
        SCOPED_TRACE(as_master ? "as the master" : "as a later document");
        ASSERT_NO_THROW(merge_documents(ws.inputs(as_master), ws.out));
        // The first paragraph carries a section break and no text, hence the bare "p:". As the
        // master this document has no closing section, so no "sectPr" follows; as the later one it
        // is followed by the master's.
        const std::vector<std::string> expected =
            as_master ? std::vector<std::string>{"p:", "p:body", "p:later text"}
                      : std::vector<std::string>{"p:master text", "p:", "p:body", "sectPr:100"};
        EXPECT_EQ(test::body_summary(test::read_file(ws.out)), expected);
    }
}

// Whether `text` holds each of `pieces`, in this order.
bool holds_in_order(const std::string& text, const std::vector<std::string>& pieces)
{
    std::size_t at = 0;
    for (const auto& piece : pieces) {
        // Each search starts where the last match ended, so matches cannot overlap: in "abcab" the
        // pieces "c" and "ab" are found in order, while "c" and "abc" are not. An empty list is
        // always found.
        at = text.find(piece, at);
        if (at == std::string::npos) {
            return false;
        }
        at += piece.size();
    }
    return true;
}

// Whether `xml` is well-formed, read whole by libxml2 with no limit on text size.
bool well_formed_whole(const std::string& xml)
{
    // Without the huge option the parser would refuse the very texts these cases carry. The cast
    // to int holds for the sizes used here, which stay far below 2 GB. Errors are silenced because
    // the null result already tells of them.
    xmlDoc* doc =
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const bool ok = doc != nullptr && xmlDocGetRootElement(doc) != nullptr;
    // Freeing a null document does nothing, so the failed case needs no branch of its own.
    xmlFreeDoc(doc);
    return ok;
}

// Text nodes and attribute values past libxml2's default limit of 10 MB: a real document may
// hold them. Whether in the master, a later document's body, a header or a footnote, they and
// everything after them reach the output whole.
TEST(SoundPackages, TextPastTheParsersDefaultLimitMergesWhole)
{
    // One character beyond ten million, the smallest text that passes the limit. The three long
    // texts use different letters, so one cannot stand in for another.
    const std::string ten_mb(10'000'001, 'x');
    const std::string fifty_mb(50'000'000, 'y');
    const std::string attribute_value(12'000'000, 'z');
    const std::string hdr_type =
        "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
    const std::string notes_type =
        "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml";
    // The short paragraph behind the long one shows whether reading went on past the limit or
    // stopped there.
    const std::string header =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:hdr xmlns:w=\"" + w_ns +
        "\">" + p(ten_mb) + p("header tail") + "</w:hdr>";
    // The separators use the ids -1 and 0, and the note that the body refers to has the id 1. A
    // tail paragraph closes it for the same purpose as in the header.
    const std::string footnotes =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:footnotes xmlns:w=\"" +
        w_ns +
        "\"><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:footnote><w:footnote "
        "w:type=\"continuationSeparator\" w:id=\"0\"><w:p/></w:footnote><w:footnote w:id=\"1\">" +
        p(ten_mb) + p("note tail") + "</w:footnote></w:footnotes>";
    // The end of a main part with the master's section, whose page width is the marker 100. Being
    // the last piece asked for, it shows that the output was not cut short.
    const std::string master_end =
        "<w:pgSz w:w=\"100\" w:h=\"15840\"/></w:sectPr></w:body></w:document>";
    const struct
    {
        const char* name;
        bool as_master;
        std::string bytes;
        std::vector<std::string> main;      // what the output's main part holds, in order
        std::string part_prefix = "";       // another output part, named by its start, that holds
        std::vector<std::string> part = {}; // these, in order
    } cases[] = {
        {"a paragraph of 10,000,001 characters in a later document",
         false,
         DocxBuilder().body(p("before") + p(ten_mb) + p("after")).bytes(),
         {"master text", "before", ten_mb, "after", master_end}},
        {"a paragraph of 10,000,001 characters in the master",
         true,
         DocxBuilder()
             .body(p("before") + p(ten_mb) + p("after") + DocxBuilder::section_properties("300"))
             .bytes(),
         {"before", ten_mb, "after", "later text",
          "<w:pgSz w:w=\"300\" w:h=\"15840\"/></w:sectPr></w:body></w:document>"}},
        {"a text node of 50 MB in a later document",
         false,
         DocxBuilder().body(p("before") + p(fifty_mb) + p("after")).bytes(),
         {"master text", "before", fifty_mb, "after", master_end}},
        {"an attribute value of 12 MB in a later document",
         false,
         DocxBuilder()
             .body(p("before") + "<w:p><w:hyperlink w:tooltip=\"" + attribute_value +
                   "\" w:history=\"1\"><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p>" + p("after"))
             .bytes(),
         {"master text", "before", attribute_value, "link", "after", master_end}},
        {"a header holding 10,000,001 characters in a later document",
         false,
         DocxBuilder()
             .body(p("before") +
                   "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId9\"/>"
                   "</w:sectPr></w:pPr></w:p>" +
                   p("after"))
             .part("word/header1.xml", header, hdr_type)
             .relationship("word/document.xml", "rId9", rel_base + "header", "header1.xml")
             .bytes(),
         {"master text", "before", "headerReference", "after", master_end},
         "word/header",
         {ten_mb, "header tail"}},
        {"a footnote holding 10,000,001 characters in a later document",
         false,
         DocxBuilder()
             .body("<w:p><w:r><w:t>noted</w:t></w:r><w:r><w:footnoteReference "
                   "w:id=\"1\"/></w:r></w:p>" +
                   p("after"))
             .part("word/footnotes.xml", footnotes, notes_type)
             .relationship("word/document.xml", "rId8", rel_base + "footnotes", "footnotes.xml")
             .bytes(),
         {"master text", "noted", "footnoteReference", "after", master_end},
         "word/footnotes",
         {ten_mb, "note tail"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        test::write_file(ws.bad, c.bytes);
        ASSERT_NO_THROW(merge_documents(ws.inputs(c.as_master), ws.out));
        const std::string output = test::read_file(ws.out);
        const std::string main = test::zip_entry(output, "word/document.xml");
        EXPECT_TRUE(well_formed_whole(main)) << "the output's main part is not well-formed";
        EXPECT_TRUE(holds_in_order(main, c.main)) << "the output's main part lacks content";
        // Rows without a prefix concern the main part only and are done here.
        if (c.part_prefix.empty()) {
            continue;
        }
        bool found = false;
        for (const auto& name : test::zip_entry_names(output)) {
            // Comparing from position 0 asks whether the name starts with the prefix. A number may
            // follow it, since the merge can rename the part.
            if (name.rfind(c.part_prefix, 0) == 0 && name.find("/_rels/") == std::string::npos) {
                const std::string part = test::zip_entry(output, name);
                // One part has to pass both checks. Others of the same prefix may fail, as another
                // header need not hold this text.
                found = found || (well_formed_whole(part) && holds_in_order(part, c.part));
            }
        }
        EXPECT_TRUE(found) << "no part " << c.part_prefix << "* holds the whole text";
    }
}

// A named pipe in the list is no document; opening it must not wait for a writer that never
// comes. (Run in a child with an alarm, so that a wait ends the child and not the test.)
TEST(SpecialFiles, ANamedPipeIsRefusedWithoutWaiting)
{
    Workspace ws;
    // The pipe has no writer, so an ordinary open for reading would block at this path.
    ASSERT_EQ(::mkfifo(ws.bad.c_str(), 0644), 0);
    // The string returned in the child comes back as the report. If the alarm goes off first, its
    // default action kills the child and the signal shows up in the result instead.
    const test::ChildResult r = test::run_forked([&] {
        ::alarm(3);
        try {
            merge_documents({ws.master, ws.bad}, ws.out);
            return std::string("merged");
        } catch (const Error& e) {
            return std::string(e.what());
        }
    });
    EXPECT_NE(r.signal, SIGALRM) << "the merge waited on the pipe";
    // Comparing the full text also rules out the word "merged", which the child reports if nothing
    // was refused.
    EXPECT_EQ(r.report, "cannot open '" + ws.bad + "': it is not a regular file");
    EXPECT_FALSE(fs::exists(ws.out));
}

// The fixtures are what they claim: a bomb inflates, through libzip, to its size with its CRC.
TEST(Fixtures, ABombInflatesToItsDeclaredSizeAndCrc)
{
    // 8388608 zero bytes, small enough to be held in memory, unlike the bombs of 5 GiB in the
    // table above.
    const ForgedEntry bomb = test::zero_bomb("zeros.bin", 8u << 20);
    // Shows that the data really is packed tight: below 16384 bytes means better than 512 to 1.
    EXPECT_LT(bomb.compressed->size(), 16u * 1024);
    const std::string inflated = test::zip_entry(test::forge_zip({bomb}), "zeros.bin");
    EXPECT_EQ(inflated, std::string(8u << 20, '\0'));
    // The stated checksum is compared with one computed over the inflated bytes, so the bombs in
    // the table are refused for their size and not for a wrong checksum.
    EXPECT_EQ(*bomb.crc, crc_of(inflated));
}

} // namespace
} // namespace quirebind
