#include "merge/package/atomic_file.h"

#include "quoted.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quirebind {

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
// The temporary files being written, for the handler of the signals that would end the process
// (Ctrl-C, Ctrl-\, kill, a closed terminal or pipe, a timer, a CPU limit, a crash): it removes
// them, then lets the signal end the process as it would have. A handler may not allocate or
// lock, so the paths are kept in buffers that stay, each published by its state.

// One temporary file's path for the handler. The state is the handshake between a merge's
// thread and the handler: the thread frees a slot only if the handler has not taken it, and the
// handler removes a file only if it takes the slot first, so a path is never read while it is
// rewritten.
struct TempFileSlot
{
    static constexpr int unused = 0;
    static constexpr int live = 1;
    static constexpr int taken = 2; // by the handler, which ends the process
    char path[PATH_MAX] = {};
    std::atomic<int> state{unused};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

namespace {

// Every signal whose default action ends the process and that can be caught (KILL and STOP
// cannot). The real-time signals are added at run time: their range is only known then.
constexpr int fixed_cleanup_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};
constexpr std::size_t max_cleanup_signals = std::size(fixed_cleanup_signals) + 64;

// The slots, in blocks that are chained as more merges write at once and never freed, so that
// the handler can walk them at any time without a lock.
constexpr std::size_t slots_per_block = 16;
struct TempBlock
{
    TempFileSlot slots[slots_per_block];
    std::atomic<TempBlock*> next{nullptr};
};
static_assert(std::atomic<TempBlock*>::is_always_lock_free, "the handler needs lock-free atomics");

TempBlock first_temp_block;
std::mutex temp_slots_mutex;
std::size_t temp_slots_used = 0;
int cleanup_signals[max_cleanup_signals];
std::size_t cleanup_signal_count = 0;
struct sigaction previous_actions[max_cleanup_signals];
bool installed[max_cleanup_signals] = {};

void list_cleanup_signals()
{
    if (cleanup_signal_count != 0) {
        return;
    }
    for (int s : fixed_cleanup_signals) {
        cleanup_signals[cleanup_signal_count++] = s;
    }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int s = SIGRTMIN; s <= SIGRTMAX && cleanup_signal_count < max_cleanup_signals; ++s) {
        cleanup_signals[cleanup_signal_count++] = s;
    }
#endif
}

// The signals this thread should not take between creating a temporary file and registering it,
// and that the handler holds back while it runs.
sigset_t cleanup_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (std::size_t k = 0; k < cleanup_signal_count; ++k) {
        sigaddset(&set, cleanup_signals[k]);
    }
    return set;
}

extern "C" void remove_temporary_files(int signal_number)
{
    for (TempBlock* block = &first_temp_block; block != nullptr;
         block = block->next.load(std::memory_order_acquire)) {
        for (TempFileSlot& slot : block->slots) {
            int live = TempFileSlot::live;
            if (slot.state.compare_exchange_strong(live, TempFileSlot::taken,
                                                   std::memory_order_acquire)) {
                ::unlink(slot.path);
            }
        }
    }
    // End as the signal would have: the parent sees it (and a shell prints nothing for ^C). A
    // fault (SIGSEGV) raised again here ends the process the same way.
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

bool is_ours(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == remove_temporary_files;
}

// A free slot, in a new block when all are taken; null when no memory is left for one.
TempFileSlot* free_slot()
{
    TempBlock* block = &first_temp_block;
    for (;;) {
        for (TempFileSlot& slot : block->slots) {
            if (slot.state.load(std::memory_order_relaxed) == TempFileSlot::unused) {
                return &slot;
            }
        }
        TempBlock* next = block->next.load(std::memory_order_relaxed);
        if (next == nullptr) {
            next = new (std::nothrow) TempBlock;
            if (next == nullptr) {
                return nullptr;
            }
            block->next.store(next, std::memory_order_release);
        }
        block = next;
    }
}

// Registers `path`; returns its slot, or null (then a signal leaves the file behind) when the
// path is too long or no memory is left. Installs the handler with the first one, for each
// signal that still has its default action: one the process ignores (nohup) stays ignored, and
// one it handles itself (a sanitizer's report of a crash, a host's own handler) keeps its
// handler.
TempFileSlot* register_temp(const std::string& path)
{
    if (path.size() >= PATH_MAX) {
        return nullptr;
    }
    std::lock_guard lock(temp_slots_mutex);
    TempFileSlot* slot = free_slot();
    if (slot == nullptr) {
        return nullptr;
    }
    std::memcpy(slot->path, path.c_str(), path.size() + 1);
    // The path is whole before the handler may read it.
    slot->state.store(TempFileSlot::live, std::memory_order_release);
    if (temp_slots_used++ == 0) {
        struct sigaction action = {};
        action.sa_handler = remove_temporary_files;
        action.sa_mask = cleanup_signal_set();
        for (std::size_t k = 0; k < cleanup_signal_count; ++k) {
            installed[k] = false;
            if (::sigaction(cleanup_signals[k], nullptr, &previous_actions[k]) == 0 &&
                (previous_actions[k].sa_flags & SA_SIGINFO) == 0 &&
                previous_actions[k].sa_handler == SIG_DFL) {
                installed[k] = ::sigaction(cleanup_signals[k], &action, nullptr) == 0;
            }
        }
    }
    return slot;
}

// Puts back the action a signal had before the first registration, but only where the handler
// is still ours: a host that set its own handler meanwhile (another thread of the program) keeps
// it.
void restore_action(std::size_t k)
{
    struct sigaction current = {};
    if (::sigaction(cleanup_signals[k], nullptr, &current) != 0 || !is_ours(current)) {
        return;
    }
    struct sigaction replaced = {};
    if (::sigaction(cleanup_signals[k], &previous_actions[k], &replaced) == 0 &&
        !is_ours(replaced)) {
        // Set by the host between the look and the change: it is put back.
        ::sigaction(cleanup_signals[k], &replaced, nullptr);
    }
}

void unregister_temp(TempFileSlot* slot)
{
    if (slot == nullptr) {
        return;
    }
    std::lock_guard lock(temp_slots_mutex);
    // A slot the handler has taken stays taken: the process is ending.
    int live = TempFileSlot::live;
    slot->state.compare_exchange_strong(live, TempFileSlot::unused, std::memory_order_relaxed);
    if (--temp_slots_used == 0) {
        for (std::size_t k = 0; k < cleanup_signal_count; ++k) {
            if (installed[k]) {
                restore_action(k);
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
        {
            std::lock_guard lock(temp_slots_mutex);
            list_cleanup_signals();
        }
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
    struct stat existing
    {
    };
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
    slot_ = nullptr;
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

void AtomicFile::flush()
{
    if (flushed_) {
        return;
    }
    if (sync_fd(fd_) != 0) {
        fail(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail(errno);
    }
    flushed_ = true;
}

void AtomicFile::commit()
{
    flush();
    {
        SignalsHeld held;
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            fail(errno);
        }
        committed_ = true;
        unregister_temp(slot_);
        slot_ = nullptr;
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
