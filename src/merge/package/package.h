#pragma once

#include "merge/package/content_types.h"
#include "merge/package/part_names.h"
#include "merge/package/relationships.h"
#include "merge/package/spool.h"
#include "merge/package/zip_handle.h"
#include "merge/xml/xml.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quirebind {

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

// One .docx package. Parts are read from the file (or the bytes it was opened from) on demand, in
// bounded pieces where they may be large.
class Package
{
public:
    enum class Kind { document, template_, macro_document, macro_template };

    // Throws Error naming the file and what it is instead when it is not a Word document.
    static std::unique_ptr<Package> open(const std::string& path, const PackageLimits& limits = {});
    // Same, from bytes already in memory (`path` only names it in messages).
    static std::unique_ptr<Package> open_memory(std::string bytes, const std::string& path,
                                                const PackageLimits& limits = {});
    // Same, reading `bytes` where they are: they must outlive the package, unchanged.
    static std::unique_ptr<Package> open_view(std::string_view bytes, const std::string& path,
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
    // `verified`: the caller has just read the part through (which checks it). Read in bounded
    // pieces, each put into `spool` (when given) as it comes.
    CompressedPart read_compressed(const std::string& part, bool verified = false,
                                   const std::shared_ptr<Spool>& spool = nullptr) const;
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
    // Opens the archive from `source`; `head` is the file's start (or all of it), to tell what a
    // file that is not a ZIP package is instead.
    void load(ZipSourcePtr source, std::string_view head);
    static ZipSourcePtr buffer_source(const Package& package, std::string_view bytes);
    [[noreturn]] void fail(const std::string& reason) const;
    void charge(zip_int64_t index, std::uint64_t size) const;

    std::string path_;
    std::string bytes_; // the package, when opened from memory it owns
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


} // namespace quirebind
