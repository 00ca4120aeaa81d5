// How the deflate level of the parts the merge writes anew trades time for size: merges the
// benchmark corpus in memory at each level and reports the output size with the time.
//
//   bench/run.py --preset medium          (generates build/bench/corpus-medium once)
//   build/bin/bench_compression_level [CORPUS_DIR]
#include "merge/merge.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Filled and sorted by main before the benchmarks run; a registered benchmark function receives
// only its State, so the paths reach it through this variable.
std::vector<std::string> inputs;

// Compares runs of digits by value and other characters one by one: "part2.docx" comes before
// "part10.docx" because 2 < 10, where a plain string comparison would put '1' before '2'.
bool natural_less(const std::string& a, const std::string& b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i;
            std::size_t je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) {
                ++ie;
            }
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) {
                ++je;
            }
            const unsigned long x = std::stoul(a.substr(i, ie - i));
            const unsigned long y = std::stoul(b.substr(j, je - j));
            if (x != y) {
                return x < y;
            }
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) {
                return a[i] < b[j];
            }
            ++i;
            ++j;
        }
    }
    // At least one name has run out here, and the one with less left comes first. With nothing
    // left in either the result is false, as std::sort needs for equal elements.
    return a.size() - i < b.size() - j;
}

void merge_at_level(benchmark::State& state)
{
    quirebind::MergeSettings settings;
    settings.compression_level = static_cast<int>(state.range(0));
    std::size_t size = 0;
    for (auto _ : state) {
        size = quirebind::merge_to_memory(inputs, settings).size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["output_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(merge_at_level)->DenseRange(1, 9)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv, so that argv[1] below is the corpus folder and
    // not an option.
    benchmark::Initialize(&argc, argv);
    const std::string dir = argc > 1 ? argv[1] : "build/bench/corpus-medium";
    std::error_code error;
    // With the error_code form a missing folder gives an empty range instead of an exception, and
    // ends in the message below.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.path().extension() == ".docx") {
            inputs.push_back(entry.path().string());
        }
    }
    if (inputs.size() < 2) {
        std::cerr << "no corpus in " << dir << " (run bench/run.py --preset medium first)\n";
        return 1;
    }
    // Directory order is unspecified; sorting gives repeated runs the same merge order.
    std::sort(inputs.begin(), inputs.end(), natural_less);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
