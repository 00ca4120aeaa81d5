#pragma once

// Running code and programs in child processes, for tests of what only a process can meet:
// a file-size limit, a kill, a file system of its own, permissions that bind.

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quirebind::test {

struct ChildResult
{
    int exit_code = -1;   // -1 when killed by a signal
    int signal = 0;       // the signal that ended it, or 0
    std::string report;   // what the child's function returned (forked children)
    std::string out;      // standard output and error (programs)
    std::string err;
};

// Runs `body` in a forked child and returns what it returned. Nothing the child does reaches
// this process but the report: assertions belong in the caller, on the report.
ChildResult run_forked(const std::function<std::string()>& body);

// In a forked child: lets its address space grow by `room_mb` past what it holds now, so that
// what follows runs out of memory there. Returns what went wrong, or "".
std::string limit_address_space(std::size_t room_mb);

// Runs `program` with `args` and waits for it. `in_child` runs between fork and exec (set a
// limit, ignore a signal); it must only make system calls.
ChildResult run_program(const std::string& program, const std::vector<std::string>& args,
                        const std::function<void()>& in_child = {});

// The program `tool` as found on PATH, or "" when it is not there.
std::string program_on_path(const std::string& tool);

// Starts `program` without waiting; its standard output and error go to /dev/null.
pid_t start_program(const std::string& program, const std::vector<std::string>& args);
ChildResult wait_for(pid_t pid);

// While one lives, file permissions bind this thread (and the threads it starts) even when it
// runs as root: the capabilities that override them are out of its effective set. `binding()`
// tells whether they now do (false: the test cannot check permissions here and should skip).
class PermissionsBind
{
public:
    PermissionsBind();
    ~PermissionsBind();
    PermissionsBind(const PermissionsBind&) = delete;
    PermissionsBind& operator=(const PermissionsBind&) = delete;
    bool binding() const { return binding_; }

private:
    bool binding_ = false;
    [[maybe_unused]] bool dropped_ = false;
    [[maybe_unused]] unsigned effective_[2] = {0, 0};
};

// In a child between fork and exec: the program it runs as root does not get the capabilities
// that override file permissions either.
void keep_permissions_binding_across_exec();

// Whether this process may make a mount namespace and mount a small file system in it.
bool can_mount_private_tmpfs();
// In a forked child only: a private mount namespace with a tmpfs of `bytes` at `folder`.
// Returns "" or what failed.
std::string mount_private_tmpfs(const std::string& folder, std::size_t bytes);

// The names in a folder, sorted (none when it cannot be read).
std::vector<std::string> folder_names(const std::string& folder);

} // namespace quirebind::test
