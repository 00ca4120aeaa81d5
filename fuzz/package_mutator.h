#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// libFuzzer's own mutations, for a custom mutator to call.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

// Mutations that reach past the ZIP layer: most byte flips in a package land in compressed data
// and end at its CRC check, so the XML readers would rarely see a changed part. This rebuilds the
// archive around one changed entry instead.
namespace quirebind::fuzz {

// Mutates the package `bytes`, at most `max_size` long afterwards. Returns false when it is not
// an archive that libzip can read or the result would be too long; `bytes` is then unchanged.
bool mutate_package(std::string& bytes, std::size_t max_size, unsigned seed);

// One step for a fuzz target: usually mutate_package, sometimes libFuzzer's byte mutations, so
// that the ZIP structure itself is fuzzed too. Returns the new size.
std::size_t mutate_document(std::uint8_t* data, std::size_t size, std::size_t max_size,
                            unsigned seed);

} // namespace quirebind::fuzz
