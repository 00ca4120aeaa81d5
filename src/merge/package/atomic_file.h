#pragma once

#include <cstddef>
#include <string>

namespace quirebind {

struct TempFileSlot;

// A file written through a temporary one in the same folder, flushed to disk and renamed over
// the target by commit(); dropped without commit, it leaves nothing behind and the target as it
// was. Throws Error naming the path and the cause. A symbolic link is followed (the file it
// names is replaced, the link stays); a target that is there and is not a regular file is
// refused. A signal that would end the process while one lives (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, SIGALRM, SIGXCPU, ... whichever still has its default action) removes its
// temporary file first, then ends the process as it would have; however many live at once. The
// handler is put back as it was when the last one goes, unless the program has set its own since.
class AtomicFile
{
public:
    explicit AtomicFile(const std::string& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(const char* data, std::size_t size);
    // Puts what is written on the disk and closes the temporary file, so that commit() is left
    // with the rename only (a caller's last check goes between the two).
    void flush();
    void commit();
    // Removes the temporary file. Returns "" or, for a failure's message, a note that it could
    // not be removed and where it is ("; the unfinished file '...' could not be removed (...)").
    std::string discard();

private:
    [[noreturn]] void fail(int error);
    std::string path_;   // as the user named it
    std::string target_; // the file replaced: path_ with symbolic links followed
    std::string folder_;
    std::string temp_;
    int fd_ = -1;
    TempFileSlot* slot_ = nullptr; // in the signal handler's list
    bool flushed_ = false;
    bool committed_ = false;
    bool discarded_ = false;
};

void write_file_atomically(const std::string& path, const std::string& bytes);

} // namespace quirebind
