/*
 * Runs code or programs in forked children and hands back how each ended, with helpers that make
 * limits, permissions and mounts take hold there. run_forked returns its function's string through
 * a pipe, run_program catches output in temporary files, and start_program leaves the waiting to a
 * later wait_for. On all three paths fill_status decodes the wait status into a ChildResult.
 * PermissionsBind changes the calling thread's capabilities, while mount_private_tmpfs moves its
 * caller into a new namespace and so belongs inside run_forked.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace quirebind::test {

namespace {

// Loops because a write to a pipe can take fewer bytes than asked. An error other than EINTR ends
// it quietly, and the reader gets a shortened report.
void write_all(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// Reads to end of file, which on a pipe comes only when every copy of the write end is closed. A
// read error returns what had arrived so far.
std::string read_all(int fd)
{
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return data;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

void fill_status(ChildResult& result, int status)
{
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// The pointers borrow from program and args, so both must stay alive and unchanged until the exec.
// execv finds the end of the list by the closing null.
std::vector<char*> argv_of(const std::string& program, std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

} // namespace

std::string limit_address_space(std::size_t room_mb)
{
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) {
            pages = 0;
        }
        std::fclose(f);
    }
    if (pages == 0) {
        return "cannot read the address space's size";
    }
    // With 25000 pages of 4096 bytes and room_mb 64: 102400000 + 67108864 = 169508864 bytes.
    // RLIMIT_AS counts the whole address space, so what is already mapped must be in the cap.
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                       (static_cast<rlim_t>(room_mb) << 20);
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        return "setrlimit failed";
    }
    return "";
}

ChildResult run_forked(const std::function<std::string()>& body)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        throw std::runtime_error("test: pipe");
    }
    // Without this the child would inherit pending stdio output and could print it a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("test: fork");
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string report;
        try {
            report = body();
        } catch (const std::exception& e) {
            report = std::string("child threw: ") + e.what();
        }
        write_all(pipe_fds[1], report);
        ::close(pipe_fds[1]);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    ChildResult result;
    // The parent's own write end is closed by now, or this read would never end. It comes before
    // waitpid because a child whose report overfills the pipe blocks until someone drains it.
    result.report = read_all(pipe_fds[0]);
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    fill_status(result, status);
    return result;
}

ChildResult run_program(const std::string& program, const std::vector<std::string>& args,
                        const std::function<void()>& in_child)
{
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        throw std::runtime_error("test: tmpfile");
    }
    std::vector<std::string> copy = args;
    std::vector<char*> argv = argv_of(program, copy);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("test: fork");
    }
    if (pid == 0) {
        ::dup2(::fileno(out), 1);
        ::dup2(::fileno(err), 2);
        if (in_child) {
            in_child();
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ChildResult result = wait_for(pid);
    // Output went to files, not pipes, so waiting first cannot block the child. The child's
    // descriptors share their offset with these, hence the rewind before reading.
    for (auto [file, text] : {std::pair{out, &result.out}, std::pair{err, &result.err}}) {
        ::lseek(::fileno(file), 0, SEEK_SET);
        *text = read_all(::fileno(file));
        std::fclose(file);
    }
    return result;
}

// The caller reaps the child with wait_for. A failed fork comes back as -1, not as an exception; a
// failed exec shows up as exit code 127.
pid_t start_program(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv = argv_of(program, copy);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

ChildResult wait_for(pid_t pid)
{
    ChildResult result;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    fill_status(result, status);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Permissions and mounts: capabilities and mount namespaces are Linux's. Elsewhere permissions
// bind whoever is not root, and no file system of the test's own can be made.

#ifdef __linux__
namespace {
constexpr unsigned override_bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// Version 3 of the interface splits each set over two 32-bit words, hence the array of two; pid 0
// in the header means the calling thread.
bool get_caps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool set_caps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}
} // namespace

PermissionsBind::PermissionsBind()
{
    __user_cap_data_struct data[2] = {};
    if (!get_caps(data)) {
        binding_ = ::geteuid() != 0;
        return;
    }
    effective_[0] = data[0].effective;
    effective_[1] = data[1].effective;
    // The bits are already absent: dropped_ stays false and the destructor changes nothing. An
    // object nested inside another's lifetime ends here too and leaves the restoring to the outer
    // one.
    if ((data[0].effective & override_bits) == 0) {
        binding_ = true;
        return;
    }
    // Only the effective set loses the bits; they stay in the permitted set, from which the
    // destructor can raise them again.
    data[0].effective &= ~override_bits;
    dropped_ = set_caps(data);
    binding_ = dropped_;
}

PermissionsBind::~PermissionsBind()
{
    if (!dropped_) {
        return;
    }
    __user_cap_data_struct data[2] = {};
    if (get_caps(data)) {
        data[0].effective = effective_[0];
        data[1].effective = effective_[1];
        set_caps(data);
    }
}

// When root execs, the new program's capabilities are refilled from the bounding set, so clearing
// the effective set alone would not last.
void keep_permissions_binding_across_exec()
{
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

std::string mount_private_tmpfs(const std::string& folder, std::size_t bytes)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("unshare: ") + std::strerror(errno);
    }
    // The new namespace inherits the old one's propagation: without this step, a mount under a
    // shared tree would appear outside too. It must precede the tmpfs mount.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("private mounts: ") + std::strerror(errno);
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return std::string("mount: ") + std::strerror(errno);
    }
    return "";
}

bool can_mount_private_tmpfs()
{
    // Probed once per process, in a child, so that the namespace and its mount vanish with the
    // child and the folder can be removed here.
    static const bool can = [] {
        char pattern[] = "/tmp/quirebind-mount-probe-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return false;
        }
        const std::string folder = pattern;
        const ChildResult r = run_forked([&] { return mount_private_tmpfs(folder, 65536); });
        ::rmdir(folder.c_str());
        // An empty report is not enough: a killed child leaves one too.
        return r.exit_code == 0 && r.report.empty();
    }();
    return can;
}

#else

PermissionsBind::PermissionsBind() : binding_(::geteuid() != 0) {}
PermissionsBind::~PermissionsBind() = default;
void keep_permissions_binding_across_exec() {}
std::string mount_private_tmpfs(const std::string&, std::size_t)
{
    return "no mount namespaces on this system";
}
bool can_mount_private_tmpfs()
{
    return false;
}

#endif

std::vector<std::string> folder_names(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string program_on_path(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + tool;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

} // namespace quirebind::test
