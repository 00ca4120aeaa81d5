// A recipe's text as input, read as `quirebind-merge --recipe` reads one: a recipe is taken, or
// refused with a RecipeError. Anything else thrown (a YAML exception, std::bad_alloc), a crash
// or memory past the run's limit is a finding.
#include "recipe/recipe.h"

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
    try {
        const quirebind::Recipe recipe =
            quirebind::parse_recipe(text, "fuzz.yaml", documents_folder, {});
        // A recipe that is taken lists a master and at least one more document.
        if (recipe.documents.size() < 2) {
            std::fprintf(stderr, "a recipe was taken with %zu documents\n",
                         recipe.documents.size());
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
