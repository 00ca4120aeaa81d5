#include "merge/merge.h"

#include "error.h"
#include "merge/carry/document_carrier.h"
#include "merge/carry/embedded_fonts.h"
#include "merge/output/document_settings.h"
#include "merge/output/even_headers.h"
#include "merge/output/kept_sections.h"
#include "merge/output/main_part_assembler.h"
#include "merge/output/output_document.h"
#include "merge/package/package.h"
#include "merge/package/package_writer.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <signal.h>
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
// to the sink it returns, piece by piece. `reading` names the input being read, for a message
// about memory running out ("" once all are read).
void merge_into(const std::vector<std::string>& paths, const MergeSettings& settings,
                const std::function<OutputSink()>& begin_output, std::string& reading)
{
    if (paths.size() < 2) {
        throw Error("Add at least 2 files.");
    }
    const std::size_t count = paths.size();
    if (settings.progress) {
        settings.progress(0, count);
    }
    reading = paths[0];
    std::unique_ptr<Package> master = open_entry(settings, 0, paths[0], true);
    PackageWriter output(*master);
    OutputDocument out(*master, output, settings.compression_level);
    std::optional<KeptSections> kept_sections;
    bool master_even_as_default = false;
    if (settings.options.keep_sections) {
        kept_sections.emplace(out);
        // Even and odd headers are a setting of the whole document: a chapter that uses them
        // turns them on, and the master's sections, written first, must know it.
        if (!kept_sections->even_and_odd() && any_uses_even_and_odd(count, [&](std::size_t i) {
                reading = paths[i];
                return open_entry(settings, i, paths[i], false);
            })) {
            kept_sections->use_even_and_odd();
            turn_on_setting(out, "evenAndOddHeaders");
            master_even_as_default = true;
        }
        reading = paths[0];
    }
    MainPartAssembler assembler(*master, settings.compression_level,
                                [&out, master_even_as_default](xmlNode* subtree) {
                                    if (master_even_as_default) {
                                        even_as_default_in_block(subtree);
                                    }
                                    out.scan_master_content(subtree);
                                    return true;
                                });
    assembler.set_options(
        {settings.options.page_breaks, settings.options.keep_sections, settings.copy_through});
    // Each document was laid out under its own compatibility mode; the output has one, the
    // master's. Kept source formatting says where a chapter's differs.
    const bool note_modes = settings.options.keep_source_formatting && settings.warn;
    const std::string master_mode = note_modes ? compatibility_mode(*master) : std::string();
    std::size_t moved = 0;
    for (std::size_t i = 1; i < count; ++i) {
        if (settings.progress) {
            settings.progress(i, count);
        }
        // Each later document is released before the next one is opened.
        reading = paths[i];
        std::unique_ptr<Package> later = open_entry(settings, i, paths[i], false);
        if (note_modes) {
            const std::string mode = compatibility_mode(*later);
            if (mode != master_mode) {
                settings.warn(compatibility_note(paths[i], mode, master_mode));
            }
        }
        DocumentCarrier carrier(out, *later);
        if (kept_sections) {
            carrier.keep_sections(*kept_sections);
        }
        if (settings.options.keep_source_formatting) {
            carrier.keep_source_formatting();
        }
        moved += assembler.append(*later, &carrier);
        carrier.finish();
        carry_embedded_fonts(out, *later);
    }
    reading.clear();
    if (settings.options.update_fields) {
        // A table of contents, page numbers and cross-references are stale once chapters are
        // joined; the word processor brings them up to date when it opens the output.
        turn_on_setting(out, "updateFields");
    }
    out.finish();
    if (moved > 0) {
        output.put_compressed(master->main_part(), assembler.finish());
    }
    make_plain_document(output);
    output.write(settings.compression_level, begin_output);
}

// What the user reads when an allocation fails, wherever it failed (libxml2's included).
std::string out_of_memory(const std::string& reading, const std::string& writing)
{
    std::string message = "there is not enough memory to merge these documents";
    if (!reading.empty()) {
        message += " (it ran out while reading " + quoted(reading) + ")";
    } else if (!writing.empty()) {
        message += " (it ran out while writing " + quoted(writing) + ")";
    }
    return message;
}

} // namespace

std::string merge_to_memory(const std::vector<std::string>& paths, const MergeSettings& settings)
{
    std::string bytes;
    std::string reading;
    try {
        merge_into(
            paths, settings,
            [&bytes]() -> OutputSink {
                return [&bytes](const char* data, std::size_t size) { bytes.append(data, size); };
            },
            reading);
    } catch (const std::bad_alloc&) {
        throw Error(out_of_memory(reading, ""));
    }
    return bytes;
}

void merge_documents(const std::vector<std::string>& paths, const std::string& save_path,
                     const MergeSettings& settings)
{
    std::unique_ptr<AtomicFile> file;
    std::string reading;
    try {
        merge_into(
            paths, settings,
            [&]() -> OutputSink {
                file = std::make_unique<AtomicFile>(save_path);
                return [&file](const char* data, std::size_t size) { file->write(data, size); };
            },
            reading);
        file->commit();
    } catch (const std::bad_alloc&) {
        const std::string left = file ? file->discard() : std::string();
        throw Error(out_of_memory(reading, save_path) + left);
    } catch (const Error& e) {
        // A temporary file that cannot be removed (an append-only folder) is named, so that the
        // user can remove it.
        const std::string left = file ? file->discard() : std::string();
        if (left.empty()) {
            throw;
        }
        throw Error(e.what() + left);
    }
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

// ---------------------------------------------------------------------------------------------
// The temporary files being written, for the handler of the signals that end a program from
// outside (Ctrl-C, kill, a closed terminal): it removes them, then lets the signal end the
// process as it would have. A handler may not allocate or lock, so the paths are kept in fixed
// buffers, each published by its flag.

namespace {

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t temp_slots = 4;

struct TempSlot
{
    char path[PATH_MAX] = {};
    volatile std::sig_atomic_t live = 0;
};
TempSlot temp_files[temp_slots];
std::mutex temp_slots_mutex;
std::size_t temp_slots_used = 0;
struct sigaction previous_actions[std::size(cleanup_signals)];
bool installed[std::size(cleanup_signals)] = {};

extern "C" void remove_temporary_files(int signal_number)
{
    for (auto& slot : temp_files) {
        if (slot.live != 0) {
            ::unlink(slot.path);
        }
    }
    // End as the signal would have: the parent sees it (and a shell prints nothing for ^C).
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
}

// The signals this thread should not take between creating a temporary file and registering it.
sigset_t cleanup_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : cleanup_signals) {
        sigaddset(&set, s);
    }
    return set;
}

// Registers `path`; returns its slot, or -1 when every slot is taken (then a signal leaves the
// file behind, as before). Installs the handler with the first one; a signal the process
// ignores (nohup) stays ignored.
int register_temp(const std::string& path)
{
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    std::lock_guard lock(temp_slots_mutex);
    for (std::size_t i = 0; i < temp_slots; ++i) {
        TempSlot& slot = temp_files[i];
        if (slot.live != 0) {
            continue;
        }
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst); // the path is whole before it counts
        slot.live = 1;
        if (temp_slots_used++ == 0) {
            for (std::size_t k = 0; k < std::size(cleanup_signals); ++k) {
                struct sigaction action = {};
                action.sa_handler = remove_temporary_files;
                sigemptyset(&action.sa_mask);
                installed[k] = false;
                if (::sigaction(cleanup_signals[k], nullptr, &previous_actions[k]) == 0 &&
                    previous_actions[k].sa_handler != SIG_IGN) {
                    installed[k] = ::sigaction(cleanup_signals[k], &action, nullptr) == 0;
                }
            }
        }
        return static_cast<int>(i);
    }
    return -1;
}

void unregister_temp(int index)
{
    if (index < 0) {
        return;
    }
    std::lock_guard lock(temp_slots_mutex);
    temp_files[index].live = 0;
    if (--temp_slots_used == 0) {
        for (std::size_t k = 0; k < std::size(cleanup_signals); ++k) {
            if (installed[k]) {
                ::sigaction(cleanup_signals[k], &previous_actions[k], nullptr);
                installed[k] = false;
            }
        }
    }
}

// Blocks the cleanup signals on this thread while it lives.
class SignalsHeld
{
public:
    SignalsHeld()
    {
        const sigset_t set = cleanup_signal_set();
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

// What a node that is there but not a regular file is, in words.
std::string kind_of(mode_t mode)
{
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

// Where writing `path` lands: a symbolic link is followed to the file it names (which may not
// exist yet), so that the link stays a link, as editors do.
std::string follow_links(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st = {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            throw Error(write_failure(path, n < 0 ? errno : ENAMETOOLONG));
        }
        target.resize(static_cast<std::size_t>(n));
        current = target.front() == '/' ? target : folder_of(current) + "/" + target;
    }
    throw Error(write_failure(path, ELOOP));
}

} // namespace

AtomicFile::AtomicFile(const std::string& path) : path_(path), target_(follow_links(path))
{
    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        throw Error(write_failure(path, EISDIR));
    }
    // A device, pipe or socket is not replaced by a file: as root, -o /dev/null would replace
    // the system's node.
    if (exists && !S_ISREG(existing.st_mode)) {
        throw Error("cannot write " + quoted(path) + ": " +
                    (target_ == path ? "it is " : "it links to " + quoted(target_) + ", ") +
                    kind_of(existing.st_mode) + ", not a regular file");
    }
    // Replacing is done by renaming, which a file's own protection does not stop: a file the
    // user has made read-only is left alone, as an editor would.
    if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 &&
        errno == EACCES) {
        throw Error("cannot write " + quoted(path) + ": the file is read-only");
    }
    folder_ = folder_of(target_);
    // A short name of fixed length: one built on the target's name would fail for names near
    // the file system's limit of 255 bytes.
    temp_ = folder_ + "/.quirebind-XXXXXX";
    {
        SignalsHeld held;
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            throw Error(write_failure(path, errno));
        }
        slot_ = register_temp(temp_);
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

AtomicFile::~AtomicFile() { (void)discard(); }

std::string AtomicFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (committed_ || discarded_) {
        return {};
    }
    discarded_ = true;
    std::string note;
    if (::unlink(temp_.c_str()) != 0 && errno != ENOENT) {
        // An append-only folder, for one: the user has to remove it.
        note = "; the unfinished file " + quoted(temp_) + " could not be removed (" +
               std::strerror(errno) + ")";
    }
    unregister_temp(slot_);
    slot_ = -1;
    return note;
}

void AtomicFile::fail(int error)
{
    const std::string message = write_failure(path_, error);
    throw Error(message + discard());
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
    {
        SignalsHeld held;
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            fail(errno);
        }
        committed_ = true;
        unregister_temp(slot_);
        slot_ = -1;
    }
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
