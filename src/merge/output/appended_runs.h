#pragma once

#include "merge/output/output_tree.h"
#include "merge/package/spool.h"

#include <cstddef>
#include <memory>
#include <string>

namespace quirebind {

// Writes out what documents move into the output's notes, comments and list definitions as it
// becomes final: each run of a part (after its marker) is serialised, compressed with the last
// 32 KB of the run as its dictionary, and spooled, and its nodes are freed; at the end the part
// is the tree's text between its markers, each followed by its run's pieces.
class AppendedRuns
{
public:
    // `level`: the deflate level; `spare_folder`: where the pieces wait when the system's
    // temporary folder cannot take them.
    AppendedRuns(int level, const std::string& spare_folder);

    // Serialises and frees what was added to the runs of `tree`, compressing a run's text once
    // it holds a piece's worth.
    void flush(OutputTree& tree);
    // Compresses what the runs of `tree` still hold.
    void compress_rest(OutputTree& tree);
    // The whole part of `tree`, its runs compressed first (compress_rest).
    CompressedPart write(OutputTree& tree);

private:
    // Compresses the run's text held so far as its next piece.
    void compress(AppendedRun& run);
    // What a run holds before it is compressed. Compressing each document's few notes on its
    // own started a compressor and primed it with 32 KB each time, more than the notes cost.
    static constexpr std::size_t piece_size = std::size_t{256} << 10;

    int level_;
    // What documents moved into the shared parts, compressed, waits here for the archive.
    std::shared_ptr<Spool> spool_ = std::make_shared<Spool>();
};

} // namespace quirebind
