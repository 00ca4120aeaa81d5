/*
 * Unpacks a ZIP package held in memory into a list of names and uncompressed contents, changes one
 * entry of that list and packs it into a new archive. mutate_document either sends the input down
 * that path or hands its raw bytes to LLVMFuzzerMutate, which also takes over when the path fails.
 * The choices in mutate_package come from one generator seeded by the caller, so the order of its
 * draws matters for repeating a run.
 */
#include "package_mutator.h"

#include "merge/package/zip_handle.h"

#include <zip.h>

#include <algorithm>
#include <random>
#include <vector>

namespace quirebind::fuzz {

namespace {

struct Entry
{
    std::string name;
    std::string data;
};

// An entry larger than this is left as it is: the mutation would copy it for little gain.
constexpr std::size_t max_entry = 4u << 20;

bool read_entries(const std::string& bytes, std::vector<Entry>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads `bytes` in place, so it must outlive
    // the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        return false;
    }
    ZipPtr archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it.
        zip_source_free(source);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count <= 0 || count > 10000) {
        return false;
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        const char* name = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
        // The size is checked before it is used to allocate. One entry over the limit, or without
        // a known size, makes the whole read fail.
        if (name == nullptr || zip_stat_index(archive.get(), i, 0, &stat) != 0 ||
            (stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > max_entry) {
            return false;
        }
        ZipFilePtr file(zip_fopen_index(archive.get(), i, 0));
        if (!file) {
            return false;
        }
        Entry entry{name, std::string(stat.size, '\0')};
        if (zip_fread(file.get(), entry.data.data(), entry.data.size()) !=
            static_cast<zip_int64_t>(entry.data.size())) {
            return false;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

bool write_entries(const std::vector<Entry>& entries, bool deflate, std::string& bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    ZipSourcePtr target(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!target) {
        return false;
    }
    zip_t* archive = zip_open_from_source(target.get(), ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return false;
    }
    // zip_close drops the archive's reference to the target; this extra one keeps it alive for
    // reading the result back below.
    zip_source_keep(target.get());
    for (const auto& entry : entries) {
        // Not copied: libzip reads the contents during zip_close, so `entries` must stay unchanged
        // until then.
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        const zip_int64_t index =
            source == nullptr ? -1
                              : zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_OVERWRITE);
        // libzip takes the source over only when the add succeeds.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? 1 : 0);
    }
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it still has to be released.
        zip_discard(archive);
        return false;
    }
    zip_stat_t stat;
    if (zip_source_stat(target.get(), &stat) != 0 || zip_source_open(target.get()) != 0) {
        return false;
    }
    std::string built(stat.size, '\0');
    const zip_int64_t got = zip_source_read(target.get(), built.data(), built.size());
    zip_source_close(target.get());
    if (got != static_cast<zip_int64_t>(built.size())) {
        return false;
    }
    bytes = std::move(built);
    return true;
}

// Text parts are where the readers are; pictures and other binaries are chosen less often.
std::size_t pick_entry(const std::vector<Entry>& entries, std::mt19937& rng)
{
    // `entries` must not be empty, because of the modulo. With half the entries text, all four
    // tries miss 1 time in 16, and the last draw then takes any entry.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::size_t i = rng() % entries.size();
        const std::string& name = entries[i].name;
        const bool text = name.size() >= 4 && (name.compare(name.size() - 4, 4, ".xml") == 0 ||
                                               name.compare(name.size() - 4, 4, "rels") == 0);
        if (text) {
            return i;
        }
    }
    return rng() % entries.size();
}

void mutate_string(std::string& text, std::size_t room)
{
    const std::size_t old = text.size();
    // At least one spare byte, so even an empty string gives the mutator a buffer to write into.
    room = std::max(room, old + 1);
    text.resize(room);
    text.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(text.data()), old, room));
}

} // namespace

bool mutate_package(std::string& bytes, std::size_t max_size, unsigned seed)
{
    std::vector<Entry> entries;
    if (!read_entries(bytes, entries)) {
        return false;
    }
    std::mt19937 rng(seed);
    const unsigned action = rng() % 16;
    const std::size_t i = pick_entry(entries, rng);
    // Of 16 actions, one removes an entry, one adds a renamed copy, one renames and 13 change
    // contents. A lone entry is never removed: action 0 then changes its contents.
    if (action == 0 && entries.size() > 1) {
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (action == 1) {
        entries.push_back(entries[i]);
        mutate_string(entries.back().name, entries.back().name.size() + 16);
    } else if (action == 2) {
        mutate_string(entries[i].name, entries[i].name.size() + 16);
    } else {
        // Room to grow by a little: a part's length mostly stays as it was.
        std::string& data = entries[i].data;
        // A part of 1000 bytes may reach 1000 + 64 + 125 = 1189.
        mutate_string(data, data.size() + 64 + data.size() / 8);
    }
    std::string rebuilt;
    if (!write_entries(entries, rng() % 4 != 0, rebuilt) || rebuilt.size() > max_size) {
        return false;
    }
    bytes = std::move(rebuilt);
    return true;
}

std::size_t mutate_document(std::uint8_t* data, std::size_t size, std::size_t max_size,
                            unsigned seed)
{
    if (seed % 4 != 0) {
        std::string bytes(reinterpret_cast<const char*>(data), size);
        if (mutate_package(bytes, max_size, seed)) {
            // This fits: mutate_package succeeds only with at most max_size bytes. When it fails,
            // `data` is still untouched for the byte mutation below.
            std::copy(bytes.begin(), bytes.end(), data);
            return bytes.size();
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

} // namespace quirebind::fuzz
