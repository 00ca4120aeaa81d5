/*
 * Builds the output document as changes laid over a master package: parts replaced, added or
 * removed are recorded by name, and the rest is copied from the master still compressed. Writing
 * first turns changed relationships and content types into parts, then queues the entries, and
 * zip_close does the work. During that call libzip pulls each entry from a CompressedSource and
 * pushes the archive into a FileTarget. Only the finished archive is read back and handed to the
 * caller's sink. Large data waits in the spool until then, to keep it out of memory.
 */
#include "merge/package/package_writer.h"

#include "quoted.h"
#include "merge/package/parallel_deflate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <zlib.h>

namespace quirebind {

namespace {

// Hands libzip data that is already compressed, which it copies into the archive as it is.
struct CompressedSource
{
    CompressedPart data;
    // With `offset`, the place READ has reached: an index into the chunks and a position within
    // that chunk.
    std::size_t chunk = 0;
    std::size_t offset = 0;
    // Bytes of the chunks already read and dropped. STAT adds them back, and OPEN uses them to
    // tell whether a restart is still possible.
    std::uint64_t compressed_size_read = 0;
    zip_error_t error;

    // libzip drives the source through these commands. On failure the code goes into `error` and
    // -1 is returned; libzip then fetches the code with ZIP_SOURCE_ERROR.
    static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        auto* self = static_cast<CompressedSource*>(user);
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            if (self->compressed_size_read != 0) {
                // Read pieces are gone (see READ): a second reading cannot be served.
                zip_error_set(&self->error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            self->chunk = 0;
            self->offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            auto* out = static_cast<char*>(data);
            zip_uint64_t done = 0;
            // A read may span chunks: with 3000 bytes left in one and 8192 asked for, it takes
            // 3000, moves on and takes up to 5192 from the next. With no chunks left it returns 0,
            // the end of the data.
            while (done < len && self->chunk < self->data.chunks.size()) {
                CompressedChunk& c = self->data.chunks[self->chunk];
                const std::size_t take = static_cast<std::size_t>(
                    std::min<zip_uint64_t>(len - done, c.size() - self->offset));
                if (c.spool) {
                    try {
                        c.spool->read(c.offset + self->offset, out + done, take);
                    } catch (const Error&) {
                        // The exception ends here and becomes an error code, because libzip is C
                        // code and cannot pass it on.
                        zip_error_set(&self->error, ZIP_ER_READ, EIO);
                        return -1;
                    }
                } else {
                    std::memcpy(out + done, c.bytes.data() + self->offset, take);
                }
                done += take;
                self->offset += take;
                if (self->offset == c.size()) {
                    // Read once, into the archive: its memory goes now, not when the archive does.
                    self->compressed_size_read += c.size();
                    self->data.chunks[self->chunk] = CompressedChunk();
                    ++self->chunk;
                    self->offset = 0;
                }
            }
            return static_cast<zip_int64_t>(done);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &self->error);
            if (st == nullptr) {
                return -1;
            }
            zip_stat_init(st);
            std::uint64_t compressed = self->compressed_size_read;
            // The total stays the same while chunks are dropped: for 1, 1 and 0.5 MB it is 2.5
            // before reading, and 1 + 1.5 after the first chunk.
            for (const auto& c : self->data.chunks) {
                compressed += c.size();
            }
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                        ZIP_STAT_ENCRYPTION_METHOD;
            st->size = self->data.size;
            st->comp_size = compressed;
            st->crc = self->data.crc;
            // Has to agree with the method add_entry sets for the entry, so that libzip copies the
            // data instead of packing or unpacking it.
            st->comp_method = self->data.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
            st->encryption_method = ZIP_EM_NONE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&self->error);
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

// The archive as libzip writes it: into a temporary file rather than memory, since it is as large
// as the output. Read back once, into the output, when it is done. When no temporary file can be
// had, or it cannot grow (a full disk, a file-size limit), the archive moves to a file in the
// spare folder (the output's own), and failing that into memory, so the merge still succeeds
// where the output itself can be written.
struct FileTarget
{
    // Null means that the archive is in `memory`. It may be so from the start, when no temporary
    // file could be made in either place.
    std::unique_ptr<TempFile> file;
    std::string spare_folder;
    bool spare_tried = false;
    std::string memory;           // the archive, once it is kept in memory
    // What reading, seeking and STAT go by. It changes on commit or removal, so data still being
    // written does not show in it.
    std::uint64_t size = 0;       // of the archive committed
    std::uint64_t write_size = 0; // of the one being written
    std::uint64_t write_at = 0;
    std::uint64_t read_at = 0;
    zip_error_t error;

    explicit FileTarget(std::string spare) : spare_folder(std::move(spare))
    {
        zip_error_init(&error);
        try {
            file = std::make_unique<TempFile>();
        } catch (const Error&) {
            file = spare_file();
        }
    }
    ~FileTarget() { zip_error_fini(&error); }

    // A file in the spare folder, the first time it is asked for; else nullptr.
    std::unique_ptr<TempFile> spare_file()
    {
        if (spare_folder.empty() || spare_tried) {
            return nullptr;
        }
        // Set before the attempt, so the spare folder gets one try whether that works or not. This
        // also bounds the retry loop in write.
        spare_tried = true;
        try {
            return std::make_unique<TempFile>(spare_folder);
        } catch (const Error&) {
            return nullptr;
        }
    }

    // What was written so far, copied into `to` in bounded pieces; false when it cannot be.
    bool copy_written(TempFile& to)
    {
        std::string piece;
        try {
            // Offsets are explicit, so write_at is not disturbed, and the old file stays in use
            // until the whole copy has succeeded.
            for (std::uint64_t at = 0; at < write_size;) {
                piece.resize(
                    static_cast<std::size_t>(std::min<std::uint64_t>(write_size - at, 1u << 20)));
                file->read_at(at, piece.data(), piece.size(), "the merged document");
                to.write_at(at, piece.data(), piece.size(), "the merged document");
                at += piece.size();
            }
        } catch (const Error&) {
            return false;
        }
        return true;
    }

    void write(const char* data, std::size_t n)
    {
        // Goes round at most twice: if the first file fails, the spare is filled and the same
        // write is tried there; if that fails too, spare_file gives nullptr, the data moves to
        // memory and the loop ends. write_at advances only after a write succeeds, so each retry
        // starts at the same place.
        while (file) {
            try {
                file->write_at(write_at, data, n, "the merged document");
                write_at += n;
                write_size = std::max(write_size, write_at);
                return;
            } catch (const Error&) {
                std::unique_ptr<TempFile> spare = spare_file();
                if (spare && copy_written(*spare)) {
                    file = std::move(spare); // and the write is tried there
                    continue;
                }
                // What was written so far moves into memory, and the rest follows it there.
                memory.resize(static_cast<std::size_t>(write_size));
                // If the old file cannot be read back either, this throws, and the callback
                // reports a write error to libzip.
                file->read_at(0, memory.data(), memory.size(), "the merged document");
                file.reset();
            }
        }
        // libzip may seek back to fill in a header, so the buffer grows only when needed: with 100
        // bytes written, 20 bytes at position 10 leave write_at at 30 and write_size at 100.
        if (memory.size() < write_at + n) {
            memory.resize(static_cast<std::size_t>(write_at + n));
        }
        std::memcpy(memory.data() + write_at, data, n);
        write_at += n;
        write_size = std::max(write_size, write_at);
    }

    void read(char* data, std::size_t n)
    {
        if (file) {
            file->read_at(read_at, data, n, "the merged document");
        } else {
            std::memcpy(data, memory.data() + read_at, n);
        }
    }

    void truncate(std::uint64_t to)
    {
        if (file) {
            file->truncate(to);
        } else {
            memory.resize(static_cast<std::size_t>(to));
        }
    }

    zip_int64_t fail(int code)
    {
        zip_error_set(&error, code, errno);
        return -1;
    }

    static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        auto* self = static_cast<FileTarget*>(user);
        try {
            return self->handle(data, len, cmd);
        } catch (const Error&) {
            return self->fail(cmd == ZIP_SOURCE_READ ? ZIP_ER_READ : ZIP_ER_WRITE);
        } catch (const std::bad_alloc&) {
            return self->fail(ZIP_ER_MEMORY); // no exception through libzip's frames
        }
    }

    zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            read_at = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Limits the read to what is left: at 900 of 1000 bytes a request for 4096 takes 100.
            // The inner minimum keeps the subtraction from wrapping when read_at is past the end,
            // which gives 0.
            const zip_uint64_t take = std::min<zip_uint64_t>(len, size - std::min(size, read_at));
            read(static_cast<char*>(data), static_cast<std::size_t>(take));
            read_at += take;
            return static_cast<zip_int64_t>(take);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_SEEK: {
            // libzip works out the new position and sets `error` itself when it falls outside the
            // data, so -1 is enough here.
            const zip_int64_t at = zip_source_seek_compute_offset(read_at, size, data, len, &error);
            if (at < 0) {
                return -1;
            }
            read_at = static_cast<std::uint64_t>(at);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(read_at);
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error);
            if (st == nullptr) {
                return -1;
            }
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE;
            st->size = size;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_BEGIN_WRITE:
            // Writing starts over at 0 without emptying the file; the commit cuts off whatever
            // lies beyond the new end.
            write_at = 0;
            write_size = 0;
            return 0;
        case ZIP_SOURCE_WRITE:
            write(static_cast<const char*>(data), static_cast<std::size_t>(len));
            return static_cast<zip_int64_t>(len);
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t at =
                zip_source_seek_compute_offset(write_at, write_size, data, len, &error);
            if (at < 0) {
                return -1;
            }
            write_at = static_cast<std::uint64_t>(at);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(write_at);
        case ZIP_SOURCE_COMMIT_WRITE:
            // The truncation comes before the new size is set, so if it throws, `size` still has
            // its former value.
            truncate(write_size);
            size = write_size;
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            return 0;
        case ZIP_SOURCE_REMOVE:
            truncate(0);
            size = 0;
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error, data, len);
        case ZIP_SOURCE_FREE:
            // The callback returns straight after this without touching the object again, which it
            // must not do.
            delete this;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_SEEK,
                ZIP_SOURCE_TELL, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
                ZIP_SOURCE_REMOVE, -1);
        default:
            zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

[[noreturn]] void write_failed(const std::string& what)
{
    throw Error("cannot write the merged document: " + what);
}

// Only queues the entry: libzip keeps the source and reads it during zip_close, so the data lives
// on the heap, owned by the source, and not in this call.
void add_entry(zip_t* archive, const std::string& name, CompressedPart data)
{
    const bool stored = data.stored;
    auto* state = new CompressedSource{std::move(data), 0, 0, 0, {}};
    zip_error_init(&state->error);
    zip_error_t error;
    zip_error_init(&error);
    ZipSourcePtr source(zip_source_function_create(CompressedSource::callback, state, &error));
    zip_error_fini(&error);
    if (!source) {
        // No source was made, so nothing will send ZIP_SOURCE_FREE and the state is deleted by
        // hand. Once the source exists, freeing it deletes the state, as happens when zip_file_add
        // fails below.
        zip_error_fini(&state->error);
        delete state;
        write_failed("out of memory");
    }
    // Marks the name as UTF-8. The archive takes the source over only on success, hence the
    // release after the check.
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source.get(), ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        write_failed("part '" + name + "': " + zip_error_text(archive));
    }
    (void)source.release(); // the archive owns it now
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
}

// For parts held in memory as plain bytes: the result is a single chunk, with the CRC filled in by
// deflate_piece.
CompressedPart compress(const std::string& bytes, int level)
{
    CompressedPart part;
    part.size = bytes.size();
    part.chunks.emplace_back();
    deflate_piece(bytes, level, true, part.chunks.back().bytes, part.crc);
    return part;
}

// Compresses what `produce` hands its sink, as one stream, into pieces of about 1 MB that go to
// `spool`: the data is never held whole, compressed or not.
CompressedPart compress_stream(
    const std::function<void(const std::function<void(const char*, std::size_t)>&)>& produce,
    int level, const std::shared_ptr<Spool>& spool)
{
    z_stream z{};
    // The negative window size asks for a raw deflate stream without zlib header or checksum, as
    // ZIP entries hold it. The CRC is therefore computed separately below.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    struct End
    {
        // Frees zlib's state also when `produce` or a step below throws.
        z_stream& z;
        ~End() { deflateEnd(&z); }
    } end{z};
    CompressedPart part;
    std::string out;
    char scratch[1 << 14];
    const auto run = [&](const char* data, std::size_t size, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(size);
        int status = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(scratch);
            z.avail_out = sizeof scratch;
            status = deflate(&z, flush);
            // Z_BUF_ERROR only means that no progress was possible, as when the last round filled
            // the scratch buffer exactly and nothing was left to do.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                throw Error("compression failed");
            }
            out.append(scratch, sizeof scratch - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        // Looked at after the input of one call is used up, so a chunk may exceed 1 MB by what
        // that call added. The last chunk is cut at any size.
        if (out.size() >= (1u << 20) || flush == Z_FINISH) {
            part.chunks.emplace_back(std::move(out));
            part.chunks.back().spool_into(spool);
            // Gives the moved-from string a definite empty state before more is appended.
            out = std::string();
        }
    };
    produce([&](const char* data, std::size_t size) {
        part.crc = static_cast<std::uint32_t>(
            crc32(part.crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
        part.size += size;
        run(data, size, Z_NO_FLUSH);
    });
    // zlib holds data back until told to finish; without this call the stream would lack its end.
    run(nullptr, 0, Z_FINISH);
    return part;
}

} // namespace

// Serves both the spool and the archive's own temporary file. Set it before write, which hands the
// folder to its FileTarget.
void PackageWriter::set_spare_folder(const std::string& folder)
{
    spare_folder_ = folder;
    spool_->set_spare_folder(folder);
}

PackageWriter::PackageWriter(Package& master) : master_(master)
{
    for (const auto& name : master.entry_names()) {
        known_lower_.insert(lower_ascii(name));
    }
}

// Picks where new contents go: over a master entry that has not been removed, into an added part
// of that name, or into a new added part. A part removed and then put again counts as added,
// because the removal mark stays.
PackageWriter::NewPart& PackageWriter::slot(const std::string& part)
{
    const std::string key = lower_ascii(part);
    const zip_int64_t index = master_.entry_index(part);
    if (index >= 0 && removed_.count(key) == 0) {
        // Keyed by the archive's own spelling, since write looks replacements up by the master's
        // entry names. Putting "Word/A.xml" over an entry "word/a.xml" is recorded under
        // "word/a.xml".
        return replaced_[zip_get_name(master_.archive(), static_cast<zip_uint64_t>(index),
                                      ZIP_FL_ENC_RAW)];
    }
    if (NewPart* existing = find_added(key)) {
        return *existing;
    }
    known_lower_.insert(key);
    added_index_.emplace(key, added_.size());
    return added_.emplace_back(part, NewPart{}).second;
}

PackageWriter::NewPart* PackageWriter::find_added(const std::string& key)
{
    const auto it = added_index_.find(key);
    return it == added_index_.end() ? nullptr : &added_[it->second].second;
}

void PackageWriter::put(const std::string& part, std::string bytes)
{
    // Both forms are set, so an earlier compressed version of the part does not linger. The bytes
    // are compressed only in write.
    NewPart& p = slot(part);
    p.bytes = std::move(bytes);
    p.compressed = {};
    p.is_compressed = false;
}

void PackageWriter::put_compressed(const std::string& part, CompressedPart data)
{
    // Kept out of memory until the archive is written: pictures and the like from every document.
    for (auto& chunk : data.chunks) {
        chunk.spool_into(spool_);
    }
    // The slot is taken after spooling, so if the spool throws, the part keeps its earlier
    // contents.
    NewPart& p = slot(part);
    p.bytes.clear();
    p.compressed = std::move(data);
    p.is_compressed = true;
}

void PackageWriter::copy_compressed(const std::string& part, const Package& from,
                                    const std::string& source_part)
{
    put_compressed(part, from.read_compressed(source_part, false, spool_));
}

// Covers both origins: the mark hides a master entry, and its replacement if it has one, while an
// added part is really erased. The rels part and content type override are not touched here.
void PackageWriter::remove(const std::string& part)
{
    const std::string key = lower_ascii(part);
    removed_.insert(key);
    known_lower_.erase(key);
    if (added_index_.count(key) == 0) {
        return;
    }
    added_.erase(std::remove_if(added_.begin(), added_.end(),
                                [&](const auto& a) { return lower_ascii(a.first) == key; }),
                 added_.end());
    // Erasing shifts the later positions: with a, b and c at 0, 1 and 2, removing b puts c at 1.
    // So the index is built anew.
    added_index_.clear();
    for (std::size_t i = 0; i < added_.size(); ++i) {
        added_index_.emplace(lower_ascii(added_[i].first), i);
    }
}

bool PackageWriter::has(const std::string& part) const
{
    return known_lower_.count(lower_ascii(part)) != 0;
}

// Three outcomes: a pointer to new contents, nullptr with in_master true when the master's version
// still holds, or nullptr with in_master false when there is no such part.
PackageWriter::NewPart* PackageWriter::find(const std::string& part, bool& in_master)
{
    in_master = false;
    const zip_int64_t index = master_.entry_index(part);
    if (index >= 0 && removed_.count(lower_ascii(part)) == 0) {
        const auto it = replaced_.find(
            zip_get_name(master_.archive(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW));
        in_master = it == replaced_.end();
        return in_master ? nullptr : &it->second;
    }
    return find_added(lower_ascii(part));
}

// Reads a part as the output would have it now. False means that the callback stopped or that the
// part does not exist, so ask has first where that matters.
bool PackageWriter::read_pieces(
    const std::string& part, const std::function<bool(const char* data, std::size_t size)>& piece)
{
    bool in_master = false;
    NewPart* found = find(part, in_master);
    if (in_master) {
        return master_.read_pieces(part, piece);
    }
    if (found == nullptr) {
        return false;
    }
    if (!found->is_compressed) {
        // Plain bytes come as one piece whatever their size, and an empty part gives one call with
        // size 0.
        return piece(found->bytes.data(), found->bytes.size());
    }
    const CompressedPart& data = found->compressed;
    if (data.stored) {
        for (const auto& c : data.chunks) {
            if (!c.read(piece)) {
                return false;
            }
        }
        return true;
    }
    // Inflated a bounded piece at a time: a picture compared with another may be very large.
    z_stream z{};
    // Raw deflate again, to match what ZIP entries and compress_stream hold.
    if (inflateInit2(&z, -15) != Z_OK) {
        throw std::bad_alloc(); // for the merge's own message, naming the file
    }
    struct End
    {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    std::string out(std::size_t{1} << 18, '\0');
    bool stopped = false;
    // The chunks are slices of one stream, cut at arbitrary places, so the zlib state carries over
    // from one to the next.
    for (const auto& c : data.chunks) {
        const bool whole = c.read([&](const char* in, std::size_t size) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
            z.avail_in = static_cast<uInt>(size);
            do {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = static_cast<uInt>(out.size());
                const int status = inflate(&z, Z_NO_FLUSH);
                if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                    throw Error("part '" + part + "' of the merged document cannot be read back");
                }
                const std::size_t produced = out.size() - z.avail_out;
                if (produced > 0 && !piece(out.data(), produced)) {
                    stopped = true;
                    return false;
                }
                // Leaves the chunk when the stream has ended or inflate can do nothing more
                // without further input; otherwise the loop could turn without progress.
                if (status == Z_STREAM_END || (status == Z_BUF_ERROR && produced == 0)) {
                    break;
                }
            } while (z.avail_in > 0 || z.avail_out == 0);
            return true;
        });
        if (!whole || stopped) {
            return false;
        }
    }
    return true;
}

// Holds the whole part in memory, so it suits small ones. A missing part gives "", the same as an
// empty one.
std::string PackageWriter::contents(const std::string& part)
{
    std::string data;
    (void)read_pieces(part, [&data](const char* piece, std::size_t size) {
        data.append(piece, size);
        return true;
    });
    return data;
}

// Marks the set as changed even if the caller only reads it, so it is written anew. The edits live
// in the master package's kept copy.
Relationships& PackageWriter::relationships(const std::string& part)
{
    changed_rels_.insert(part);
    return master_.edit_relationships(part);
}

// Meant to be called once per writer, since the parts are moved out as they are queued.
// Relationships and content types must become parts first, because the loops further down copy
// what is in the replaced and added lists.
void PackageWriter::write(int level, const std::function<OutputSink()>& begin)
{
    for (const auto& part : changed_rels_) {
        // The empty name is the package itself, which has no entry of its own for `has` to find.
        // Changed relationships of a part that has since been removed are skipped.
        if (part.empty() || has(part)) {
            // Written as a stream: the main part's may list tens of thousands.
            const Relationships& rels = master_.relationships(part);
            put_compressed(rels_part_name(part),
                           compress_stream([&rels](const auto& sink) { rels.write_xml(sink); },
                                           level, spool_));
        }
    }
    if (content_types().modified()) {
        put("[Content_Types].xml", serialize_xml(content_types().doc()));
    }

    zip_error_t error;
    zip_error_init(&error);
    auto* file = new FileTarget(spare_folder_);
    ZipSourcePtr target(zip_source_function_create(FileTarget::callback, file, &error));
    if (!target) {
        // Without a source nothing else owns the target yet; from here on, freeing the last
        // reference deletes it.
        delete file;
        zip_error_fini(&error);
        write_failed("out of memory");
    }
    // The archive takes a reference; ours lets its bytes be read back once it is written.
    zip_source_keep(target.get());
    ZipPtr archive(zip_open_from_source(target.get(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        // The failed open did not take over the extra reference added above, so it is given back
        // here; `target` drops the other.
        zip_source_free(target.get());
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        write_failed(zip_error_text(code));
    }
    zip_error_fini(&error);

    auto add = [&](const std::string& name, NewPart& part) {
        add_entry(archive.get(), name,
                  part.is_compressed ? std::move(part.compressed) : compress(part.bytes, level));
        // Assigning a new string releases the memory, where clear() might keep it until the end of
        // the write.
        part.bytes = std::string();
    };
    for (const auto& name : master_.entry_names()) {
        // An entry named like "../x" or "/x" is no part of a document, and extracting it would
        // write outside the folder: it does not go into the output.
        if (removed_.count(lower_ascii(name)) != 0 || !is_safe_part_name(name)) {
            continue;
        }
        // entry_names gives the same raw spelling that slot used as the key, so an exact lookup is
        // enough.
        const auto replaced = replaced_.find(name);
        if (replaced != replaced_.end()) {
            add(name, replaced->second);
        } else {
            // Through the spool in bounded pieces: a picture may weigh hundreds of megabytes.
            add_entry(archive.get(), name, master_.read_compressed(name, false, spool_));
        }
    }
    // Added parts follow the master's entries, in the order they were first put.
    for (auto& [name, part] : added_) {
        add(name, part);
    }

    // Here the entries are really read, packed into the archive and written to the temporary file,
    // so a spool or disk failure surfaces at this point.
    if (zip_close(archive.get()) != 0) {
        write_failed(zip_error_text(archive.get()));
    }
    (void)archive.release(); // zip_close freed it

    zip_source_t* source = target.get();
    zip_stat_t st;
    // Our reference has kept the target alive past zip_close. Its size was set by the commit and
    // tells the loop below when to stop.
    if (zip_source_stat(source, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
        zip_source_open(source) != 0) {
        write_failed(zip_error_text(source));
    }
    // The output is asked for only now that the archive is complete, so a failure up to here
    // leaves `begin` uncalled.
    const OutputSink sink = begin();
    std::string piece(1 << 20, '\0');
    std::uint64_t done = 0;
    while (done < st.size) {
        const zip_int64_t n = zip_source_read(source, piece.data(), piece.size());
        // 0 is an error too: the loop runs only while bytes are still due, so an early end would
        // cut the output short.
        if (n <= 0) {
            zip_source_close(source);
            write_failed(zip_error_text(source));
        }
        sink(piece.data(), static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    zip_source_close(source);
}

} // namespace quirebind
