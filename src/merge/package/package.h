#pragma once

#include "merge/xml/xml.h"
#include "merge/package/zip_handle.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quirebind {

namespace reltype {
inline constexpr const char* base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline constexpr const char* office_document =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr const char* strict_office_document =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
inline constexpr const char* styles =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr const char* numbering =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
inline constexpr const char* footnotes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes";
inline constexpr const char* endnotes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes";
inline constexpr const char* comments =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
inline constexpr const char* settings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings";
inline constexpr const char* header =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
inline constexpr const char* footer =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer";
inline constexpr const char* image =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
inline constexpr const char* hyperlink =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr const char* comments_extended =
    "http://schemas.microsoft.com/office/2011/relationships/commentsExtended";
inline constexpr const char* comments_ids =
    "http://schemas.microsoft.com/office/2016/09/relationships/commentsIds";
inline constexpr const char* comments_extensible =
    "http://schemas.microsoft.com/office/2018/08/relationships/commentsExtensible";
inline constexpr const char* people = "http://schemas.microsoft.com/office/2011/relationships/people";
inline constexpr const char* vba_project =
    "http://schemas.microsoft.com/office/2006/relationships/vbaProject";
inline constexpr const char* attached_toolbars =
    "http://schemas.microsoft.com/office/2006/relationships/attachedToolbars";
} // namespace reltype

namespace ctype {
inline constexpr const char* document =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
inline constexpr const char* template_ =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml";
inline constexpr const char* macro_document = "application/vnd.ms-word.document.macroEnabled.main+xml";
inline constexpr const char* macro_template =
    "application/vnd.ms-word.template.macroEnabledTemplate.main+xml";
inline constexpr const char* relationships =
    "application/vnd.openxmlformats-package.relationships+xml";
} // namespace ctype

// A relationship type. The few types there are are each held once, shared by every relationship
// of that type: the output's main part may have tens of thousands of relationships.
class RelationshipType
{
public:
    RelationshipType();
    RelationshipType(const std::string& text); // NOLINT: a type is its text
    RelationshipType(const char* text) : RelationshipType(std::string(text)) {} // NOLINT

    const std::string& str() const { return *text_; }
    operator const std::string&() const { return *text_; } // NOLINT: read as its text
    bool empty() const { return text_->empty(); }

    friend bool operator==(const RelationshipType& a, const std::string& b) { return *a.text_ == b; }
    friend bool operator==(const RelationshipType& a, const char* b) { return *a.text_ == b; }
    friend bool operator==(const RelationshipType& a, const RelationshipType& b)
    {
        return a.text_ == b.text_ || *a.text_ == *b.text_;
    }

private:
    std::shared_ptr<const std::string> text_;
};

struct Relationship
{
    std::string id;
    RelationshipType type;
    std::string target; // as written in the part
    bool external = false;
};

class Relationships
{
public:
    const Relationship* find(const std::string& id) const;
    const Relationship* first_of_type(const std::string& type) const;
    // Every relationship, in the order added; what add() returns stays valid.
    const std::deque<Relationship>& all() const { return items_; }
    std::size_t size() const { return items_.size(); }
    const Relationship& operator[](std::size_t i) const { return items_[i]; }
    void add(Relationship relationship);
    // Adds a relationship under an id the part does not use yet, and returns the id.
    std::string add_new(const std::string& type, const std::string& target, bool external);
    // Adds a relationship under `id` when the part does not use it yet, else under a new id.
    std::string add_preferring(const std::string& id, const std::string& type,
                               const std::string& target, bool external);
    void remove(const std::vector<std::string>& ids);
    bool empty() const { return items_.empty(); }
    std::string to_xml() const;
    // The same XML, handed to `out` in pieces of bounded size.
    void write_xml(const std::function<void(const char* data, std::size_t size)>& out) const;

private:
    // Where `id` is in slots_, or the empty slot where it would go.
    std::size_t slot_of(const std::string& id) const;
    void index(std::size_t item);

    std::deque<Relationship> items_;
    // Open addressing by id, of item index + 1 (0: empty): a few bytes a relationship.
    std::vector<std::uint32_t> slots_;
    unsigned next_id_ = 1;
};

// The [Content_Types].xml of a package: defaults by extension and overrides by part name.
class ContentTypes
{
public:
    explicit ContentTypes(XmlDocPtr doc);
    // Type of a part (ZIP entry name), or "" when none applies.
    std::string type_of(const std::string& part) const;
    xmlDoc* doc() const { return doc_.get(); }

    // Makes `part` have `type`, by an override unless the extension's default already gives it.
    void set(const std::string& part, const std::string& type);
    void remove_override(const std::string& part);
    void remove_defaults_of_type(const std::string& type);
    bool modified() const { return modified_; }

private:
    void index();
    XmlDocPtr doc_;
    std::map<std::string, std::string> defaults_;  // lower-case extension -> type
    std::map<std::string, std::string> overrides_; // lower-case part name -> type
    std::unordered_map<std::string, xmlNode*> override_nodes_; // lower-case part name -> first
    bool modified_ = false;
};

// A file in the system's temporary folder that is removed as soon as it is made (it lives on
// only as an open descriptor), so it is gone on every path out, a crash included.
class TempFile
{
public:
    // Throws Error when no such file can be made.
    TempFile();
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Both throw Error (naming `what` the file is for) on failure.
    void write_at(std::uint64_t offset, const char* data, std::size_t size, const char* what);
    void read_at(std::uint64_t offset, char* data, std::size_t size, const char* what) const;
    void truncate(std::uint64_t size);

private:
    int fd_ = -1;
};

// Where compressed pieces of the output wait for the archive to be written, so that they do not
// stay in memory: appended to a temporary file, read back once when the archive is written.
// Safe to use from several threads.
class Spool
{
public:
    // False when the piece could not be kept there (no temporary file to be had, or the disk is
    // full): the caller keeps it in memory instead.
    bool append(const char* data, std::size_t size, std::uint64_t& offset);
    void read(std::uint64_t offset, char* data, std::size_t size) const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<TempFile> file_;
    bool failed_ = false;
    std::uint64_t end_ = 0;
};

// One piece of a compressed part: in memory, or kept in a spool.
struct CompressedChunk
{
    std::string bytes;
    std::shared_ptr<const Spool> spool;
    std::uint64_t offset = 0;
    std::uint64_t spooled_size = 0;

    CompressedChunk() = default;
    CompressedChunk(std::string data) : bytes(std::move(data)) {} // NOLINT: a piece in memory
    std::uint64_t size() const { return spool ? spooled_size : bytes.size(); }
    // Puts the bytes into `spool` when it takes them; else they stay in memory.
    void spool_into(const std::shared_ptr<Spool>& spool);
    // Hands the bytes to `piece` in order, a bounded piece at a time; false when it stopped.
    bool read(const std::function<bool(const char* data, std::size_t size)>& piece) const;
};

// A part's data already compressed with raw deflate (or stored), copied into an archive as it is.
struct CompressedPart
{
    std::vector<CompressedChunk> chunks;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    bool stored = false; // the chunks hold the data itself
};

// Limits that keep a hostile package from exhausting memory.
struct PackageLimits
{
    std::uint64_t max_file_size = 4ull << 30;        // the .docx file itself
    std::uint64_t max_part_size = 2ull << 30;        // one part, uncompressed
    std::uint64_t max_total_size = 8ull << 30;       // all parts read from one package
    std::uint64_t max_entries = 100000;
    // XML held as a tree takes ten to forty times its size in memory; these bound it. A whole
    // part read as a tree (styles, notes, a header), and one child of the body (the main part
    // is read one child at a time). The largest real ones hold a few hundred thousand.
    std::uint64_t max_tree_elements = 1u << 20;
    std::uint64_t max_block_elements = 1u << 21;
};

// One .docx package held whole in memory. The file is read once and closed; parts are read from
// the in-memory ZIP on demand.
class Package
{
public:
    enum class Kind { document, template_, macro_document, macro_template };

    // Throws Error naming the file and what it is instead when it is not a Word document.
    static std::unique_ptr<Package> open(const std::string& path, const PackageLimits& limits = {});
    // Same, from bytes already in memory (`path` only names it in messages).
    static std::unique_ptr<Package> open_memory(std::string bytes, const std::string& path,
                                                const PackageLimits& limits = {});
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    const std::string& path() const { return path_; }
    const std::string& main_part() const { return main_part_; }
    Kind kind() const { return kind_; }

    bool has_part(const std::string& part) const;
    // Index of the ZIP entry holding `part`, or -1.
    zip_int64_t entry_index(const std::string& part) const;
    std::uint64_t part_size(const std::string& part) const;
    std::string read_part(const std::string& part) const;
    XmlDocPtr read_xml_part(const std::string& part) const;
    // Opens a part for reading as a stream (used for the main part, which may be very large).
    ZipFilePtr open_part(const std::string& part, std::uint64_t* size) const;
    // Reads a part through in pieces of at most 1 MB, handing each to `piece` until it returns
    // false; read to its end, the part's size and CRC are checked. False when stopped early.
    bool read_pieces(const std::string& part,
                     const std::function<bool(const char* data, std::size_t size)>& piece) const;
    // Size and CRC-32 of a part as its ZIP entry gives them (not checked against the data).
    std::pair<std::uint64_t, std::uint32_t> stored_size_and_crc(const std::string& part) const;

    ContentTypes& content_types() { return *content_types_; }
    const ContentTypes& content_types() const { return *content_types_; }
    std::string content_type(const std::string& part) const
    {
        return content_types_->type_of(part);
    }

    // Relationships of a part ("" for the package's own), read on first use.
    const Relationships& relationships(const std::string& part) const;
    // The part a relationship of `source_part` points to, or "" when external or unresolvable.
    std::string target_part(const std::string& source_part, const Relationship& rel) const;
    // The part related to the main part by the first relationship of `type`, or "".
    std::string main_related_part(const std::string& type) const;

    // The part's data as stored in the archive (no inflating), with what describes it; the
    // data is checked against its CRC first, so a damaged part is never copied on.
    // `verified`: the caller has just read the part through (which checks it).
    CompressedPart read_compressed(const std::string& part, bool verified = false) const;
    // Every ZIP entry name, in archive order.
    std::vector<std::string> entry_names() const;
    // The relationships of `part`, to be changed in place (for the output built on this package).
    Relationships& edit_relationships(const std::string& part);

    zip_t* archive() const { return zip_.get(); }
    const PackageLimits& limits() const { return limits_; }
    // "'<path>'" for messages.
    std::string name() const;

private:
    Package() = default;
    void load();
    [[noreturn]] void fail(const std::string& reason) const;
    void charge(zip_int64_t index, std::uint64_t size) const;

    std::string path_;
    std::string bytes_;
    ZipPtr zip_;
    std::string main_part_;
    Kind kind_ = Kind::document;
    std::unique_ptr<ContentTypes> content_types_;
    mutable std::map<std::string, std::unique_ptr<Relationships>> rels_;
    mutable std::map<std::string, zip_int64_t> entries_; // exact name -> index
    mutable std::map<std::string, zip_int64_t> entries_nocase_;
    mutable std::uint64_t bytes_read_ = 0;
    mutable std::set<zip_int64_t> charged_; // entries counted in bytes_read_
    PackageLimits limits_;
};

// "_rels/<name>.rels" beside the part ("" gives the package relationships).
std::string rels_part_name(const std::string& part);
// Resolves a relative relationship target against its source part: ("word/document.xml",
// "media/a.png") -> "word/media/a.png"; "/x" is from the package root.
std::string resolve_part_name(const std::string& source_part, const std::string& target);
// The target to write in `source_part`'s relationships to reach `part`.
std::string relative_target(const std::string& source_part, const std::string& part);
std::string lower_ascii(std::string text);
std::string percent_decode(const std::string& text);
// Whether a ZIP entry name can be a part name: relative, without "." or ".." segments,
// backslashes or control characters. Others are never carried into an output.
bool is_safe_part_name(const std::string& name);
std::string extension_of(const std::string& part);

} // namespace quirebind
