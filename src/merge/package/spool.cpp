#include "merge/package/spool.h"

#include "error.h"

#include <zlib.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace quirebind {


TempFile::TempFile()
{
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        folder = "/tmp";
    }
    std::string path = (folder / "quirebind-XXXXXX").string();
    fd_ = ::mkstemp(path.data());
    if (fd_ < 0) {
        throw Error("cannot make a temporary file in '" + folder.string() + "': " + std::strerror(errno));
    }
    // Gone from the folder at once: only the descriptor holds it, so no path leaves it behind.
    ::unlink(path.c_str());
}

TempFile::~TempFile()
{
    ::close(fd_);
}

void TempFile::write_at(std::uint64_t offset, const char* data, std::size_t size, const char* what)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw Error(std::string("cannot write ") + what + " to a temporary file: " +
                        std::strerror(n < 0 ? errno : ENOSPC));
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

bool Spool::append(const char* data, std::size_t size, std::uint64_t& offset)
{
    std::lock_guard lock(mutex_);
    if (failed_) {
        return false;
    }
    try {
        if (!file_) {
            file_ = std::make_unique<TempFile>();
        }
        file_->write_at(end_, data, size, "part of the merged document");
    } catch (const Error&) {
        // Kept in memory from here on, as they were before spooling: a full or missing temporary
        // folder costs memory, not the merge. What was written stays readable.
        failed_ = true;
        return false;
    }
    offset = end_;
    end_ += size;
    return true;
}

void Spool::read(std::uint64_t offset, char* data, std::size_t size) const
{
    std::lock_guard lock(mutex_);
    file_->read_at(offset, data, size, "part of the merged document");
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
        std::string().swap(bytes);
    }
}

bool CompressedChunk::read(const std::function<bool(const char* data, std::size_t size)>& piece) const
{
    if (!spool) {
        return bytes.empty() || piece(bytes.data(), bytes.size());
    }
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(spooled_size, 1u << 18)), '\0');
    for (std::uint64_t done = 0; done < spooled_size;) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(spooled_size - done, buffer.size()));
        spool->read(offset + done, buffer.data(), take);
        if (!piece(buffer.data(), take)) {
            return false;
        }
        done += take;
    }
    return true;
}

} // namespace quirebind
