#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace quirebind {

// Numeric ids that must be unique in the output. An id moved content brings keeps its value
// when the output does not use it yet, so content changes only where it has to.
template <typename T> class IdSpace
{
public:
    void note(T value)
    {
        words_[word_of(value)] |= bit_of(value);
        if (value > max_) {
            max_ = value;
        }
    }
    bool used(T value) const
    {
        const auto found = words_.find(word_of(value));
        return found != words_.end() && (found->second & bit_of(value)) != 0;
    }
    // `wanted` when it is free, else the next value above every one in use.
    T claim(T wanted)
    {
        if (!used(wanted)) {
            note(wanted);
            return wanted;
        }
        return fresh();
    }
    T fresh()
    {
        if (max_ < std::numeric_limits<T>::max()) {
            const T value = max_ + 1; // above every id in use, so free
            note(value);
            return value;
        }
        // A document that uses the largest id there is leaves nothing above it: the lowest free
        // positive ids are taken instead, counting on from the last one (the ids in use are
        // finitely many, so the count ends long before it could overflow).
        while (used(low_)) {
            ++low_;
        }
        note(low_);
        return low_++;
    }

private:
    // Ids come in runs (a document's from 0 or 1 up, and fresh ones one after another), so they
    // are kept as bits, 64 to a word keyed by value / 64: the output of thousands of documents
    // holds their ids in a few words each, where a set took tens of bytes an id. Scattered ids
    // cost what a set would, a word each.
    static T word_of(T value) { return value >> 6; } // rounds down for negative values too
    static std::uint64_t bit_of(T value) { return std::uint64_t{1} << (value & 63); }

    std::unordered_map<T, std::uint64_t> words_;
    T max_ = 0;
    T low_ = 1; // where the search for a free id below max_ goes on
};

// 32-bit ids written as eight hexadecimal digits (w14:paraId, w14:textId, durable ids). Word
// wants paragraph ids below 0x80000000; fresh ones are drawn from a fixed sequence, so the same
// merge gives the same output.
class HexIdSpace
{
public:
    explicit HexIdSpace(std::uint32_t limit = 0x80000000u) : limit_(limit) {}
    void note(std::uint32_t value) { used_.insert(value); }
    bool used(std::uint32_t value) const { return used_.count(value) != 0; }
    std::uint32_t claim(std::uint32_t wanted)
    {
        if (wanted != 0 && wanted < limit_ && !used(wanted)) {
            note(wanted);
            return wanted;
        }
        std::uint32_t value;
        do {
            state_ = state_ * 1664525u + 1013904223u;
            value = state_ % limit_;
        } while (value == 0 || used(value));
        note(value);
        return value;
    }
    static bool parse(const std::string& text, std::uint32_t& value);
    static std::string format(std::uint32_t value);

private:
    std::unordered_set<std::uint32_t> used_;
    std::uint32_t limit_;
    std::uint32_t state_ = 0x2545F491u;
};

} // namespace quirebind
