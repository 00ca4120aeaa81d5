#pragma once

#include <zip.h>

#include <memory>
#include <string>

namespace quirebind {

struct ZipFree
{
    // Discarding never writes: an archive is only written through an explicit zip_close.
    void operator()(zip_t* p) const { zip_discard(p); }
    void operator()(zip_source_t* p) const { zip_source_free(p); }
    void operator()(zip_file_t* p) const { zip_fclose(p); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipFree>;
using ZipSourcePtr = std::unique_ptr<zip_source_t, ZipFree>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFree>;

// libzip's error codes in the words a user reads.
std::string zip_error_text(int code);
std::string zip_error_text(zip_t* archive);
std::string zip_error_text(zip_file_t* file);
std::string zip_error_text(zip_source_t* source);

} // namespace quirebind
