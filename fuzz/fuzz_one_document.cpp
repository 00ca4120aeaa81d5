// One .docx as input: merged as the master ahead of a small fixed document, then as the later
// document behind it, through open, merge and save to memory.
#include "merge_driver.h"
#include "package_mutator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quirebind::fuzz::run_one_document(data, size);
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned seed)
{
    return quirebind::fuzz::mutate_document(data, size, max_size, seed);
}
