/*
 * Writes ZIP archives and OLE compound files field by field, so that a caller can set values a
 * normal writer would compute. forge_zip appends each entry's local header and data to one string
 * and its directory record to another, then joins the two and adds the end records. Its entries
 * may be filled by hand, read from an existing archive by entries_of, or made by zero_bomb, which
 * brings its own compressed bytes, checksum and size. The offset functions at the end find the end
 * record and the directory in finished bytes.
 */
#include "zip_forge.h"

#include "docx_builder.h"

#include <zip.h>
#include <zlib.h>

#include <stdexcept>

namespace quirebind::test {

namespace {

// Little-endian, as both formats require; bits above the low 16 are dropped. Through put32,
// 0x04034b50 comes out as 50 4B 03 04, the "PK" signature of a local header.
void put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void put64(std::string& out, std::uint64_t v)
{
    put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Reads from the highest byte down, so 50 4B 05 06 gives 0x06054b50. at() throws std::out_of_range
// when fewer than four bytes remain.
std::uint32_t get32(const std::string& in, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(in.at(at + static_cast<std::size_t>(i)));
    }
    return v;
}

// In a 32-bit ZIP field this value means that the real one is in the ZIP64 data.
constexpr std::uint32_t sentinel32 = 0xFFFFFFFFu;
constexpr std::uint16_t dos_time = 0;
// Month and day count from 1, so an all-zero date would not be valid. The fixed time stamp also
// makes equal entries give equal bytes.
constexpr std::uint16_t dos_date = (0 << 9) | (1 << 5) | 1; // 1980-01-01

std::uint32_t crc_of(const std::string& data)
{
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Widens each byte to one UTF-16 unit, which is right for ASCII alone; the terminator comes from
// the caller's padding.
void put_utf16_name(std::string& out, const std::string& ascii)
{
    for (char c : ascii) {
        put16(out, static_cast<unsigned char>(c));
    }
}

} // namespace

std::string raw_deflate(const std::string& data)
{
    z_stream z{};
    // Negative window bits select raw deflate without the zlib header and trailer, the form ZIP
    // stores.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("test: deflateInit2");
    }
    // Sized by deflateBound so that a single Z_FINISH call can complete; any status but
    // Z_STREAM_END is therefore an error.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("test: deflate");
    }
    out.resize(out.size() - z.avail_out);
    return out;
}

std::string forge_zip(const std::vector<ForgedEntry>& entries, bool zip64)
{
    std::string out;
    std::string central;
    for (const auto& e : entries) {
        // Explicit bytes win over everything; otherwise method 8 deflates the data and other
        // numbers store it unchanged under that method. The compressed size written is always the
        // true length of these bytes, while CRC and uncompressed size can be overridden.
        const std::string stored =
            e.compressed ? *e.compressed : (e.method == 8 ? raw_deflate(e.data) : e.data);
        const std::uint32_t crc = e.crc ? *e.crc : crc_of(e.data);
        const std::uint64_t size = e.size ? *e.size : e.data.size();
        const std::uint64_t offset = out.size();
        // The comparison includes equality because a real value of 0xFFFFFFFF would be read as the
        // ZIP64 marker.
        const bool big = e.zip64 || size >= sentinel32 || stored.size() >= sentinel32 ||
                         offset >= sentinel32;
        // A single such entry is enough to require the ZIP64 end records for the whole archive.
        zip64 = zip64 || big;
        const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.descriptor ? 0x8 : 0));
        // Version needed to extract: 4.5 for ZIP64, 2.0 for deflate.
        const std::uint16_t needed = big ? 45 : 20;

        put32(out, 0x04034b50);
        put16(out, needed);
        put16(out, flags);
        put16(out, e.method);
        put16(out, dos_time);
        put16(out, dos_date);
        // With a descriptor, flag bit 3 is set and the local CRC and sizes are zero; the values
        // follow the data and also stand in the central directory.
        put32(out, e.descriptor ? 0 : crc);
        put32(out, e.descriptor ? 0 : big ? sentinel32 : static_cast<std::uint32_t>(stored.size()));
        put32(out, e.descriptor ? 0 : big ? sentinel32 : static_cast<std::uint32_t>(size));
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        // Two bytes of id, two of length and two 8-byte sizes make 20; the central record adds the
        // offset and reaches 28.
        put16(out, big ? 20 : 0);
        out += e.name;
        if (big) {
            put16(out, 0x0001);
            put16(out, 16);
            // The extra field puts the uncompressed size first, the reverse of the header fields
            // above and of the descriptor below.
            put64(out, e.descriptor ? 0 : size);
            put64(out, e.descriptor ? 0 : stored.size());
        }
        out += stored;
        if (e.descriptor) {
            put32(out, 0x08074b50);
            put32(out, crc);
            if (big) {
                put64(out, stored.size());
                put64(out, size);
            } else {
                put32(out, static_cast<std::uint32_t>(stored.size()));
                put32(out, static_cast<std::uint32_t>(size));
            }
        }

        put32(central, 0x02014b50);
        put16(central, (3 << 8) | needed); // made on Unix
        put16(central, needed);
        put16(central, flags);
        put16(central, e.method);
        put16(central, dos_time);
        put16(central, dos_date);
        put32(central, crc);
        put32(central, big ? sentinel32 : static_cast<std::uint32_t>(stored.size()));
        put32(central, big ? sentinel32 : static_cast<std::uint32_t>(size));
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, big ? 28 : 0);
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        // Unix mode of a regular file, rw-r--r--, in the high half, where readers look when the
        // host byte says Unix.
        put32(central, 0100644u << 16);
        put32(central, big ? sentinel32 : static_cast<std::uint32_t>(offset));
        central += e.name;
        if (big) {
            put16(central, 0x0001);
            put16(central, 24);
            put64(central, size);
            put64(central, stored.size());
            put64(central, offset);
        }
    }
    // Taken before the directory is appended, as the end records need its start.
    const std::uint64_t central_offset = out.size();
    out += central;
    if (zip64) {
        const std::uint64_t record_offset = out.size();
        put32(out, 0x06064b50);
        // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(out, 44);
        put16(out, (3 << 8) | 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, central.size());
        put64(out, central_offset);
        // The locator has a fixed size and sits directly before the end record, which is how a
        // reader finds the ZIP64 record.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_offset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    put32(out, zip64 ? sentinel32 : static_cast<std::uint32_t>(central.size()));
    put32(out, zip64 ? sentinel32 : static_cast<std::uint32_t>(central_offset));
    put16(out, 0);
    return out;
}

// Carries over just names and contents; method, flags and the rest take the ForgedEntry defaults,
// so forging again recompresses and recomputes checksums.
std::vector<ForgedEntry> entries_of(const std::string& zip_bytes)
{
    std::vector<ForgedEntry> entries;
    for (const auto& name : zip_entry_names(zip_bytes)) {
        ForgedEntry e;
        e.name = name;
        e.data = zip_entry(zip_bytes, name);
        entries.push_back(std::move(e));
    }
    return entries;
}

// Gives the first exact match by reference into the vector, so adding or removing entries can
// invalidate it.
ForgedEntry& entry_named(std::vector<ForgedEntry>& entries, const std::string& name)
{
    for (auto& e : entries) {
        if (e.name == name) {
            return e;
        }
    }
    throw std::runtime_error("test: no entry " + name);
}

ForgedEntry zero_bomb(const std::string& name, std::uint64_t inflated)
{
    constexpr std::size_t chunk = 1 << 20;
    if (inflated == 0 || inflated % chunk != 0) {
        throw std::runtime_error("test: a bomb is a whole number of MiB");
    }
    const std::string zeros(chunk, '\0');
    // A full flush ends each MiB on a byte boundary with nothing referring back past it, so the
    // same compressed bytes can follow themselves.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string piece(deflateBound(&z, chunk) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(piece.data());
    z.avail_out = static_cast<uInt>(piece.size());
    const int status = deflate(&z, Z_FULL_FLUSH);
    deflateEnd(&z);
    // A flush leaves the stream open, so success is Z_OK with all input consumed, not
    // Z_STREAM_END.
    if (status != Z_OK || z.avail_in != 0) {
        throw std::runtime_error("test: deflate");
    }
    piece.resize(piece.size() - z.avail_out);

    const std::uint64_t count = inflated / chunk;
    ForgedEntry e;
    e.name = name;
    std::string compressed;
    compressed.reserve(piece.size() * count + 2);
    const auto chunk_crc = static_cast<uLong>(crc_of(zeros));
    uLong crc = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        compressed += piece;
        // Derives the CRC of the joined data from the two CRCs and the second length, without
        // hashing the zeros again. For 3 MiB the loop runs three times.
        crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(chunk));
    }
    // The repeated pieces carry no final block, so the stream needs one. The low bits of 03 are
    // the final flag and the fixed-code type; seven zero bits then end the block. The explicit
    // length keeps the NUL byte.
    compressed += std::string("\x03\x00", 2); // a last, empty block with fixed codes
    e.compressed = std::move(compressed);
    e.crc = static_cast<std::uint32_t>(crc);
    e.size = inflated;
    return e;
}

std::string ole_compound_file(const std::vector<std::string>& stream_names)
{
    constexpr std::uint32_t end_of_chain = 0xFFFFFFFEu;
    constexpr std::uint32_t free_sector = 0xFFFFFFFFu;
    constexpr std::uint32_t fat_sector = 0xFFFFFFFDu;
    constexpr std::uint32_t no_stream = 0xFFFFFFFFu;
    // Header (512 bytes), then sector 0 the allocation table, sector 1 the directory.
    std::string out = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    out += std::string(16, '\0'); // class id
    put16(out, 0x003E);           // minor version
    put16(out, 0x0003);           // major version: 512-byte sectors
    put16(out, 0xFFFE);           // byte order
    put16(out, 9);                // sector shift
    put16(out, 6);                // mini sector shift
    out += std::string(6, '\0');
    put32(out, 0);                // directory sectors (0 for version 3)
    put32(out, 1);                // allocation table sectors
    put32(out, 1);                // first directory sector
    put32(out, 0);                // transaction signature
    put32(out, 4096);             // mini stream cutoff
    put32(out, end_of_chain);     // first mini allocation table sector
    put32(out, 0);
    put32(out, end_of_chain);     // first further allocation sector
    put32(out, 0);
    put32(out, 0);                // the allocation table is in sector 0
    // The header lists 109 table sectors; with the first written above, 76 + 109 * 4 fills exactly
    // 512 bytes.
    for (int i = 1; i < 109; ++i) {
        put32(out, free_sector);
    }
    // Sector 0: the allocation table.
    put32(out, fat_sector);
    // Sector 1, the directory, is a chain of one sector; the 128 four-byte slots fill this sector.
    put32(out, end_of_chain);
    for (int i = 2; i < 128; ++i) {
        put32(out, free_sector);
    }
    // Sector 1: the directory: the root, then each stream as the right sibling of the one before.
    std::vector<std::string> names = {"Root Entry"};
    names.insert(names.end(), stream_names.begin(), stream_names.end());
    // Directory entries are 128 bytes, so one sector holds four, the root included.
    if (names.size() > 4) {
        throw std::runtime_error("test: at most three streams");
    }
    for (std::size_t i = 0; i < 4; ++i) {
        std::string entry;
        if (i < names.size()) {
            put_utf16_name(entry, names[i]);
            entry.resize(64, '\0');
            // Length in bytes with the terminator: "Root Entry" gives (10 + 1) * 2 = 22.
            put16(entry, static_cast<std::uint32_t>((names[i].size() + 1) * 2));
            entry += static_cast<char>(i == 0 ? 5 : 2); // root storage or stream
            entry += '\x01';                              // black
            put32(entry, no_stream);                      // left sibling
            // With three streams, entry 1 points to 2, 2 to 3, and 3 to none; the root reaches
            // them through its child, entry 1.
            put32(entry, i > 0 && i + 1 < names.size() ? static_cast<std::uint32_t>(i + 1) : no_stream);
            put32(entry, i == 0 && names.size() > 1 ? 1 : no_stream); // child
            entry += std::string(16 + 4 + 16, '\0');      // class id, state bits, times
            put32(entry, end_of_chain);                   // starting sector
            put64(entry, 0);                              // size
        } else {
            // Unused slots are still written at the full 128 bytes, with their links set to none,
            // to fill the sector.
            entry.resize(64 + 2 + 2, '\0');
            put32(entry, no_stream);
            put32(entry, no_stream);
            put32(entry, no_stream);
            entry += std::string(16 + 4 + 16 + 4 + 8, '\0');
        }
        out += entry;
    }
    return out;
}

// Searches from the back, so the same four bytes inside earlier entry data are not taken for the
// record.
std::size_t end_record_offset(const std::string& zip_bytes)
{
    const auto at = zip_bytes.rfind(std::string("PK\x05\x06", 4));
    if (at == std::string::npos) {
        throw std::runtime_error("test: no end of central directory");
    }
    return at;
}

// The offset field follows the signature, four 16-bit fields and the directory size: 4 + 8 + 4 =
// 16. For an archive forged with ZIP64 records it holds the marker 0xFFFFFFFF, which is returned
// unchanged.
std::size_t central_directory_offset(const std::string& zip_bytes)
{
    return get32(zip_bytes, end_record_offset(zip_bytes) + 16);
}

} // namespace quirebind::test
