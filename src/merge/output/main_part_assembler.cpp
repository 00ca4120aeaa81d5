/*
 * Builds the finished main part from the master's frame and the compressed body, and reports a
 * main part of the wrong kind. The constructor reads the master, write_master reads it again only
 * when there are stops, and finish comes last, since the root's start tag depends on the
 * namespaces that all the written content brought in.
 */
#include "merge/output/main_part_assembler.h"

#include "quoted.h"

#include <cstring>
#include <zlib.h>

namespace quirebind {

void MainPartAssembler::not_word(const Package& package, xmlNode* root)
{
    if (std::strcmp(namespace_of(root), ns::w_strict) == 0) {
        throw Error("cannot read " + package.name() +
                    ": it is a Strict Open XML document, which cannot be merged; open it in Word "
                    "and save it as a Word Document (.docx)");
    }
    throw Error("cannot read " + package.name() + ": its main part '" + package.main_part() +
                "' is not a WordprocessingML document");
}

namespace {

std::shared_ptr<Spool> spool_in(const std::string& spare_folder)
{
    auto spool = std::make_shared<Spool>();
    spool->set_spare_folder(spare_folder);
    return spool;
}

} // namespace

// writer_ is given hold_.pending(), so hold_ must stay declared before it in the class.
// read_master runs once every member is set, as it may already write the body.
MainPartAssembler::MainPartAssembler(const Package& master, int level, const Visitor& visit_master,
                                     std::vector<std::size_t> stops,
                                     const std::string& spare_folder)
    : level_(level), frame_(namespaces_),
      // The body's compressed blocks wait in a temporary file, not in memory, for the archive.
      hold_(namespaces_, level, spool_in(spare_folder)), writer_(hold_.pending(), namespaces_),
      raw_names_(namespaces_), master_(&master), visit_master_(visit_master),
      stops_(std::move(stops))
{
    master_name_ = master.name();
    read_master(nullptr);
}

void MainPartAssembler::write_master(const AtStop& at_stop)
{
    // Without stops the constructor's reading has written the content already; another would
    // double it.
    if (!stops_.empty()) {
        read_master(&at_stop);
        stops_.clear(); // written once
    }
}

CompressedPart MainPartAssembler::finish()
{
    DeflatedData body = hold_.finish();
    const std::string head = frame_.head();
    const std::string* kept = hold_.kept_section();
    // A section kept by the hold takes the place of the master's closing one, so the body ends
    // with one of them, not both.
    const std::string tail = (kept != nullptr ? *kept : closing_sectpr_) + frame_.tail();

    CompressedPart part;
    std::string head_z;
    std::uint32_t head_crc = 0;
    deflate_piece(head, level_, false, head_z, head_crc);
    std::string tail_z;
    std::uint32_t tail_crc = 0;
    deflate_piece(tail, level_, true, tail_z, tail_crc);

    // Combining needs the uncompressed length of the piece being added: for a head of 100 bytes, a
    // body of 1000 and a tail of 20, it is 1000, then 20, and the size is 1120.
    part.crc = head_crc;
    part.crc = static_cast<std::uint32_t>(
        crc32_combine(part.crc, body.crc, static_cast<z_off_t>(body.size)));
    part.crc = static_cast<std::uint32_t>(
        crc32_combine(part.crc, tail_crc, static_cast<z_off_t>(tail.size())));
    part.size = head.size() + body.size + tail.size();
    part.chunks.reserve(body.chunks.size() + 2);
    part.chunks.push_back(std::move(head_z));
    for (auto& c : body.chunks) {
        part.chunks.push_back(std::move(c));
    }
    part.chunks.push_back(std::move(tail_z));
    return part;
}

} // namespace quirebind
