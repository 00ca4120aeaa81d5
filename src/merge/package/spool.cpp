/*
 * Keeps pieces of data in temporary files that have no name, so that they need not stay in memory.
 * CompressedChunk::spool_into offers its bytes to Spool::append, which writes them to the newest
 * TempFile and gives back an offset; CompressedChunk::read later streams them from that offset
 * through Spool::read. Offsets run through all the files as one sequence, and a piece lies whole
 * in one file. The spool's mutex guards the file list and the end position that both sides use.
 */
#include "merge/package/spool.h"

#include "quoted.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

namespace quirebind {

namespace {

std::string system_temp_folder()
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : folder.string();
}

} // namespace

TempFile::TempFile() : TempFile(system_temp_folder()) {}

TempFile::TempFile(const std::string& folder)
{
#ifdef O_TMPFILE
    // A file without a name: nothing to remove, even where removing is not allowed.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A failure here is not reported: a kernel or file system without O_TMPFILE still gets the
    // named file below.
    if (fd_ >= 0) {
        return;
    }
#endif
    std::string path = (std::filesystem::path(folder) / "quirebind-XXXXXX").string();
    // Gone from the folder at once: only the descriptor holds it, so no path leaves it behind.
    // Signals wait until then, so that none ends the process while the file has a name.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    // Saved at once, because unlink and the calls after it may change errno.
    const int error = errno;
    if (fd_ >= 0) {
        ::unlink(path.c_str());
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Checked only once the signal mask is restored, so that the exception does not leave the
    // thread with its signals blocked.
    if (fd_ < 0) {
        throw Error("cannot make a temporary file in '" + folder + "': " + std::strerror(error));
    }
}

TempFile::~TempFile() { ::close(fd_); }

void TempFile::write_at(std::uint64_t offset, const char* data, std::size_t size, const char* what)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 sets no errno, so it is reported as a full disk.
        if (n <= 0) {
            throw Error(std::string("cannot write ") + what +
                        " to a temporary file: " + std::strerror(n < 0 ? errno : ENOSPC));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

void TempFile::read_at(std::uint64_t offset, char* data, std::size_t size, const char* what) const
{
    while (size > 0) {
        const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file: the range asked for was never fully written.
        if (n <= 0) {
            throw Error(std::string("cannot read ") + what + " back from a temporary file: " +
                        (n < 0 ? std::strerror(errno) : "it is shorter than written"));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

void TempFile::truncate(std::uint64_t size)
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        throw Error(std::string("cannot shorten a temporary file: ") + std::strerror(errno));
    }
}

void Spool::set_spare_folder(const std::string& folder)
{
    std::lock_guard lock(mutex_);
    spare_folder_ = folder;
}

bool Spool::use_spare_folder()
{
    // Called by append with mutex_ held, so it must not lock again. The spare folder gets one
    // attempt, which bounds append's retry loop.
    if (spare_folder_.empty() || spare_tried_) {
        return false;
    }
    spare_tried_ = true;
    try {
        // The new file starts at the current end: with 1000 bytes spooled so far, offset 1200 is
        // byte 200 of this file.
        files_.push_back({std::make_unique<TempFile>(spare_folder_), end_});
    } catch (const Error&) {
        return false;
    }
    return true;
}

bool Spool::append(const char* data, std::size_t size, std::uint64_t& offset)
{
    std::lock_guard lock(mutex_);
    while (!failed_) {
        try {
            if (files_.empty()) {
                files_.push_back({std::make_unique<TempFile>(), 0});
            }
            const Stretch& last = files_.back();
            last.file->write_at(end_ - last.start, data, size, "part of the merged document");
            offset = end_;
            // Moves only after the whole piece is written. A piece that failed halfway is not
            // counted, and the next file receives it again from its first byte.
            end_ += size;
            return true;
        } catch (const Error&) {
            // The spare folder's file takes the rest. Without one, the pieces stay in memory
            // from here on, as they were before spooling: a full or missing temporary folder
            // costs memory, not the merge. What was written stays readable.
            failed_ = !use_spare_folder();
        }
    }
    return false;
}

void Spool::read(std::uint64_t offset, char* data, std::size_t size) const
{
    std::lock_guard lock(mutex_);
    auto stretch = files_.rbegin();
    // Starts never decrease, so the search from the back finds the file in use at that offset. If
    // the first file failed before taking any piece, both start at 0 and the newer one, which has
    // the data, is found.
    while (stretch->start > offset) {
        ++stretch;
    }
    stretch->file->read_at(offset - stretch->start, data, size, "part of the merged document");
}

void CompressedChunk::spool_into(const std::shared_ptr<Spool>& to)
{
    if (spool || bytes.empty() || !to) {
        return;
    }
    std::uint64_t at = 0;
    if (to->append(bytes.data(), bytes.size(), at)) {
        spooled_size = bytes.size();
        offset = at;
        spool = to;
        // Swapping with an empty string gives the memory back, where clear() could keep the
        // capacity.
        std::string().swap(bytes);
    }
}

bool CompressedChunk::read(
    const std::function<bool(const char* data, std::size_t size)>& piece) const
{
    if (!spool) {
        return bytes.empty() || piece(bytes.data(), bytes.size());
    }
    // At most 262144 bytes are held at once: a chunk of 600000 goes out as 262144, 262144 and
    // 75712.
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(spooled_size, 1u << 18)),
                       '\0');
    for (std::uint64_t done = 0; done < spooled_size;) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(spooled_size - done, buffer.size()));
        spool->read(offset + done, buffer.data(), take);
        if (!piece(buffer.data(), take)) {
            return false;
        }
        done += take;
    }
    return true;
}

} // namespace quirebind
