#pragma once

#include "merge/package/package.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quirebind {

using OutputSink = std::function<void(const char* data, std::size_t size)>;

// The output package: the master's package with some parts replaced, added or removed. Parts
// left alone keep their compressed bytes; the archive is built in a temporary file.
class PackageWriter
{
public:
    explicit PackageWriter(Package& master);

    Package& master() { return master_; }
    // Replaces or adds a part; it is deflated when the archive is written.
    void put(const std::string& part, std::string bytes);
    void put_compressed(const std::string& part, CompressedPart data);
    // Adds `from`'s part `source_part` as `part`, its compressed bytes copied in bounded pieces
    // straight into the spool (a picture may weigh hundreds of megabytes).
    void copy_compressed(const std::string& part, const Package& from,
                         const std::string& source_part);
    void remove(const std::string& part);
    // Whether the output holds `part` (case-insensitive, as part names are).
    bool has(const std::string& part) const;
    // The data of a part as the output will hold it ("" when it has no such part).
    std::string contents(const std::string& part);
    // The same, handed over in pieces of bounded size until `piece` returns false. False when
    // the output has no such part or when stopped early.
    bool read_pieces(const std::string& part,
                     const std::function<bool(const char* data, std::size_t size)>& piece);

    // The relationships of `part` in the output, to be changed; written with the archive.
    Relationships& relationships(const std::string& part);
    ContentTypes& content_types() { return master_.content_types(); }

    // Builds the archive and hands its bytes, in order, to the sink `begin` returns (called once
    // the archive is built). The writer is spent afterwards.
    void write(int level, const std::function<OutputSink()>& begin);

    // Where the archive and the compressed parts wait when the system's temporary folder cannot
    // take them: the output's own folder ("" for none: they wait in memory then).
    void set_spare_folder(const std::string& folder);
    const std::string& spare_folder() const { return spare_folder_; }

private:
    struct NewPart
    {
        std::string bytes;
        CompressedPart compressed;
        bool is_compressed = false;
    };
    NewPart& slot(const std::string& part);
    // The added part of that lower-case name, or nullptr.
    NewPart* find_added(const std::string& key);
    // The replaced or added part of that name, or nullptr (also for a master part left alone).
    NewPart* find(const std::string& part, bool& in_master);

    Package& master_;
    std::map<std::string, NewPart> replaced_; // by exact master entry name
    std::vector<std::pair<std::string, NewPart>> added_;
    std::unordered_map<std::string, std::size_t> added_index_; // lower-case name -> index in added_
    std::set<std::string> removed_;
    std::set<std::string> known_lower_; // lower-case names of every output part
    std::set<std::string> changed_rels_;
    // Compressed parts wait here for the archive.
    std::shared_ptr<Spool> spool_ = std::make_shared<Spool>();
    std::string spare_folder_;
};

} // namespace quirebind
