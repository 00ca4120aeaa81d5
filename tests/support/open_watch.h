#pragma once

// Whether anything opens a file while a watch lives (Linux's inotify; elsewhere it cannot tell).

#include <string>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace quirebind::test {

class OpenWatch
{
public:
    explicit OpenWatch(const std::string& path)
    {
#ifdef __linux__
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
#else
        (void)path;
#endif
    }
    ~OpenWatch()
    {
#ifdef __linux__
        if (fd_ >= 0) {
            ::close(fd_);
        }
#endif
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool watching() const { return fd_ >= 0; }
    // Whether the file was opened or read since the watch began (or since the last call).
    bool opened()
    {
#ifdef __linux__
        alignas(inotify_event) char buffer[4096];
        return fd_ >= 0 && ::read(fd_, buffer, sizeof buffer) > 0;
#else
        return false;
#endif
    }

private:
    int fd_ = -1;
};

} // namespace quirebind::test
