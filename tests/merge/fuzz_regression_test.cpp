// Inputs the fuzz targets found faults with, run through the same merge as the targets: each
// must end merged or refused with an Error, never in a crash, another exception or (in the
// sanitizer build) a memory fault or leak.
#include "merge_driver.h"

#include "merge/merge.h"
#include "merge/package/package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

namespace quirebind::fuzz {
namespace {

namespace fs = std::filesystem;

struct Case
{
    std::string kind; // the target's: one_document or pair
    fs::path path;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.path;
}

std::vector<Case> cases()
{
    std::vector<Case> found;
    for (const char* kind : {"one_document", "pair"}) {
        const fs::path folder = fs::path(QUIREBIND_FUZZ_REGRESSIONS) / kind;
        if (!fs::is_directory(folder)) {
            continue;
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                found.push_back({kind, entry.path()});
            }
        }
    }
    std::sort(found.begin(), found.end(),
              [](const Case& a, const Case& b) { return a.path < b.path; });
    return found;
}

std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FuzzRegression : public ::testing::TestWithParam<Case>
{
};

TEST_P(FuzzRegression, EndsMergedOrRefused)
{
    const std::string bytes = read_bytes(GetParam().path);
    ASSERT_FALSE(bytes.empty()) << GetParam().path;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (GetParam().kind == "pair") {
        EXPECT_NO_THROW(run_pair(data, bytes.size()));
    } else {
        EXPECT_NO_THROW(run_one_document(data, bytes.size()));
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.kind + "_" + info.param.path.stem().string();
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, ::testing::ValuesIn(cases()), case_name);
// The folders hold nothing until the targets find a fault.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);

// The fixed document the one-document target merges with must itself merge, or the target would
// only ever test the refusal of its own half.
TEST(FuzzFixedDocument, MergesWithItself)
{
    EXPECT_EQ(merge_pair_of(fixed_document(), fixed_document()), Outcome::merged);
}

// The targets' oracle reads outputs apart from the merge: an output missing a document's text
// fails it, the output of a real merge passes.
TEST(FuzzOracle, FindsTextMissingFromAnOutput)
{
    const std::string& fixed = fixed_document();
    std::string inputs[] = {fixed, fixed};
    MergeSettings settings;
    settings.open = [&inputs](std::size_t index, const std::string& name, bool) {
        return Package::open_memory(inputs[index], name);
    };
    const std::string merged = merge_to_memory({"first.docx", "second.docx"}, settings);
    EXPECT_NO_THROW(check_nothing_lost(fixed, fixed, merged));
    // The master alone: the later document's body text, note and comment are missing.
    EXPECT_THROW(check_nothing_lost(fixed, fixed, fixed), std::logic_error);
    // Not a package at all.
    EXPECT_THROW(check_nothing_lost(fixed, fixed, "PK"), std::logic_error);
}

TEST(FuzzPairInput, SplitsAtTheLengthInFront)
{
    struct Row
    {
        std::string input;
        std::string first;
        std::string second;
    };
    const Row rows[] = {
        {join_pair("ab", "cde"), "ab", "cde"},
        {join_pair("", "xyz"), "", "xyz"},
        {join_pair("xyz", ""), "xyz", ""},
        {std::string("\x09\x00\x00\x00", 4) + "abc", "abc", ""},      // length past the end
        {std::string("\x01\x00", 2), std::string("\x01\x00", 2), ""}, // too short for a length
        {"", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        const auto [first, second] =
            split_pair(reinterpret_cast<const std::uint8_t*>(row.input.data()), row.input.size());
        EXPECT_EQ(first, row.first);
        EXPECT_EQ(second, row.second);
    }
}

} // namespace
} // namespace quirebind::fuzz
