#include "merge/merge.h"

#include "error.h"
#include "merge/carry/document_carrier.h"
#include "merge/output/document_settings.h"
#include "merge/output/kept_sections.h"
#include "merge/output/main_part_assembler.h"
#include "merge/output/output_document.h"
#include "merge/output/slots.h"
#include "merge/package/package.h"
#include "merge/package/package_writer.h"

#include <algorithm>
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
                                    const MergeDocument& document, bool master)
{
    if (settings.open) {
        return settings.open(index, document.path, master);
    }
    (void)master;
    if (document.data.data() != nullptr) {
        return Package::open_view(document.data, document.path, settings.limits);
    }
    return Package::open(document.path, settings.limits);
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

// Where the later documents go: `order` lists them (by index into the list) slot by slot, in
// the master's order of its slots, then those that are appended; `stops` are the master's body
// children the slots are, and `in_slot` how many documents go into each.
struct Placement
{
    std::vector<std::size_t> order;
    std::vector<std::size_t> stops;
    std::vector<std::size_t> in_slot;
};

Placement place_documents(const std::vector<MergeDocument>& documents, const Package& master,
                          OutputDocument& out, const MergeSettings& settings)
{
    Placement placement;
    std::vector<std::size_t> appended;
    std::vector<std::string> named; // slots named, in list order, once each
    for (std::size_t i = 1; i < documents.size(); ++i) {
        const std::string& into = documents[i].settings.into;
        if (into.empty()) {
            appended.push_back(i);
        } else if (std::find(named.begin(), named.end(), into) == named.end()) {
            named.push_back(into);
        }
    }
    if (named.empty()) {
        placement.order = std::move(appended);
        return placement;
    }
    const MasterSlots slots =
        find_slots(master, [&out](xmlNode* child) { out.scan_master_content(child); });
    for (const std::string& name : named) {
        const std::string shown = "{{" + name + "}}";
        for (const auto& other : slots.elsewhere) {
            if (other.name == name) {
                throw Error("cannot put a document into the slot " + shown + " of " +
                            master.name() + ": it is in " + other.where +
                            ", and only a paragraph of the body can be replaced");
            }
        }
        const auto count = std::count_if(slots.body.begin(), slots.body.end(),
                                         [&](const auto& place) { return place.name == name; });
        if (count == 0) {
            throw Error("cannot put a document into the slot " + shown + ": " + master.name() +
                        " has no paragraph reading " + shown);
        }
        if (count > 1) {
            throw Error("cannot put a document into the slot " + shown + ": " + master.name() +
                        " has it " + std::to_string(count) + " times");
        }
    }
    for (const auto& place : slots.body) {
        if (std::find(named.begin(), named.end(), place.name) == named.end()) {
            if (settings.notice) {
                settings.notice("the slot {{" + place.name + "}} of " + master.name() +
                                " is left as it is: no document goes into it");
            }
            continue;
        }
        placement.stops.push_back(place.index);
        std::size_t n = 0;
        for (std::size_t i = 1; i < documents.size(); ++i) {
            if (documents[i].settings.into == place.name) {
                placement.order.push_back(i);
                ++n;
            }
        }
        placement.in_slot.push_back(n);
    }
    placement.order.insert(placement.order.end(), appended.begin(), appended.end());
    return placement;
}

// What the assembler is to do where a later document begins.
MainPartAssembler::Boundary boundary_of(const DocumentSettings& document)
{
    MainPartAssembler::Boundary b;
    const bool odd_or_even =
        document.start == SectionStart::odd_page || document.start == SectionStart::even_page;
    b.keep_sections = document.keep_sections;
    b.section_break = document.keep_sections || odd_or_even || document.restart_page_numbers;
    // A new page is a page break before the first block, unless a section break is made anyway
    // (then it is that section's start); kept sections keep their own starts.
    b.page_break =
        document.start == SectionStart::new_page && (document.keep_sections || !b.section_break);
    b.first.set_type = odd_or_even || (b.section_break && !document.keep_sections);
    b.first.start = document.start;
    b.first.restart_numbers = document.restart_page_numbers;
    b.first.first_number = document.first_page_number;
    return b;
}

// Macros are not carried (the output is a plain document); the user is told whose were left out.
bool has_macros(const Package& package)
{
    for (const auto& rel : package.relationships(package.main_part()).all()) {
        if (rel.type == reltype::vba_project) {
            return true;
        }
    }
    return false;
}

// The merge proper: every input is read before `begin_output` is called and the output handed
// to the sink it returns, piece by piece. `reading` names the input being read, for a message
// about memory running out ("" once all are read).
void merge_into(const std::vector<MergeDocument>& documents, const MergeSettings& settings,
                const std::function<OutputSink()>& begin_output, std::string& reading)
{
    if (documents.size() < 2) {
        throw Error("Add at least 2 files.");
    }
    const std::size_t count = documents.size();
    if (settings.progress) {
        settings.progress(0, count);
    }
    reading = documents[0].path;
    std::unique_ptr<Package> master = open_entry(settings, 0, documents[0], true);
    const auto tell_macros = [&settings](const Package& package) {
        if (settings.notice && has_macros(package)) {
            settings.notice("the macros of " + package.name() +
                            " are left out: the output is a plain document (.docx)");
        }
    };
    tell_macros(*master);
    PackageWriter output(*master);
    OutputDocument out(*master, output, settings.compression_level);
    const Placement placement = place_documents(documents, *master, out, settings);
    const bool slots = !placement.stops.empty();
    MainPartAssembler assembler(
        *master, settings.compression_level,
        slots ? MainPartAssembler::Visitor()
              : [&out](xmlNode* subtree) {
                    out.scan_master_content(subtree);
                    return true;
                },
        placement.stops);
    assembler.set_copy_through(settings.copy_through);
    std::optional<KeptSections> kept_sections;
    std::size_t moved = 0;
    std::size_t slot = 0;
    std::size_t left_in_slot = slot < placement.in_slot.size() ? placement.in_slot[0] : 0;
    for (const std::size_t i : placement.order) {
        // The master's content up to the next slot that takes documents.
        while (slot < placement.in_slot.size() && left_in_slot == 0) {
            assembler.continue_master();
            ++slot;
            left_in_slot = slot < placement.in_slot.size() ? placement.in_slot[slot] : 0;
        }
        if (left_in_slot > 0) {
            --left_in_slot;
        }
        if (settings.progress) {
            settings.progress(i, count);
        }
        const DocumentSettings& document = documents[i].settings;
        // Each later document is released before the next one is opened.
        reading = documents[i].path;
        std::unique_ptr<Package> later = open_entry(settings, i, documents[i], false);
        tell_macros(*later);
        DocumentCarrier carrier(out, *later);
        if (document.keep_sections) {
            if (!kept_sections) {
                kept_sections.emplace(out);
            }
            carrier.keep_sections(*kept_sections);
        }
        if (document.keep_formatting) {
            carrier.keep_source_formatting();
        }
        moved += assembler.append(*later, &carrier, boundary_of(document));
        carrier.finish();
    }
    while (slot < placement.in_slot.size()) {
        assembler.continue_master();
        ++slot;
    }
    reading.clear();
    if (settings.progress) {
        settings.progress(count, count);
    }
    if (settings.options.update_fields) {
        // A table of contents, page numbers and cross-references are stale once chapters are
        // joined; the word processor brings them up to date when it opens the output.
        turn_on_setting(out, "updateFields");
    }
    out.finish();
    if (moved > 0 || slots) {
        output.put_compressed(master->main_part(), assembler.finish());
    }
    make_plain_document(output);
    output.write(settings.compression_level, begin_output);
}

std::vector<MergeDocument> with_options(const std::vector<std::string>& paths,
                                        const MergeOptions& options)
{
    std::vector<MergeDocument> documents;
    documents.reserve(paths.size());
    for (const auto& path : paths) {
        documents.push_back({path, document_settings(options)});
    }
    return documents;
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

DocumentSettings document_settings(const MergeOptions& options)
{
    DocumentSettings document;
    document.start = options.page_breaks ? SectionStart::new_page : SectionStart::continuous;
    document.keep_sections = options.keep_sections;
    document.keep_formatting = options.keep_source_formatting;
    return document;
}

std::string merge_to_memory(const std::vector<std::string>& paths, const MergeSettings& settings)
{
    return assemble_to_memory(with_options(paths, settings.options), settings);
}

void merge_documents(const std::vector<std::string>& paths, const std::string& save_path,
                     const MergeSettings& settings)
{
    assemble_documents(with_options(paths, settings.options), save_path, settings);
}

std::string assemble_to_memory(const std::vector<MergeDocument>& documents,
                               const MergeSettings& settings)
{
    std::string bytes;
    std::string reading;
    try {
        merge_into(
            documents, settings,
            [&bytes]() -> OutputSink {
                return [&bytes](const char* data, std::size_t size) { bytes.append(data, size); };
            },
            reading);
    } catch (const std::bad_alloc&) {
        throw Error(out_of_memory(reading, ""));
    }
    return bytes;
}

void assemble_documents(const std::vector<MergeDocument>& documents, const std::string& save_path,
                        const MergeSettings& settings)
{
    std::unique_ptr<AtomicFile> file;
    std::string reading;
    try {
        merge_into(
            documents, settings,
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
