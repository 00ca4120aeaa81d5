#pragma once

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

// A file in the system's temporary folder that is removed as soon as it is made (it lives on
// only as an open descriptor), so it is gone on every path out, a crash included.
class TempFile
{
public:
    // Throws Error when no such file can be made.
    TempFile();
    // The same in `folder`.
    explicit TempFile(const std::string& folder);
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
    // Where the pieces go when the system's temporary folder cannot take them (missing, or
    // full): the output's own folder, so that memory stays bounded wherever the output itself
    // can be written. Unset, they stay in memory then.
    void set_spare_folder(const std::string& folder);

private:
    // The file that holds the pieces from `start` on (the system's, then the spare folder's).
    struct Stretch
    {
        std::unique_ptr<TempFile> file;
        std::uint64_t start = 0;
    };
    bool use_spare_folder();

    mutable std::mutex mutex_;
    std::vector<Stretch> files_;
    std::string spare_folder_;
    bool spare_tried_ = false;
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

} // namespace quirebind
