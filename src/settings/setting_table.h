#pragma once

#include "settings/values.h"

#include <quirebind/settings.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quirebind::detail {

// Where a setting may be given.
enum Scope : unsigned {
    document = 1,       // for one document
    every_document = 2, // for every document (a recipe's defaults, an option, a keyword)
    merge = 4,          // for the whole merge
};

// One row of the settings table: how each reader names the setting, what it takes, and where
// the value goes. A new setting is a row here and the code that acts on its value.
struct SettingRow
{
    const char* key = "";     // a recipe's
    const char* option = "";  // the command's long option, "" for none
    const char* keyword = ""; // Python's
    SettingKind kind = SettingKind::flag;
    std::span<const char* const> words{}; // what a word setting takes, in the order messages list
    long long minimum = 0;
    long long maximum = 0;
    unsigned scope = 0; // Scope bits
    // Rows of one group fall back to another layer together or not at all: a document that says
    // page-numbers: continue takes no restart-at from the defaults.
    const char* group = "";
    const char* value_name = ""; // in the help, for an option that takes a value
    const char* help = "";
    const char* default_value = "";
    // A command-line flag that gives the setting one value ("page-breaks" for start: new-page).
    const char* alias = nullptr;
    const char* alias_value = nullptr;
    const char* alias_help = nullptr;
    // The message for a value it does not take: $name is the setting as the caller spells it,
    // $value the value given, $words, $minimum and $maximum what it takes. "" for the kind's own
    // ("$name is true or false").
    const char* problem = "";
    // Stores a value the row has checked (a flag's bool, a word's index, a number, a name).
    void (*store_document)(DocumentValues&, const SettingValue&) = nullptr;
    void (*store_merge)(MergeValues&, const SettingValue&) = nullptr;
    // The value as given or defaulted, as the readers' types have it.
    SettingValue (*load_document)(const DocumentValues&) = nullptr;
    SettingValue (*load_merge)(const MergeValues&) = nullptr;
    bool (*given_document)(const DocumentValues&) = nullptr;
    bool (*given_merge)(const MergeValues&) = nullptr;
    // Takes the fallback's value where `own` was not given one.
    void (*fall_back_document)(DocumentValues& own, const DocumentValues& fallback) = nullptr;
    void (*fall_back_merge)(MergeValues& own, const MergeValues& fallback) = nullptr;
};

std::span<const SettingRow> setting_rows();

// The row named `key` that may be given where `scope` says, or null.
const SettingRow* find_row(std::string_view key, unsigned scope);

// `value` checked against `row` and put in its stored form (a word as its index). Throws
// SettingError naming the setting as `spelled`.
SettingValue checked_value(const SettingRow& row, const SettingValue& value,
                           std::string_view spelled);

// The refusal of a value that is not of the row's kind at all (a list where a word is meant).
[[noreturn]] void refuse_kind(const SettingRow& row, std::string_view spelled);

// The words of `row` as messages list them: "continuous, new-page, odd-page or even-page".
std::string listed_words(const SettingRow& row);

// The keys of the rows given where `scope` says, in table order, joined by ", ".
std::string listed_keys(unsigned scope);

} // namespace quirebind::detail
