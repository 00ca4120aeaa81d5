/*
 * Lists the .docx documents directly inside one folder, in natural order, as paths that begin with
 * the folder as given. Names are filtered as the directory is walked, and the collected paths are
 * sorted at the end because directory iteration has no defined order. A failure to open or to
 * advance ends in an Error, so no partial list is returned.
 */
#include "filelist/folder_scan.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "quoted.h"
#include "filelist/natural_keys.h"

namespace quirebind {

namespace {

bool is_document_name(const std::string& name)
{
    // Case matters: "a.DOCX" is left out. Names such as "~$report.docx" are the owner files Word
    // keeps beside an open document.
    return name.ends_with(".docx") && !name.starts_with("~$");
}

[[noreturn]] void throw_unreadable(const std::string& folder, const std::error_code& error)
{
    std::string reason = error.message();
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    throw Error("cannot read folder " + quoted(folder) + ": " + reason);
}

} // namespace

std::vector<std::string> folder_documents(const std::string& folder)
{
    const std::string prefix = folder.ends_with('/') ? folder : folder + '/';
    std::vector<std::string> paths;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        throw_unreadable(folder, error);
    }
    // NOTE: names are taken as they are; nothing is stat'ed, so sub-folders and dangling links
    // named like documents are kept too.
    const std::filesystem::directory_iterator end;
    while (entries != end) {
        std::string name = entries->path().filename().native();
        if (is_document_name(name)) {
            paths.push_back(prefix + name);
        }
        entries.increment(error);
        if (error) {
            throw_unreadable(folder, error);
        }
    }
    sort_naturally(paths);
    return paths;
}

} // namespace quirebind
