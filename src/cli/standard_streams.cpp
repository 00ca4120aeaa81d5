#include "cli/standard_streams.h"

#include <quirebind/error.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace quirebind {

namespace {

bool output_was_closed = false;

std::string output_failure(const std::string& reason)
{
    return "cannot write to standard output: " + reason;
}

// While one lives, a write to a closed pipe by this thread fails with EPIPE instead of ending
// the process by SIGPIPE, and the signal that write raised is taken back, so that it does not
// end the process once let through. A SIGPIPE sent from outside still ends it (and removes the
// output's temporary file, see AtomicFile), unless it comes while this thread writes.
class PipeSignalHeld
{
public:
    PipeSignalHeld()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        held_ = ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    ~PipeSignalHeld()
    {
        if (!held_) {
            return;
        }
        const struct timespec now = {0, 0};
        sigset_t pending;
        sigemptyset(&pending);
        if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
            sigismember(&old_, SIGPIPE) == 0) {
            (void)::sigtimedwait(&pipe_, nullptr, &now);
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool held_ = false;
};

} // namespace

void open_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number is taken, and every lower one is open: this is `fd`.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
        if (fd == STDOUT_FILENO) {
            output_was_closed = true;
        }
    }
}

void check_standard_output()
{
    if (output_was_closed) {
        throw Error(output_failure("it was closed when the program started"));
    }
}

void write_standard_output(const char* bytes, std::size_t size)
{
    check_standard_output();
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = 0;
        int error = 0;
        {
            const PipeSignalHeld held;
            n = ::write(STDOUT_FILENO, bytes + done, size - done);
            error = errno;
        }
        if (n < 0) {
            if (error == EINTR) {
                continue;
            }
            throw Error(output_failure(std::strerror(error)));
        }
        done += static_cast<std::size_t>(n);
    }
}

void print_standard_output(const std::string& text)
{
    write_standard_output(text.data(), text.size());
}

} // namespace quirebind
