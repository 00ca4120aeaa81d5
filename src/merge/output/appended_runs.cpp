/*
 * Turns the nodes documents add to a part into compressed pieces, freeing the nodes on the way,
 * and finally joins the pieces with the rest of the tree. Text gathers in each run during flush,
 * which compresses it once there is enough; compress_rest takes the remainder. The order matters,
 * as write emits only what has already become pieces. Size and checksum of the uncompressed bytes
 * travel with each run, so that write can combine them without unpacking anything.
 */
#include "merge/output/appended_runs.h"

#include "quoted.h"
#include "merge/package/parallel_deflate.h"

#include <libxml/xmlsave.h>
#include <zlib.h>

#include <new>
#include <utility>

namespace quirebind {

namespace {

// Appends the markup of `node` (in UTF-8, as the part is written) to `text`.
void append_serialized(std::string& text, xmlNode* node, const std::string& part)
{
    const auto write = [](void* context, const char* data, int size) -> int {
        try {
            static_cast<std::string*>(context)->append(data, static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            return -1; // no exception through libxml2's frames: the save reports the failure
        }
        return size;
    };
    xmlSaveCtxt* save = xmlSaveToIO(write, nullptr, &text, "UTF-8", 0);
    const bool saved = save != nullptr && xmlSaveTree(save, node) >= 0;
    // Closing is tried even when saving failed, since it frees the context; it also flushes what
    // libxml2 still buffers, so its own result has to be checked too.
    const bool closed = save != nullptr && xmlSaveClose(save) >= 0;
    if (!saved || !closed) {
        throw Error("out of memory while writing part '" + part + "' of the merged document");
    }
}

} // namespace

AppendedRuns::AppendedRuns(int level, const std::string& spare_folder) : level_(level)
{
    spool_->set_spare_folder(spare_folder);
}

void AppendedRuns::compress(AppendedRun& run)
{
    const std::string& text = run.text;
    if (text.empty()) {
        return;
    }
    std::string piece;
    std::uint32_t crc = 0;
    deflate_piece(text, level_, false, piece, crc, run.window);
    constexpr std::size_t window = 32768;
    // The window spans pieces: 1000 bytes of text after a full window make 33768, and the oldest
    // 1000 are dropped.
    if (text.size() >= window) {
        run.window.assign(text, text.size() - window, window);
    } else {
        run.window += text;
        if (run.window.size() > window) {
            run.window.erase(0, run.window.size() - window);
        }
    }
    // Must come before the size is raised: a size of 0 marks the first piece, which has no earlier
    // checksum to combine with.
    run.crc = run.size == 0 ? crc
                            : static_cast<std::uint32_t>(
                                  crc32_combine(run.crc, crc, static_cast<z_off_t>(text.size())));
    run.size += text.size();
    run.pieces.emplace_back(std::move(piece));
    run.pieces.back().spool_into(spool_);
    run.text = std::string();
}

void AppendedRuns::flush(OutputTree& tree)
{
    for (AppendedRun& run : tree.runs) {
        // New nodes either follow the marker up to the last sibling, or stand from first_new up to
        // the marker, which itself stays in the tree for write to find.
        xmlNode* node = run.after ? run.marker->next : run.first_new;
        xmlNode* const end = run.after ? nullptr : run.marker;
        if (node == nullptr) {
            continue;
        }
        while (node != end) {
            xmlNode* next = node->next;
            // Serialised on its own: its namespaces are declared on the root, which is
            // written at the end with every declaration it gained.
            append_serialized(run.text, node, tree.part);
            xmlUnlinkNode(node);
            xmlFreeNode(node);
            if (run.text.size() >= piece_size) {
                compress(run);
            }
            node = next;
        }
        // The node it pointed at has been freed; a run that grows ahead of its marker is now
        // skipped until a new first node is recorded.
        run.first_new = nullptr;
    }
}

void AppendedRuns::compress_rest(OutputTree& tree)
{
    for (AppendedRun& run : tree.runs) {
        compress(run);
    }
}

CompressedPart AppendedRuns::write(OutputTree& tree)
{
    // The tree's text between the markers, each followed by its run's pieces.
    const std::string text = serialize_xml(tree.doc.get());
    CompressedPart part;
    std::size_t from = 0;
    const auto add_text = [&](std::size_t begin, std::size_t end, bool final) {
        std::string piece;
        std::uint32_t crc = 0;
        const std::string slice = text.substr(begin, end - begin);
        deflate_piece(slice, level_, final, piece, crc);
        part.crc = part.size == 0 ? crc
                                  : static_cast<std::uint32_t>(crc32_combine(
                                        part.crc, crc, static_cast<z_off_t>(slice.size())));
        part.size += slice.size();
        part.chunks.emplace_back(std::move(piece));
    };
    // Runs must be listed in the order of their markers, since each search starts behind the
    // previous one. Text A, marker, text B and run content R come out as A, R, B, without the
    // marker.
    for (AppendedRun& run : tree.runs) {
        const std::string marker = "<!--" + run.name + "-->";
        const std::size_t at = text.find(marker, from);
        if (at == std::string::npos) {
            throw Error("cannot write part '" + tree.part + "' of the merged document");
        }
        add_text(from, at, false);
        from = at + marker.size();
        if (run.size > 0) {
            part.crc = part.size == 0 ? run.crc
                                      : static_cast<std::uint32_t>(crc32_combine(
                                            part.crc, run.crc, static_cast<z_off_t>(run.size)));
            part.size += run.size;
        }
        for (auto& piece : run.pieces) {
            part.chunks.push_back(std::move(piece));
        }
        run.pieces.clear();
    }
    // Only this piece is marked final, ending the deflate stream that the earlier ones leave open.
    add_text(from, text.size(), true);
    return part;
}

} // namespace quirebind
