// A recipe's text as input, read as `quirebind-merge --recipe` reads one: a recipe is taken, or
// refused with a RecipeError. Anything else thrown (a YAML exception, std::bad_alloc), a crash
// or memory past the run's limit is a finding; so is a text the scan before the YAML reader lets
// through that the reader builds deeper or larger than the scan's limits.
#include "recipe/recipe_limits.h"

#include <quirebind/recipe.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder the recipes' relative paths start from: a.docx, b.docx and chapters/c.docx are
// there, so that a recipe naming them is read to the end.
std::string documents_folder;

void make_documents_folder()
{
    char folder[] = "/tmp/quirebind-fuzz-recipe-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    documents_folder = folder;
    const std::string chapters = documents_folder + "/chapters";
    ::mkdir(chapters.c_str(), 0700);
    for (const std::string name : {"/a.docx", "/b.docx", "/chapters/c.docx"}) {
        if (std::FILE* f = std::fopen((documents_folder + name).c_str(), "wb")) {
            std::fclose(f);
        }
    }
}

void remove_documents_folder()
{
    for (const std::string name : {"/a.docx", "/b.docx", "/chapters/c.docx", "/chapters", ""}) {
        ::remove((documents_folder + name).c_str());
    }
}

// How deep `node` nests collections (0 for a scalar), counting its nodes into `nodes`.
std::size_t depth_of(const YAML::Node& node, std::size_t& nodes)
{
    ++nodes;
    std::size_t deepest = 0;
    if (node.IsSequence()) {
        for (const YAML::Node& child : node) {
            deepest = std::max(deepest, depth_of(child, nodes));
        }
        return deepest + 1;
    }
    if (node.IsMap()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            deepest = std::max({deepest, depth_of(it->first, nodes), depth_of(it->second, nodes)});
        }
        return deepest + 1;
    }
    return 0;
}

// The scan never counts less than the reader builds: what it lets through nests no deeper, and
// holds no more nodes, than its limits.
void check_scan_against_reader(const std::string& text)
{
    try {
        quirebind::check_recipe_size(text, "fuzz.yaml");
    } catch (const quirebind::RecipeError&) {
        return;
    }
    // Aliases share nodes, and one inside its own anchor makes a cycle.
    if (text.find('*') != std::string::npos) {
        return;
    }
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception&) {
        return;
    }
    std::size_t nodes = 0;
    const std::size_t depth = depth_of(root, nodes);
    if (depth > quirebind::max_recipe_depth || nodes > quirebind::max_recipe_tokens) {
        std::fprintf(stderr, "the scan let through %zu levels and %zu nodes\n", depth, nodes);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    make_documents_folder();
    std::atexit(remove_documents_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_scan_against_reader(text);
    try {
        const quirebind::Recipe recipe =
            quirebind::parse_recipe(text, "fuzz.yaml", documents_folder, {});
        // A recipe that is taken lists a master and at least one more document.
        if (recipe.documents().size() < 2) {
            std::fprintf(stderr, "a recipe was taken with %zu documents\n",
                         recipe.documents().size());
            std::abort();
        }
    } catch (const quirebind::RecipeError& e) {
        // A refusal names the recipe first, as every recipe error does.
        if (std::string(e.what()).rfind("fuzz.yaml:", 0) != 0) {
            std::fprintf(stderr, "a recipe error without its place: %s\n", e.what());
            std::abort();
        }
    }
    return 0;
}
