/*
 * Unpacks a part in pieces while counting its bytes, and feeds the main part to a BodyStream that
 * way.
 */
#include "merge/package/part_reader.h"

#include "quoted.h"
#include "merge/package/zip_handle.h"

namespace quirebind {

// The package is held by reference, so it must outlive the reader.
PartReader::PartReader(const Package& package, const std::string& part)
    : package_(package), part_(part)
{
    // Opened here, not among the initialisers: the size it gives is a member declared after
    // the file.
    file_ = package.open_part(part, &declared_);
}

void PartReader::fail(const std::string& reason) const
{
    throw Error("cannot read " + package_.name() + ": part '" + part_ + "' " + reason);
}

std::size_t PartReader::read(char* buffer, std::size_t size)
{
    const zip_int64_t n = zip_fread(file_.get(), buffer, size);
    if (n < 0) {
        fail("cannot be unpacked: " + zip_error_text(file_.get()));
    }
    delivered_ += static_cast<std::uint64_t>(n);
    // Checked on the running total before the piece is handed over: with 100 bytes declared and 90
    // delivered, a read of 20 makes 110 and throws.
    if (delivered_ > declared_) {
        fail("is longer than its ZIP entry says (the file is damaged)");
    }
    // A read of 0 bytes is taken as the end, so `size` must not be 0 while bytes remain.
    if (n == 0 && delivered_ < declared_) {
        fail("is shorter than its ZIP entry says (the file is damaged)");
    }
    return static_cast<std::size_t>(n);
}

// The BodyStream pulls through a reference to main_part, which stays alive until run returns.
void stream_main_part(const Package& package, BodyStream::Handler& handler)
{
    PartReader main_part(package, package.main_part());
    BodyStream(
        [&main_part](char* buffer, std::size_t size) { return main_part.read(buffer, size); },
        package.name(), package.main_part(), package.limits().max_block_elements)
        .run(handler);
}

} // namespace quirebind
