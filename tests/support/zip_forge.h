#pragma once

// Hand-written archives for tests of damaged and hostile input: a ZIP writer that writes
// whatever names, sizes and checksums it is told, deflate bombs built without inflating them,
// and minimal OLE compound files (the container of .doc files and of encrypted documents).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quirebind::test {

struct ForgedEntry
{
    std::string name;
    std::string data;              // the entry's content
    std::uint16_t method = 8;      // 8 deflate, 0 stored; any other number is written as it is
    // What is written instead of what `data` gives:
    std::optional<std::string> compressed; // the bytes stored in the archive
    std::optional<std::uint32_t> crc;
    std::optional<std::uint64_t> size;     // the uncompressed size
    std::uint16_t flags = 0x0800;          // general purpose bits (UTF-8 names)
    bool zip64 = false;                    // ZIP64 extra fields even where sizes fit in 32 bits
    bool descriptor = false;               // sizes and CRC in a data descriptor after the data
};

// The archive: local headers and data in order, the central directory, and the end records
// (with the ZIP64 ones when `zip64` is set or an entry needs them).
std::string forge_zip(const std::vector<ForgedEntry>& entries, bool zip64 = false);

// The entries of an archive (as libzip reads it), to be changed and forged again.
std::vector<ForgedEntry> entries_of(const std::string& zip_bytes);
ForgedEntry& entry_named(std::vector<ForgedEntry>& entries, const std::string& name);

std::string raw_deflate(const std::string& data);

// An entry whose deflated data inflates to `inflated` zero bytes (a whole number of MiB), built
// from one compressed MiB repeated: a few kilobytes per gigabyte, made in milliseconds. Its
// declared size and CRC are the true ones.
ForgedEntry zero_bomb(const std::string& name, std::uint64_t inflated);

// A minimal OLE compound file whose directory holds streams of these names.
std::string ole_compound_file(const std::vector<std::string>& stream_names);

// Offsets in an archive: of its end of central directory record and of its central directory.
std::size_t end_record_offset(const std::string& zip_bytes);
std::size_t central_directory_offset(const std::string& zip_bytes);

} // namespace quirebind::test
