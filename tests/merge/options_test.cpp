// The merge's options, each on its own and all together: every output also passes the output
// check against its inputs and the schema comparison.
#include "docx_builder.h"
#include "fixture_xml.h"
#include "merge/merge.h"
#include "output_check.h"
#include "package_view.h"
#include "schema_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace quirebind {
namespace {

using test::DocxBuilder;
using test::PackageView;
using test::TempDir;
using test::xpath;
using namespace test::fixture;

using Lines = std::vector<std::string>;

const test::SchemaValidator* schema()
{
    static const std::unique_ptr<test::SchemaValidator> loaded =
        test::shared_dir().empty()
            ? nullptr
            : std::make_unique<test::SchemaValidator>(test::shared_dir() +
                                                      "/ooxml-schemas/ISO-IEC29500-4_2016/wml.xsd");
    return loaded.get();
}

// Merges `docs` (master first) with `options` and runs the output check and the schema
// comparison on the result. Under keep_sections the body's closing section properties are the
// last document's by design, so the check's "body section properties" line, which describes
// the plain merge, is left out there.
std::string merged(const std::vector<DocxBuilder>& docs, const MergeOptions& options)
{
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        inputs.push_back(docs[i].bytes());
        paths.push_back(dir.file("in" + std::to_string(i) + ".docx"));
        test::write_file(paths.back(), inputs.back());
    }
    MergeSettings settings;
    settings.options = options;
    const std::string out = merge_to_memory(paths, settings);
    Lines problems = test::output_problems(out, inputs);
    if (options.keep_sections) {
        problems.erase(std::remove_if(problems.begin(), problems.end(),
                                      [](const std::string& line) {
                                          return line.rfind("body section properties", 0) == 0;
                                      }),
                       problems.end());
    }
    EXPECT_EQ(problems, Lines{}) << "the output check";
    if (schema() != nullptr) {
        EXPECT_EQ(test::new_schema_errors(*schema(), out, inputs), Lines{}) << "the schema";
    }
    return out;
}

std::string first(xmlDoc* doc, const std::string& expression, xmlNode* context = nullptr)
{
    const Lines values = xpath(doc, expression, context);
    return values.empty() ? std::string() : values.front();
}

std::string main_related(PackageView& pkg, const std::string& type)
{
    const auto parts = pkg.related(pkg.main_part(), type);
    return parts.empty() ? std::string() : parts.front();
}

std::string settings_part(const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:settings" + decl_w +
           ">" + children + "</w:settings>";
}

DocxBuilder with_settings(const std::string& children)
{
    DocxBuilder doc;
    doc.part("word/settings.xml", settings_part(children), settings_type)
        .relationship("word/document.xml", "rIdS", settings_rel, "settings.xml");
    return doc;
}

// ---------------------------------------------------------------------------------------------
// --update-fields

struct UpdateFieldsCase
{
    const char* name;
    std::optional<std::string> master_settings; // children of w:settings; none: no part
    bool option;
    Lines expected; // local names of the output's settings children, in order
};

TEST(UpdateFields, TheSettingsAskForAnUpdateInTheirSchemaOrder)
{
    const UpdateFieldsCase cases[] = {
        {"between the settings before and after it",
         "<w:zoom w:percent=\"100\"/><w:defaultTabStop w:val=\"720\"/><w:compat/><w:rsids/>", true,
         {"zoom", "defaultTabStop", "updateFields", "compat", "rsids"}},
        {"last when nothing comes after it", "<w:zoom w:percent=\"100\"/>", true,
         {"zoom", "updateFields"}},
        {"an update turned off is turned on", "<w:updateFields w:val=\"false\"/><w:compat/>", true,
         {"updateFields", "compat"}},
        {"a master without settings gets them", std::nullopt, true, {"updateFields"}},
        {"without the option, nothing changes", "<w:zoom w:percent=\"100\"/><w:compat/>", false,
         {"zoom", "compat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocxBuilder master = c.master_settings ? with_settings(*c.master_settings) : DocxBuilder();
        MergeOptions options;
        options.update_fields = c.option;
        PackageView pkg(merged({master, DocxBuilder()}, options));
        const std::string part = main_related(pkg, "settings");
        if (!c.master_settings && !c.option) {
            EXPECT_EQ(part, "");
            continue;
        }
        ASSERT_FALSE(part.empty());
        Lines names;
        for (xmlNode* n : test::xpath_nodes(pkg.xml(part), "/w:settings/*")) {
            names.emplace_back(reinterpret_cast<const char*>(n->name));
        }
        EXPECT_EQ(names, c.expected);
        if (c.option) {
            EXPECT_EQ(xpath(pkg.xml(part), "/w:settings/w:updateFields/@w:val"), Lines{});
            EXPECT_EQ(pkg.content_type(part), settings_type);
        }
    }
}

} // namespace
} // namespace quirebind
