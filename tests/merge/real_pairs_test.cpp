// Real documents from the shared corpus: merged outputs have no problem their inputs did not
// have, and raise no schema error their inputs' parts did not raise. Skipped when the corpus is
// not beside the repository.
#include "docx_builder.h"
#include "quoted.h"
#include "merge/merge.h"
#include "output_check.h"
#include "schema_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace quirebind {
namespace {

using Lines = std::vector<std::string>;

// The 40 pairs and 12 triples run_pairs.sh merges (pairs.py, seed quirebind-1), master first.
const std::vector<std::vector<std::string>>& selection()
{
    // Built on the first call and returned by reference afterwards. The pairs form a chain in
    // which the second document of one is the master of the next, so every document in it but the
    // first and last is tried both as master and as the one appended. The triples after them put a
    // document in the middle as well.
    static const std::vector<std::vector<std::string>> combos = {
        {"python-docx__sct-first-page-hdrftr.docx", "mammoth.js__comments.docx"},
        {"mammoth.js__comments.docx", "pandoc__lists.docx"},
        {"pandoc__lists.docx", "pandoc__german_styled_lists.docx"},
        {"pandoc__german_styled_lists.docx", "pandoc__nested_sdt.docx"},
        {"pandoc__nested_sdt.docx", "pandoc__equations.docx"},
        {"pandoc__equations.docx", "pandoc__lists_level_override.docx"},
        {"pandoc__lists_level_override.docx", "poi__Bug54849.docx"},
        {"poi__Bug54849.docx", "pandoc__image_vml.docx"},
        {"pandoc__image_vml.docx", "pandoc__codeblock.docx"},
        {"pandoc__codeblock.docx", "poi__stress019.docx"},
        {"poi__stress019.docx", "pandoc__comments.docx"},
        {"pandoc__comments.docx", "pandoc__image.docx"},
        {"pandoc__image.docx", "pandoc__0_level_headers.docx"},
        {"pandoc__0_level_headers.docx", "pandoc__table_header_rowspan.docx"},
        {"pandoc__table_header_rowspan.docx", "pandoc__image_vml_as_object.docx"},
        {"pandoc__image_vml_as_object.docx", "poi__delins.docx"},
        {"poi__delins.docx", "python-docx__having-images.docx"},
        {"python-docx__having-images.docx", "poi__stress012.docx"},
        {"poi__stress012.docx", "mammoth.js__external-picture.docx"},
        {"mammoth.js__external-picture.docx", "pandoc__lists_restart_8367.docx"},
        {"pandoc__lists_restart_8367.docx", "poi__DiffFirstPageHeadFoot.docx"},
        {"poi__DiffFirstPageHeadFoot.docx", "pandoc__track_changes_move.docx"},
        {"pandoc__track_changes_move.docx", "pandoc__table_captions_with_field.docx"},
        {"pandoc__table_captions_with_field.docx", "pandoc__nested_anchors_in_header.docx"},
        {"pandoc__nested_anchors_in_header.docx", "poi__form_footnotes.docx"},
        {"poi__form_footnotes.docx", "python-docx__comments-rich-para.docx"},
        {"python-docx__comments-rich-para.docx", "pandoc__drop_cap.docx"},
        {"pandoc__drop_cap.docx", "poi__61745.docx"},
        {"poi__61745.docx", "poi__headerPic.docx"},
        {"poi__headerPic.docx", "pandoc__textbox_image.docx"},
        {"pandoc__textbox_image.docx", "mammoth.js__tiny-picture-target-base-relative.docx"},
        {"mammoth.js__tiny-picture-target-base-relative.docx", "python-docx__par-hlink-frags.docx"},
        {"python-docx__par-hlink-frags.docx", "poi__60316.docx"},
        {"poi__60316.docx", "mammoth.js__footnote-hyperlink.docx"},
        {"mammoth.js__footnote-hyperlink.docx", "poi__checkboxes.docx"},
        {"poi__checkboxes.docx", "poi__EmbeddedDocument.docx"},
        {"poi__EmbeddedDocument.docx", "pandoc__alternate_document_path.docx"},
        {"pandoc__alternate_document_path.docx", "poi__drawing.docx"},
        {"poi__drawing.docx", "poi__61787.docx"},
        {"poi__61787.docx", "mammoth.js__utf8-bom.docx"},
        {"pandoc__lists_restart_8367.docx", "pandoc__sdt_elements.docx",
         "python-docx__sty-having-no-styles-part.docx"},
        {"mammoth.js__footnote-hyperlink.docx", "pandoc__track_changes_move.docx",
         "mammoth.js__external-picture.docx"},
        {"pandoc__diagram.docx", "poi__61745.docx", "pandoc__lists_level_override.docx"},
        {"python-docx__par-hlink-frags.docx", "pandoc__tables.docx",
         "python-docx__sct-first-page-hdrftr.docx"},
        {"poi__Bug60341.docx", "poi__Bug54849.docx", "mammoth.js__utf8-bom.docx"},
        {"poi__headerPic.docx", "pandoc__link_in_notes.docx", "poi__55733.docx"},
        {"python-docx__doc-odd-even-hdrs.docx", "python-docx__shp-inline-shape-access.docx",
         "pandoc__lists.docx"},
        {"poi__61470.docx", "mammoth.js__text-box.docx", "pandoc__table_captions_with_field.docx"},
        {"poi__bug57031.docx", "poi__60316.docx", "poi__form_footnotes.docx"},
        {"mammoth.js__footnotes.docx", "python-docx__comments-rich-para.docx",
         "poi__EmbeddedDocument.docx"},
        {"pandoc__drop_cap.docx", "poi__bug59058.docx", "pandoc__image_vml_as_object.docx"},
        {"pandoc__links.docx", "pandoc__textbox_image.docx", "pandoc__unicode.docx"},
    };
    return combos;
}

// Joins the names for failure messages, so that a.docx and b.docx become "a.docx + b.docx". The
// separator goes before each name except the first, which finds the result still empty.
std::string label(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& n : names) {
        out += (out.empty() ? "" : " + ") + n;
    }
    return out;
}

// The same position in both lists is the same document: the merge is given the paths, while the
// checks compare its output with the bytes.
struct Inputs
{
    std::vector<std::string> paths;
    std::vector<std::string> bytes;
};

// The names are appended to the folder as it is given, so it must end with a slash. A name listed
// twice is read twice and keeps two places, as the merges of a document with itself need.
Inputs read_inputs(const std::string& corpus, const std::vector<std::string>& names)
{
    Inputs in;
    for (const auto& n : names) {
        in.paths.push_back(corpus + n);
        in.bytes.push_back(test::read_file(in.paths.back()));
    }
    return in;
}

TEST(RealPairs, TheFixedSelectionMergesSoundly)
{
    const std::string shared = test::shared_dir();
    if (shared.empty()) {
        GTEST_SKIP() << "the shared corpus is not beside the repository";
    }
    for (const auto& names : selection()) {
        // Adds the names to any failure in this round of the loop; without them a reported problem
        // would not say which combination caused it.
        SCOPED_TRACE(label(names));
        const Inputs in = read_inputs(shared + "/corpus/", names);
        // Comparing with an empty list, rather than asking whether there are problems, makes a
        // failure print the problems themselves. The inputs' bytes go along so that what was
        // already wrong in them is not held against the merge.
        EXPECT_EQ(test::output_problems(merge_to_memory(in.paths), in.bytes), Lines{});
    }
}

// Lists the .docx files directly in the corpus folder, without going into subfolders. Directory
// iteration has no fixed order, so the names are sorted to make runs follow the same sequence.
std::vector<std::string> corpus_names(const std::string& shared)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(shared + "/corpus")) {
        const std::string name = entry.path().filename().string();
        // The length is tested first because size() - 5 would wrap around for a shorter name and
        // compare would then throw. A file named just ".docx" is left out too, and the comparison
        // respects case, so "A.DOCX" does not count.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".docx") == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A document merged after itself collides with itself everywhere: every id, part name, bookmark,
// style and list is taken.
TEST(RealPairs, EachDocumentAfterItself)
{
    const std::string shared = test::shared_dir();
    if (shared.empty()) {
        GTEST_SKIP() << "the shared corpus is not beside the repository";
    }
    const std::vector<std::string> names = corpus_names(shared);
    // With an empty list the loop below would run no merge and the test would pass without having
    // checked anything.
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The same path is given twice, so the document is both the master and the one appended to
        // it.
        const Inputs in = read_inputs(shared + "/corpus/", {name, name});
        EXPECT_EQ(test::output_problems(merge_to_memory(in.paths), in.bytes), Lines{});
    }
}

// The same with every option, which carry section properties and styles on paths of their own.
TEST(RealPairs, EachDocumentAfterItselfWithEveryOption)
{
    const std::string shared = test::shared_dir();
    if (shared.empty()) {
        GTEST_SKIP() << "the shared corpus is not beside the repository";
    }
    MergeSettings settings;
    // The four options are turned on by position, not by name, so this line depends on their order
    // and number.
    settings.options = {true, true, true, true};
    for (const auto& name : corpus_names(shared)) {
        SCOPED_TRACE(name);
        const Inputs in = read_inputs(shared + "/corpus/", {name, name});
        Lines problems = test::output_problems(merge_to_memory(in.paths, settings), in.bytes);
        // Kept sections end the body with the last document's own section properties.
        problems.erase(std::remove_if(problems.begin(), problems.end(),
                                      [](const std::string& p) {
                                          // A backward search from position 0 can match at the
                                          // start alone, so this tells whether the line begins
                                          // with that text. Problems that mention it further on
                                          // are kept.
                                          return p.rfind("body section properties:", 0) == 0;
                                      }),
                       problems.end());
        // With those lines taken out, whatever is left counts as a failure, just as in the test
        // without options.
        EXPECT_EQ(problems, Lines{});
    }
}

TEST(Schema, MergedPartsRaiseNoErrorTheInputsDidNotRaise)
{
    const std::string shared = test::shared_dir();
    if (shared.empty()) {
        GTEST_SKIP() << "the shared corpus is not beside the repository";
    }
    // The schema is loaded once, ahead of the loop, and the one validator then serves every
    // combination.
    const test::SchemaValidator schema(shared + "/ooxml-schemas/ISO-IEC29500-4_2016/wml.xsd");
    for (const auto& names : selection()) {
        SCOPED_TRACE(label(names));
        const Inputs in = read_inputs(shared + "/corpus/", names);
        // The check gets the output and the inputs together, since real documents may break the
        // schema themselves; just the errors that are new in the output are compared with the
        // empty list.
        EXPECT_EQ(test::new_schema_errors(schema, merge_to_memory(in.paths), in.bytes), Lines{});
    }
}

} // namespace
} // namespace quirebind
