// Two .docx as input (see split_pair): the first merged as master, the second as later document.
#include "merge_driver.h"
#include "package_mutator.h"

#include <algorithm>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quirebind::fuzz::run_pair(data, size);
    return 0;
}

// Mutates one of the two documents, or now and then the length in front.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned seed)
{
    if (seed % 32 == 0) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    using namespace quirebind::fuzz;
    auto [first, second] = split_pair(data, size);
    std::string& chosen = (seed / 32) % 2 == 0 ? first : second;
    const std::size_t fixed = 4 + first.size() + second.size() - chosen.size();
    if (max_size <= fixed) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    const std::size_t room = max_size - fixed;
    std::string bytes = chosen;
    bytes.resize(std::max(room, bytes.size()));
    const std::size_t n = mutate_document(reinterpret_cast<std::uint8_t*>(bytes.data()),
                                          chosen.size(), room, seed / 64);
    bytes.resize(n);
    chosen = std::move(bytes);
    const std::string joined = join_pair(first, second);
    if (joined.size() > max_size) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    std::copy(joined.begin(), joined.end(), data);
    return joined.size();
}
