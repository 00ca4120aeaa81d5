// Size and single-core CPU time of the deflaters the body could be compressed with, on the
// main part of a merged document, in 1 MB blocks as the merge compresses it: zlib with each block
// primed by the 32 KB before it (as the merge did), libdeflate with blocks compressed apart and
// joined (as it does now, the join included), and ISA-L's igzip when it was found at build time.
//
//   bench/run.py --preset medium     (writes build/bench/medium-quirebind.docx)
//   build/bin/bench_deflaters build/bench/medium-quirebind.docx
//
// Every variant is run three times; the least CPU time is printed (the machine is shared).
#include "merge/package/block_deflater.h"
#include "merge/package/package.h"

#include <libdeflate.h>
#include <zlib.h>
#ifdef QUIREBIND_WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t block = std::size_t{1} << 20;
constexpr std::size_t window = 32768;

double thread_cpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::size_t zlib_blocks(const std::string& in, int level)
{
    std::size_t total = 0;
    std::vector<unsigned char> out(block + block / 2);
    for (std::size_t at = 0; at < in.size(); at += block) {
        const std::size_t n = std::min(block, in.size() - at);
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (at > 0) {
            deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(in.data() + at - window),
                                 window);
        }
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
        z.avail_in = static_cast<uInt>(n);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        total += out.size() - z.avail_out;
        deflateEnd(&z);
    }
    return total;
}

std::size_t libdeflate_blocks(const std::string& in, int libdeflate_level)
{
    // BlockDeflater takes zlib's scale: find the zlib level that maps to this one, else compress
    // apart without the join (levels no zlib level maps to).
    for (int zlib_level = 0; zlib_level <= 9; ++zlib_level) {
        if (quirebind::BlockDeflater::libdeflate_level(zlib_level) == libdeflate_level) {
            quirebind::BlockDeflater deflater(zlib_level);
            std::size_t total = 0;
            std::string out;
            for (std::size_t at = 0; at < in.size(); at += block) {
                deflater.compress(in.data() + at, std::min(block, in.size() - at), out);
                total += out.size();
            }
            return total;
        }
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(libdeflate_level);
    std::vector<char> out(libdeflate_deflate_compress_bound(c, block));
    std::size_t total = 0;
    for (std::size_t at = 0; at < in.size(); at += block) {
        total += libdeflate_deflate_compress(c, in.data() + at, std::min(block, in.size() - at),
                                             out.data(), out.size());
    }
    libdeflate_free_compressor(c);
    return total;
}

#ifdef QUIREBIND_WITH_ISAL
std::size_t igzip_blocks(const std::string& in, int level)
{
    const std::size_t level_sizes[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
                                       ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
    std::vector<std::uint8_t> level_buffer(level_sizes[level]);
    std::vector<std::uint8_t> out(block + block / 2);
    std::size_t total = 0;
    for (std::size_t at = 0; at < in.size(); at += block) {
        isal_zstream s;
        isal_deflate_init(&s);
        s.level = static_cast<std::uint32_t>(level);
        s.level_buf = level_buffer.data();
        s.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
        s.flush = SYNC_FLUSH;
        if (at > 0) {
            isal_deflate_set_dict(
                &s, reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.data() + at - window)),
                window);
        }
        s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.data() + at));
        s.avail_in = static_cast<std::uint32_t>(std::min(block, in.size() - at));
        s.next_out = out.data();
        s.avail_out = static_cast<std::uint32_t>(out.size());
        isal_deflate(&s);
        total += s.total_out;
    }
    return total;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_deflaters MERGED.docx\n";
        return 2;
    }
    std::string body;
    try {
        const auto package = quirebind::Package::open(argv[1]);
        body = package->read_part(package->main_part());
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::printf("main part: %zu bytes, in 1 MB blocks\n", body.size());
    const auto report = [&](const std::string& name, const std::function<std::size_t()>& run) {
        double best = 1e9;
        std::size_t size = 0;
        for (int i = 0; i < 3; ++i) {
            const double start = thread_cpu();
            size = run();
            best = std::min(best, thread_cpu() - start);
        }
        std::printf("%-34s %10zu bytes  %6.3f s  %5.0f MB/s\n", name.c_str(), size, best,
                    static_cast<double>(body.size()) / best / 1e6);
    };
    for (const int level : {1, 4, 5, 6, 7}) {
        report("zlib " + std::to_string(level) + ", primed",
               [&] { return zlib_blocks(body, level); });
    }
    for (const int level : {1, 4, 5, 6, 7, 8, 9}) {
        const bool joined = level != 5 && level <= 10;
        report("libdeflate " + std::to_string(level) + (joined ? ", joined" : ", apart"),
               [&] { return libdeflate_blocks(body, level); });
    }
#ifdef QUIREBIND_WITH_ISAL
    for (const int level : {1, 2, 3}) {
        report("igzip " + std::to_string(level) + ", primed",
               [&] { return igzip_blocks(body, level); });
    }
#endif
    return 0;
}
