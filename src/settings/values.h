#pragma once

// The one form settings take from the table that reads them to the merge that acts on them.
#include "settings/choice.h"

#include <quirebind/document.h>
#include <quirebind/settings.h>

#include <functional>
#include <string>
#include <vector>

namespace quirebind::detail {

// What the merge does with one later document. Every default is the plain merge's.
struct DocumentValues
{
    Choice<SectionStart> start{SectionStart::continuous};
    // Its own page set-up, headers and footers, page numbering and columns: its closing section
    // properties end its content.
    Choice<bool> keep_sections{false};
    // The look of its styles where they differ from the master's.
    Choice<bool> keep_formatting{false};
    // Its first page is numbered `first_page_number`; its later sections continue as they did.
    Choice<bool> restart_page_numbers{false};
    Choice<int> first_page_number{1};
    // The number format of its pages ("decimal", "lowerRoman", ...); "" keeps the section's.
    Choice<std::string> page_number_format;
    // The master's slot its body replaces (a body paragraph reading "{{into}}"); "" appends it.
    Choice<std::string> into;

    // A restart-at alone is a restart; page-numbers says so either way.
    bool restarts_page_numbers() const
    {
        return restart_page_numbers.given() ? *restart_page_numbers : first_page_number.given();
    }
};

// What concerns the whole merge rather than one document.
struct MergeValues
{
    // The output asks the word processor to update its fields when it is opened.
    Choice<bool> update_fields{false};
    // The output may be one of the documents, which it then replaces.
    Choice<bool> replace_input{false};

    // The recipe the documents were read from ("-": standard input, "" for none): the output
    // is never it. Folder entries that held no document, told as notices.
    std::string recipe;
    std::vector<EmptyFolder> empty_folders;

    // The caller's hooks, which no table row sets.
    Progress progress;
    std::function<void(const std::string& message)> notice;
    std::function<void(const std::string& name)> reading;
    std::function<void()> before_commit;
};

} // namespace quirebind::detail
