#include "merge/merge.h"

#include "error.h"
#include "merge/carrier.h"
#include "merge/main_part_assembler.h"
#include "merge/output_document.h"
#include "merge/package.h"
#include "merge/package_writer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace quirebind {

namespace {

std::unique_ptr<Package> open_entry(const MergeSettings& settings, std::size_t index,
                                    const std::string& path, bool master)
{
    if (settings.open) {
        return settings.open(index, path, master);
    }
    (void)master;
    return Package::open(path, settings.limits);
}

// Templates and macro-enabled documents become plain documents: the output is a .docx, and
// Word refuses a .docx whose main part says otherwise or that carries macros.
void make_plain_document(PackageWriter& output)
{
    const Package& master = output.master();
    if (master.kind() == Package::Kind::document) {
        return;
    }
    const std::string main = master.main_part();
    const Relationships& rels = master.relationships(main);
    std::vector<std::string> dropped_ids;
    for (const auto& rel : rels.all()) {
        if (rel.type != reltype::vba_project && rel.type != reltype::attached_toolbars) {
            continue;
        }
        dropped_ids.push_back(rel.id);
        const std::string part = master.target_part(main, rel);
        if (part.empty()) {
            continue;
        }
        // The macro project's own relationships (its data part) go with it.
        for (const auto& inner : master.relationships(part).all()) {
            const std::string inner_part = master.target_part(part, inner);
            if (!inner_part.empty()) {
                output.remove(inner_part);
                output.content_types().remove_override(inner_part);
            }
        }
        output.remove(rels_part_name(part));
        output.remove(part);
        output.content_types().remove_override(part);
    }
    output.content_types().remove_defaults_of_type("application/vnd.ms-office.vbaProject");
    output.content_types().set(main, ctype::document);
    if (!dropped_ids.empty()) {
        output.relationships(main).remove(dropped_ids);
    }
}

} // namespace

namespace {

// The merge proper: every input is read before `begin_output` is called and the output handed
// to the sink it returns, piece by piece.
void merge_into(const std::vector<std::string>& paths, const MergeSettings& settings,
                const std::function<OutputSink()>& begin_output)
{
    if (paths.size() < 2) {
        throw Error("Add at least 2 files.");
    }
    const std::size_t count = paths.size();
    if (settings.progress) {
        settings.progress(0, count);
    }
    std::unique_ptr<Package> master = open_entry(settings, 0, paths[0], true);
    PackageWriter output(*master);
    OutputDocument out(*master, output);
    MainPartAssembler assembler(*master, settings.compression_level, [&out](xmlNode* subtree) {
        out.scan_master_content(subtree);
        return true;
    });
    std::size_t moved = 0;
    for (std::size_t i = 1; i < count; ++i) {
        if (settings.progress) {
            settings.progress(i, count);
        }
        // Each later document is released before the next one is opened.
        std::unique_ptr<Package> later = open_entry(settings, i, paths[i], false);
        Carrier carrier(out, *later);
        moved += assembler.append(*later, &carrier);
        carrier.finish();
    }
    out.finish();
    if (moved > 0) {
        output.put_compressed(master->main_part(), assembler.finish());
    }
    make_plain_document(output);
    output.write(settings.compression_level, begin_output);
}

} // namespace

std::string merge_to_memory(const std::vector<std::string>& paths, const MergeSettings& settings)
{
    std::string bytes;
    try {
        merge_into(paths, settings, [&bytes]() -> OutputSink {
            return [&bytes](const char* data, std::size_t size) { bytes.append(data, size); };
        });
    } catch (const std::bad_alloc&) {
        throw Error("there is not enough memory to merge these documents");
    }
    return bytes;
}

void merge_documents(const std::vector<std::string>& paths, const std::string& save_path,
                     const MergeSettings& settings)
{
    std::unique_ptr<AtomicFile> file;
    try {
        merge_into(paths, settings, [&]() -> OutputSink {
            file = std::make_unique<AtomicFile>(save_path);
            return [&file](const char* data, std::size_t size) { file->write(data, size); };
        });
    } catch (const std::bad_alloc&) {
        throw Error("there is not enough memory to merge these documents");
    }
    file->commit();
}

// ---------------------------------------------------------------------------------------------
// Saving

namespace {

std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string base_name(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string write_failure(const std::string& path, int error)
{
    std::string reason;
    switch (error) {
    case ENOENT:
        reason = "the folder " + quoted(folder_of(path)) + " does not exist";
        break;
    case ENOTDIR:
        reason = "a part of the path is a file, not a folder";
        break;
    case EACCES:
    case EPERM:
        reason = "permission denied";
        break;
    case EROFS:
        reason = "the disk is read-only";
        break;
    case ENOSPC:
    case EDQUOT:
        reason = "the disk is full";
        break;
    case EFBIG:
        reason = "the file is too large for this disk";
        break;
    case EISDIR:
        reason = "a folder of that name is in the way";
        break;
    default:
        reason = std::strerror(error);
        break;
    }
    return "cannot write " + quoted(path) + ": " + reason;
}

int sync_fd(int fd)
{
#ifdef __APPLE__
    // fsync on macOS leaves the data in the drive's cache.
    if (fcntl(fd, F_FULLFSYNC) == 0) {
        return 0;
    }
#endif
    return fsync(fd);
}

} // namespace

AtomicFile::AtomicFile(const std::string& path) : path_(path)
{
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        throw Error(write_failure(path, EISDIR));
    }
    // Replacing is done by renaming, which a file's own protection does not stop: a file the
    // user has made read-only is left alone, as an editor would.
    if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        throw Error("cannot write " + quoted(path) + ": the file is read-only");
    }
    folder_ = folder_of(path);
    temp_ = folder_ + "/." + base_name(path) + ".quirebind-XXXXXX";
    fd_ = ::mkstemp(temp_.data());
    if (fd_ < 0) {
        throw Error(write_failure(path, errno));
    }
    mode_t mode = 0;
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd_, mode) != 0) {
        fail(errno);
    }
}

AtomicFile::~AtomicFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_) {
        ::unlink(temp_.c_str());
    }
}

void AtomicFile::fail(int error)
{
    throw Error(write_failure(path_, error));
}

void AtomicFile::write(const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

void AtomicFile::commit()
{
    if (sync_fd(fd_) != 0) {
        fail(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail(errno);
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        fail(errno);
    }
    committed_ = true;
    // Make the rename itself durable.
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        sync_fd(dir);
        ::close(dir);
    }
}

void write_file_atomically(const std::string& path, const std::string& bytes)
{
    AtomicFile file(path);
    file.write(bytes.data(), bytes.size());
    file.commit();
}

} // namespace quirebind
