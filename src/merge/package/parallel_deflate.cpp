/*
 * Compresses data with deflate, either one piece at a time on the calling thread or as a stream
 * cut into blocks that worker threads compress side by side. For the stream, write() fills a
 * block, submit_block() queues it with a numbered result slot, and whichever thread takes the
 * block fills that slot. finish() submits the last block, waits for the others and joins the slots
 * in input order, so it does not matter which thread ends first. One mutex guards the queue, the
 * list of slots, the spare buffers and the first error; compression itself runs with it released.
 */
#include "merge/package/parallel_deflate.h"

#include <new>
#include <system_error>

#include "quoted.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace quirebind {

namespace {
constexpr std::size_t max_pending_factor = 2; // queued blocks per worker before the writer waits

struct DeflateStream
{
    z_stream z{};
    explicit DeflateStream(int level)
    {
        // Negative window bits ask zlib for raw deflate, with no zlib header or checksum around
        // the data.
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~DeflateStream() { deflateEnd(&z); }
    // A copy would share zlib's internal state, and deflateEnd would then release it twice.
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
};

void compress_into(z_stream& z, const std::string& input, const std::string& dictionary, bool final,
                   std::string& result)
{
    // Compressed through a scratch buffer of bounded size and appended to the result: a large
    // part needs no scratch of its size, and the scratch each thread keeps stays small.
    constexpr std::size_t scratch_size = std::size_t{1} << 18;
    thread_local std::unique_ptr<char[]> scratch(new char[scratch_size]);
    // The dictionary has to be set before the first deflate() call. Matches may point back into
    // it, so a decoder needs the same bytes just ahead of this piece.
    if (!dictionary.empty()) {
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size()));
    }
    result.clear();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    // A sync flush ends on a byte boundary and leaves the stream open, so another piece can be
    // appended directly; Z_FINISH writes the closing block.
    const int flush = final ? Z_FINISH : Z_SYNC_FLUSH;
    while (true) {
        z.next_out = reinterpret_cast<Bytef*>(scratch.get());
        z.avail_out = static_cast<uInt>(scratch_size);
        const int status = deflate(&z, flush);
        // Z_BUF_ERROR just means this call could make no progress, so it is not treated as a
        // failure.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            throw Error("compression failed");
        }
        result.append(scratch.get(), scratch_size - z.avail_out);
        // A sync flush is complete once deflate leaves room in the output.
        if (final ? status == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) {
            break;
        }
    }
    // A piece keeps only what it holds, not the room its growth left.
    if (result.capacity() > result.size() + result.size() / 8 + 4096) {
        // For 80,000 bytes the limit is 80,000 + 10,000 + 4,096 = 94,096; a capacity up to that is
        // kept, which spares a reallocation.
        result.shrink_to_fit();
    }
}
} // namespace

std::uint64_t DeflatedData::compressed_size() const
{
    std::uint64_t total = 0;
    for (const auto& c : chunks) {
        total += c.size();
    }
    return total;
}

void deflate_piece(const std::string& input, int level, bool final, std::string& output,
                   std::uint32_t& crc, const std::string& dictionary)
{
    // Each call has its own stream, so pieces depend on one another only through the dictionary.
    // The CRC covers the input alone, not the dictionary.
    DeflateStream stream(level);
    compress_into(stream.z, input, dictionary, final, output);
    crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
}

unsigned ParallelDeflater::default_workers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // One core is left for the caller: 4 cores give 3 workers and 16 give 8. An unknown count,
    // reported as 0, gives 1.
    return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 8u);
}

ParallelDeflater::ParallelDeflater(int level, std::size_t block_size, unsigned workers,
                                   std::shared_ptr<Spool> spool)
    : level_(level), block_size_(std::max<std::size_t>(block_size, 4096)), spool_(std::move(spool))
{
    current_.reserve(block_size_);
    spare_.reserve(max_pending_factor * workers + 1); // so that returning one cannot fail
    // The compressors all exist before the first thread starts, because each thread keeps a
    // reference to its own.
    for (unsigned i = 0; i < workers; ++i) {
        deflaters_.push_back(std::make_unique<BlockDeflater>(level_));
    }
    for (unsigned i = 0; i < workers; ++i) {
        try {
            BlockDeflater& deflater = *deflaters_[i];
            threads_.emplace_back([this, &deflater] { run_worker(deflater); });
        } catch (const std::system_error&) {
            break; // no thread to be had (a process limit): the caller compresses every block
        }
    }
}

ParallelDeflater::~ParallelDeflater() { stop_workers(); }

void ParallelDeflater::stop_workers()
{
    {
        // Set under the mutex so that a worker about to sleep cannot miss it. Workers still empty
        // the queue before they leave. A second call finds no threads to join.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& t : threads_) {
        t.join();
    }
    threads_.clear();
}

void ParallelDeflater::write(const char* data, std::size_t size)
{
    while (size > 0) {
        // There is room here, since a full block is submitted at once. With 4,096-byte blocks,
        // 10,000 bytes make two blocks and leave 1,808 in current_.
        const std::size_t take = std::min(size, block_size_ - current_.size());
        current_.append(data, take);
        data += take;
        size -= take;
        if (current_.size() == block_size_) {
            submit_block();
        }
    }
}

void ParallelDeflater::submit_block()
{
    if (current_.empty()) {
        return;
    }
    Job job;
    job.input = std::move(current_);

    std::unique_lock lock(mutex_);
    if (spare_.empty()) {
        current_ = std::string();
    } else {
        current_ = std::move(spare_.back());
        spare_.pop_back();
    }
    current_.clear();
    current_.reserve(block_size_);
    // The index records the input order. Each Result is allocated on its own, so a thread's
    // pointer to it stays valid while results_ grows.
    job.index = results_.size();
    results_.push_back(std::make_unique<Result>());
    queue_.push_back(std::move(job));
    ++pending_;
    work_ready_.notify_one();
    // Bounded memory: when the workers fall behind, the writer lends a hand.
    while (queue_.size() > max_pending_factor * std::max<std::size_t>(threads_.size(), 1)) {
        // With 4 threads, the ninth waiting block makes the writer compress the one at the front;
        // with no threads, the third does.
        compress_one(lock, caller_deflater());
    }
}

BlockDeflater& ParallelDeflater::caller_deflater()
{
    if (!caller_deflater_) {
        caller_deflater_ = std::make_unique<BlockDeflater>(level_);
    }
    return *caller_deflater_;
}

// Must be called with the lock held, and returns with it held again.
bool ParallelDeflater::compress_one(std::unique_lock<std::mutex>& lock, BlockDeflater& deflater)
{
    if (queue_.empty()) {
        return false;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    Result* result = results_[job.index].get();
    lock.unlock();
    std::exception_ptr error;
    // Errors are stored, not thrown: one leaving a worker thread would end the process, and
    // pending_ must still drop or finish() would wait forever.
    try {
        deflater.compress(job.input.data(), job.input.size(), result->output.bytes);
        result->output.spool_into(spool_);
        result->crc = libdeflate_crc32(0, job.input.data(), job.input.size());
        result->size = job.input.size();
    } catch (const std::bad_alloc&) {
        error = std::current_exception(); // for the merge's own message
    } catch (const Error&) {
        error = std::current_exception();
    } catch (const std::exception& e) {
        error = std::make_exception_ptr(Error(e.what()));
    }
    lock.lock();
    // With 4 threads a buffer is returned at a size of up to 8, making 9 at most, which is the
    // room the constructor reserved.
    if (spare_.size() <= max_pending_factor * threads_.size()) {
        spare_.push_back(std::move(job.input));
    }
    if (error && !error_) {
        error_ = error;
    }
    result->done = true;
    --pending_;
    work_done_.notify_all();
    return true;
}

void ParallelDeflater::run_worker(BlockDeflater& deflater)
{
    std::unique_lock lock(mutex_);
    while (true) {
        work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return; // stopping and nothing left
        }
        compress_one(lock, deflater);
    }
}

DeflatedData ParallelDeflater::finish()
{
    submit_block();
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
        compress_one(lock, caller_deflater());
    }
    // An empty queue is not enough: workers may still be compressing blocks they have already
    // taken.
    work_done_.wait(lock, [this] { return pending_ == 0; });
    // stop_workers() takes this mutex itself, and the workers need it to wake and leave.
    lock.unlock();
    // The stream is done: the compressors and the blocks' buffers are not kept while the archive
    // is written, when the merge's memory is at its peak.
    stop_workers();
    deflaters_.clear();
    caller_deflater_.reset();
    spare_ = std::vector<std::string>();
    current_ = std::string();
    lock.lock();
    if (error_) {
        std::rethrow_exception(error_);
    }
    DeflatedData data;
    for (auto& r : results_) {
        // Combining CRCs needs the uncompressed length of the block being appended, and the blocks
        // must come in input order.
        data.crc = static_cast<std::uint32_t>(
            crc32_combine(data.crc, r->crc, static_cast<z_off_t>(r->size)));
        data.size += r->size;
        data.chunks.push_back(std::move(r->output));
    }
    results_.clear();
    return data;
}

} // namespace quirebind
