#pragma once

#include "merge/package/block_deflater.h"
#include "merge/package/package.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quirebind {

// A raw deflate stream assembled from pieces that can be compressed apart and out of order:
// every piece ends on a byte boundary (a sync flush) and only the last one carries the final
// block. CRC-32 and size of the uncompressed data come with it.
struct DeflatedData
{
    std::vector<CompressedChunk> chunks; // in stream order
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed_size() const;
};

// Compresses one piece on the calling thread. `final` ends the stream. `dictionary`: the (up to
// 32 KB of) data before the piece in the stream, which it may refer back to.
void deflate_piece(const std::string& input, int level, bool final, std::string& output,
                   std::uint32_t& crc, const std::string& dictionary = {});

// Compresses a long byte stream in blocks on background threads while the caller produces the
// next block: the merge parses the next document while the last one is being compressed. Blocks
// are compressed apart (libdeflate, see BlockDeflater): at 1 MB, what a block loses by not
// referring to the one before it is less than libdeflate gains over zlib. With a spool, each
// compressed block goes there as soon as it is done, so a long stream does not add up in memory.
class ParallelDeflater
{
public:
    explicit ParallelDeflater(int level, std::size_t block_size = 1u << 20,
                              unsigned workers = default_workers(),
                              std::shared_ptr<Spool> spool = nullptr);
    ~ParallelDeflater();
    ParallelDeflater(const ParallelDeflater&) = delete;
    ParallelDeflater& operator=(const ParallelDeflater&) = delete;

    void write(const char* data, std::size_t size);
    void write(const std::string& data) { write(data.data(), data.size()); }
    // Waits for every block; the result ends with a sync flush, not a final block. The deflater
    // is spent afterwards (its threads and buffers are gone).
    DeflatedData finish();

    static unsigned default_workers();

private:
    struct Job
    {
        std::size_t index;
        std::string input;
    };
    struct Result
    {
        CompressedChunk output;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        bool done = false;
    };

    void submit_block();
    void run_worker(BlockDeflater& deflater);
    bool compress_one(std::unique_lock<std::mutex>& lock, BlockDeflater& deflater);
    BlockDeflater& caller_deflater();
    void stop_workers();

    int level_;
    std::size_t block_size_;
    std::shared_ptr<Spool> spool_;
    std::string current_;
    // Blocks' buffers back from the workers, for the next blocks: no new memory for each.
    std::vector<std::string> spare_;
    // One for each worker; the caller's thread, which lends a hand, makes its own when it does.
    std::vector<std::unique_ptr<BlockDeflater>> deflaters_;
    std::unique_ptr<BlockDeflater> caller_deflater_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    std::deque<Job> queue_;
    std::vector<std::unique_ptr<Result>> results_;
    std::size_t pending_ = 0;
    bool stopping_ = false;
    std::exception_ptr error_; // the first a worker met
    std::vector<std::thread> threads_;
};

} // namespace quirebind
