/*
 * Turns libzip error codes into short texts. The overloads for an archive, an open entry and a
 * source fetch the handle's error and pass its code through text_of to the one switch.
 */
#include "merge/package/zip_handle.h"

namespace quirebind {

std::string zip_error_text(int code)
{
    switch (code) {
    case ZIP_ER_NOZIP:
        return "not a ZIP archive";
    case ZIP_ER_INCONS:
        return "the ZIP archive is damaged (its directory is inconsistent)";
    case ZIP_ER_CRC:
        return "the ZIP archive is damaged (a checksum does not match)";
    case ZIP_ER_EOF:
        return "the file ends too early (it may be truncated)";
    case ZIP_ER_COMPNOTSUPP:
        return "a part is compressed with a method that is not supported";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return "a part is encrypted";
    case ZIP_ER_MEMORY:
        return "out of memory";
    case ZIP_ER_ZLIB:
        return "a part's compressed data is damaged";
    case ZIP_ER_READ:
        return "read error";
    case ZIP_ER_WRITE:
        return "write error";
    // Other codes get libzip's own wording. It is copied before zip_error_fini, which frees the
    // string that the error object may own.
    default: {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return text;
    }
    }
}

static std::string text_of(zip_error_t* error)
{
    if (error == nullptr) {
        return "unknown ZIP error";
    }
    // Only the ZIP code is passed on; a system error number held beside it does not reach the
    // text.
    return zip_error_text(zip_error_code_zip(error));
}

std::string zip_error_text(zip_t* archive)
{
    return text_of(zip_get_error(archive));
}

std::string zip_error_text(zip_file_t* file)
{
    return text_of(zip_file_get_error(file));
}

std::string zip_error_text(zip_source_t* source)
{
    return text_of(zip_source_error(source));
}

} // namespace quirebind
