/*
 * Checks, before a merge, whether its output file is also one of its inputs. The output's device
 * and inode are looked up once and compared with the recipe's, then with those of the documents in
 * their order. A match ends in a refusal, a document left out with a notice, or a document kept
 * because replacing it was allowed.
 */
#include "merge/output_guard.h"

#include "quoted.h"

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace quirebind {

namespace {

// Inode numbers are unique within one device, so both are needed to tell files apart.
struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The file a path names, its links followed; nothing when there is none.
std::optional<FileId> file_id(const std::string& path)
{
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> standard_input_id()
{
    struct stat st = {};
    // A pipe or terminal is not a file the output could overwrite; a recipe redirected from a
    // regular file is.
    if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return FileId{st.st_dev, st.st_ino};
}

} // namespace

std::vector<MergeDocument> guard_output(const std::vector<MergeDocument>& documents,
                                        const std::string& output, bool replace_input,
                                        const std::string& recipe,
                                        const std::function<void(const std::string&)>& notice)
{
    const std::optional<FileId> target = file_id(output);
    if (!target) {
        return documents;
    }
    const std::string refused = "cannot write " + quoted(output) + ": it is ";
    if (!recipe.empty()) {
        const bool piped = recipe == "-";
        // `target` holds a value here, so a recipe that has no file id compares unequal.
        if ((piped ? standard_input_id() : file_id(recipe)) == target) {
            throw OutputRefused(refused +
                                    (piped ? "the recipe read from standard input"
                                           : "the recipe " + quoted(recipe)) +
                                    ", which the merge reads",
                                false);
        }
    }
    std::vector<MergeDocument> kept;
    kept.reserve(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const MergeDocument& document = documents[i];
        // A document given as bytes in memory is kept without looking at its path. One whose path
        // cannot be looked up is kept too.
        if (document.data.data() != nullptr || file_id(document.path) != target) {
            kept.push_back(document);
            continue;
        }
        // Tested before replace_input, so the output found in a folder is left out even when
        // replacing is allowed.
        if (!document.folder.empty()) {
            if (notice) {
                notice(quoted(document.path) +
                       " is the output, so it is not merged as a "
                       "document of the folder " +
                       quoted(document.folder));
            }
            continue;
        }
        if (!replace_input) {
            // Documents are numbered from 1 with the master as the first: index 2 is called
            // "document 3".
            const std::string which =
                i == 0 ? "the master " : "document " + std::to_string(i + 1) + ", ";
            throw OutputRefused(refused + which + quoted(document.path) + ", which the merge reads",
                                true);
        }
        kept.push_back(document);
    }
    return kept;
}

} // namespace quirebind
