/*
 * Holds the one table that says what each setting is called, which values it takes and which field
 * stores it, along with the code that checks values against it. A value given by a caller goes
 * through find_row to its row, then through checked_value, which turns it into a bool, a number, a
 * word's index or a name, and then to the row's store function. That order matters, because the
 * store functions read the variant as the checked type without testing it. Values that do not fit
 * end in refuse, which builds the message from the row and throws SettingError. The table is
 * constant and static, so pointers and spans into it stay valid.
 */
#include "settings/setting_table.h"

#include "settings/slot_name.h"

#include <climits>
#include <cstddef>

namespace quirebind::detail {

namespace {

// The order is part of the meaning: a word's index is cast to SectionStart when stored and back to
// an index when loaded, so the list must stay in step with that enum.
constexpr const char* starts[] = {"continuous", "new-page", "odd-page", "even-page"};
// "restart" must stay at index 1, which the row's store and load functions rely on.
constexpr const char* page_numbers[] = {"continue", "restart"};
// As w:pgNumType w:fmt names them.
constexpr const char* number_formats[] = {"decimal", "lowerRoman", "upperRoman", "lowerLetter",
                                          "upperLetter"};

// The index is not checked, so the caller must keep it below row.words.size().
const char* word_of(const SettingRow& row, std::size_t index) { return row.words[index]; }

// Adapters from a row's checked value to a field of the one form, and back.
template <auto field> void store_flag(DocumentValues& v, const SettingValue& value)
{
    // Works on a checked value only, since std::get throws if the variant holds text. The
    // assignment goes through Choice::operator=, which also marks the setting as given.
    v.*field = std::get<bool>(value);
}
// The dereference takes the plain bool out of the Choice, so the variant holds a bool and not the
// wrapper.
template <auto field> SettingValue load_flag(const DocumentValues& v) { return *(v.*field); }
template <auto field> bool given(const DocumentValues& v) { return (v.*field).given(); }
template <auto field> bool given_merge(const MergeValues& v) { return (v.*field).given(); }
template <auto field> void fall_back(DocumentValues& own, const DocumentValues& fallback)
{
    (own.*field).fall_back_to(fallback.*field);
}
// Copies the value together with its given flag, so chained layers still know whether any of them
// gave the setting.
template <auto field> void fall_back_merge(MergeValues& own, const MergeValues& fallback)
{
    (own.*field).fall_back_to(fallback.*field);
}

// The order here is the order of listed_keys and of the public table. A row needs all four
// functions (store, load, given, fall back) for the scope it names, because set, get and given
// call them without a null test; those of the other scope stay null. The designated initialisers
// must follow the order of SettingRow's fields.
const SettingRow rows[] = {
    {.key = "start",
     .option = "start",
     .keyword = "start",
     .kind = SettingKind::word,
     .words = starts,
     .scope = document | every_document,
     .group = "",
     .value_name = "KIND",
     .help = "start every later document: continuous, new-page, odd-page or even-page",
     .default_value = "continuous",
     .alias = "page-breaks",
     .alias_value = "new-page",
     .alias_help = "start every later document on a new page",
     .problem = "",
     .store_document =
         [](DocumentValues& v, const SettingValue& value) {
             // The value is already a word's index here: "odd-page" arrives as 2.
             v.start = static_cast<SectionStart>(std::get<long long>(value));
         },
     .load_document = [](const DocumentValues& v) -> SettingValue {
         // The enum's number is used as an index without a bounds check, so every SectionStart a
         // document can hold needs its word in `starts`.
         return std::string(starts[static_cast<std::size_t>(*v.start)]);
     },
     .given_document = given<&DocumentValues::start>,
     .fall_back_document = fall_back<&DocumentValues::start>},
    {.key = "keep-sections",
     .option = "keep-sections",
     .keyword = "keep_sections",
     .kind = SettingKind::flag,
     .scope = document | every_document,
     .group = "",
     .value_name = "",
     .help = "keep each document's page set-up, headers, footers and page numbering",
     .default_value = "false",
     .problem = "",
     .store_document = store_flag<&DocumentValues::keep_sections>,
     .load_document = load_flag<&DocumentValues::keep_sections>,
     .given_document = given<&DocumentValues::keep_sections>,
     .fall_back_document = fall_back<&DocumentValues::keep_sections>},
    {.key = "keep-formatting",
     .option = "keep-source-formatting",
     .keyword = "keep_formatting",
     .kind = SettingKind::flag,
     .scope = document | every_document,
     .group = "",
     .value_name = "",
     .help = "keep later documents' look where styles differ",
     .default_value = "false",
     .problem = "",
     .store_document = store_flag<&DocumentValues::keep_formatting>,
     .load_document = load_flag<&DocumentValues::keep_formatting>,
     .given_document = given<&DocumentValues::keep_formatting>,
     .fall_back_document = fall_back<&DocumentValues::keep_formatting>},
    {.key = "page-numbers",
     .option = "page-numbers",
     .keyword = "page_numbers",
     .kind = SettingKind::word,
     .words = page_numbers,
     .scope = document | every_document,
     .group = "page numbering",
     .value_name = "restart",
     .help = "number every later document's pages from 1 (continue: on from the page "
             "before, the default)",
     .default_value = "continue",
     .problem = "",
     .store_document =
         [](DocumentValues& v, const SettingValue& value) {
             // "continue" stores false but still counts as given. That lets
             // DocumentSettings::check tell a stated "continue" from no setting at all.
             v.restart_page_numbers = std::get<long long>(value) == 1;
         },
     .load_document = [](const DocumentValues& v) -> SettingValue {
         return std::string(page_numbers[v.restarts_page_numbers() ? 1 : 0]);
     },
     .given_document = given<&DocumentValues::restart_page_numbers>,
     .fall_back_document = fall_back<&DocumentValues::restart_page_numbers>},
    {.key = "restart-at",
     .option = "",
     .keyword = "restart_at",
     .kind = SettingKind::number,
     .minimum = 0,
     .maximum = INT_MAX,
     .scope = document | every_document,
     .group = "page numbering",
     .value_name = "N",
     .help = "number the document's pages from N (a restart)",
     .default_value = "1",
     .problem = "$name is a page number (0 or more)",
     .store_document =
         [](DocumentValues& v, const SettingValue& value) {
             // The cast cannot lose anything, because the row's maximum is INT_MAX and the value
             // was checked against it. Raising the maximum would break this.
             v.first_page_number = static_cast<int>(std::get<long long>(value));
         },
     .load_document = [](const DocumentValues& v) -> SettingValue {
         return static_cast<long long>(*v.first_page_number);
     },
     .given_document = given<&DocumentValues::first_page_number>,
     .fall_back_document = fall_back<&DocumentValues::first_page_number>},
    {.key = "page-number-format",
     .option = "page-number-format",
     .keyword = "page_number_format",
     .kind = SettingKind::word,
     .words = number_formats,
     .scope = document | every_document,
     .group = "",
     .value_name = "FORMAT",
     .help = "number every later document's pages as decimal, lowerRoman, upperRoman, "
             "lowerLetter or upperLetter (i, ii, iii is lowerRoman)",
     .default_value = "",
     .problem = "",
     .store_document =
         [](DocumentValues& v, const SettingValue& value) {
             // Stores the word itself and not its index, so loading hands the string back without
             // a look at the list.
             v.page_number_format =
                 std::string(number_formats[static_cast<std::size_t>(std::get<long long>(value))]);
         },
     .load_document = [](const DocumentValues& v) -> SettingValue { return *v.page_number_format; },
     .given_document = given<&DocumentValues::page_number_format>,
     .fall_back_document = fall_back<&DocumentValues::page_number_format>},
    {.key = "into",
     .option = "",
     .keyword = "into",
     .kind = SettingKind::name,
     .scope = document,
     .group = "",
     .value_name = "SLOT",
     .help = "put the document where the master's paragraph reads {{SLOT}}",
     .default_value = "",
     .problem = "$name '$value' is not a slot's name (the master's paragraph reads {{name}}; "
                "give the name without braces or spaces)",
     .store_document = [](DocumentValues& v,
                          const SettingValue& value) { v.into = std::get<std::string>(value); },
     .load_document = [](const DocumentValues& v) -> SettingValue { return *v.into; },
     .given_document = given<&DocumentValues::into>,
     .fall_back_document = fall_back<&DocumentValues::into>},
    {.key = "update-fields",
     .option = "update-fields",
     .keyword = "update_fields",
     .kind = SettingKind::flag,
     .scope = merge,
     .group = "",
     .value_name = "",
     .help = "have the word processor update fields (contents, page numbers) on opening",
     .default_value = "false",
     .problem = "",
     .store_merge = [](MergeValues& v,
                       const SettingValue& value) { v.update_fields = std::get<bool>(value); },
     .load_merge = [](const MergeValues& v) -> SettingValue { return *v.update_fields; },
     .given_merge = given_merge<&MergeValues::update_fields>,
     .fall_back_merge = fall_back_merge<&MergeValues::update_fields>},
    {.key = "replace-input",
     .option = "replace-input",
     .keyword = "replace_input",
     .kind = SettingKind::flag,
     .scope = merge,
     .group = "",
     .value_name = "",
     .help = "let the output be one of the documents, which it then replaces (never the "
             "recipe); without it, that is refused",
     .default_value = "false",
     .problem = "",
     .store_merge = [](MergeValues& v,
                       const SettingValue& value) { v.replace_input = std::get<bool>(value); },
     .load_merge = [](const MergeValues& v) -> SettingValue { return *v.replace_input; },
     .given_merge = given_merge<&MergeValues::replace_input>,
     .fall_back_merge = fall_back_merge<&MergeValues::replace_input>},
};

// The flag words a recipe's YAML takes for true and false.
constexpr const char* true_words[] = {"true", "True", "TRUE", "yes", "Yes", "YES",
                                      "on",   "On",   "ON",   "y",   "Y"};
// Matching is exact, so only the listed spellings work: "Off" is false, while "oFF" or "0" is
// refused.
constexpr const char* false_words[] = {"false", "False", "FALSE", "no", "No", "NO",
                                       "off",   "Off",   "OFF",   "n",  "N"};

// Replaces each occurrence in one pass from the left. The search resumes after the inserted text,
// so a replacement that contains the mark is not expanded again and the loop ends. The mark must
// not be empty, as an empty one would match at every position.
std::string replaced(std::string text, std::string_view mark, std::string_view by)
{
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + by.size())) {
        text.replace(at, mark.size(), by);
    }
    return text;
}

// What is neither text nor a number is read as a bool, so std::get is the last step.
std::string value_text(const SettingValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* number = std::get_if<long long>(&value)) {
        return std::to_string(*number);
    }
    return std::get<bool>(value) ? "true" : "false";
}

// Uses the row's own message if it has one, else the one for its kind. For "start" given "odd" the
// result is "unknown start 'odd' (continuous, new-page, odd-page or even-page)".
[[noreturn]] void refuse(const SettingRow& row, const SettingValue& value, std::string_view spelled)
{
    std::string problem = row.problem;
    if (problem.empty()) {
        switch (row.kind) {
        case SettingKind::flag:
            problem = "$name is true or false";
            break;
        case SettingKind::word:
            problem = "unknown $name '$value' ($words)";
            break;
        case SettingKind::number:
            problem = "$name is a number from $minimum to $maximum";
            break;
        case SettingKind::name:
            problem = "$name '$value' is not a name";
            break;
        }
    }
    problem = replaced(problem, "$words", listed_words(row));
    problem = replaced(problem, "$minimum", std::to_string(row.minimum));
    problem = replaced(problem, "$maximum", std::to_string(row.maximum));
    // The caller's value goes in last, so a value that happens to read "$name" or "$words" is
    // shown as typed and not expanded.
    problem = replaced(problem, "$name", spelled);
    throw SettingError(replaced(problem, "$value", value_text(value)));
}

// Reads an optional sign and decimal digits, nothing else: spaces, points and other characters
// give nullopt.
std::optional<long long> number_in(std::string_view text)
{
    std::size_t at = text.starts_with('+') || text.starts_with('-') ? 1 : 0;
    // The first test catches both the empty text (0 == 0) and a lone sign (1 == 1). Twenty
    // characters are room for a sign and the 19 digits of LLONG_MAX.
    if (at == text.size() || text.size() > 20) {
        return std::nullopt;
    }
    long long n = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return std::nullopt;
        }
        // Tested before multiplying, since signed overflow is undefined. The limit is
        // 922337203685477579; times 10 plus a last digit of 9 it gives 9223372036854775799, which
        // still fits. Beyond it the result is an extreme value, which the range test in
        // checked_value refuses for the table's number row.
        if (n > (LLONG_MAX - 9) / 10) {
            return text.starts_with('-') ? LLONG_MIN : LLONG_MAX; // far out of any range
        }
        n = n * 10 + (text[at] - '0');
    }
    // n is never negative here, so negating it cannot overflow. "-0" gives 0.
    return text.starts_with('-') ? -n : n;
}

} // namespace

std::span<const SettingRow> setting_rows() { return rows; }

// Any shared scope bit is a match, and the first matching row in table order wins. A scope of 0
// finds nothing.
const SettingRow* find_row(std::string_view key, unsigned scope)
{
    for (const SettingRow& row : rows) {
        if (key == row.key && (row.scope & scope) != 0) {
            return &row;
        }
    }
    return nullptr;
}

// Accepts a value in its own type or as text, and returns the form the store functions expect:
// "yes" becomes true, "restart" becomes 1 and "12" becomes the number 12. It either returns a
// valid value or throws.
SettingValue checked_value(const SettingRow& row, const SettingValue& value,
                           std::string_view spelled)
{
    // Null when the value is not text, so each use below tests it first.
    const std::string* text = std::get_if<std::string>(&value);
    switch (row.kind) {
    case SettingKind::flag:
        if (const bool* b = std::get_if<bool>(&value)) {
            return *b;
        }
        if (text != nullptr) {
            for (const char* word : true_words) {
                if (*text == word) {
                    return true;
                }
            }
            for (const char* word : false_words) {
                if (*text == word) {
                    return false;
                }
            }
        }
        // refuse does not return, so control cannot run on into the next case.
        refuse(row, value, spelled);
    case SettingKind::word:
        // A word must come as text; a number is not taken as an index, so 1 for "start" is
        // refused.
        if (text != nullptr) {
            for (std::size_t i = 0; i < row.words.size(); ++i) {
                if (*text == word_of(row, i)) {
                    // The cast makes the variant hold a long long, which is the type the word
                    // rows' store functions ask for.
                    return static_cast<long long>(i);
                }
            }
        }
        refuse(row, value, spelled);
    case SettingKind::number: {
        std::optional<long long> n;
        // A bool is no number, so true for restart-at leaves n empty and is refused.
        if (const long long* given = std::get_if<long long>(&value)) {
            n = *given;
        } else if (text != nullptr) {
            n = number_in(*text);
        }
        // The empty case must be tested before n is read. Both bounds are allowed: restart-at
        // takes 0 and 2147483647, but neither -1 nor 2147483648.
        if (!n || *n < row.minimum || *n > row.maximum) {
            refuse(row, value, spelled);
        }
        return *n;
    }
    case SettingKind::name:
        // The null test comes first because valid_slot_name is given the text itself.
        if (text == nullptr || !valid_slot_name(*text)) {
            refuse(row, value, spelled);
        }
        return *text;
    }
    // Reached only if row.kind holds none of the listed kinds; it keeps the function from ending
    // without a value.
    refuse(row, value, spelled);
}

// Words and names get a message of their own because their usual ones quote the value, and here
// there is none to quote.
void refuse_kind(const SettingRow& row, std::string_view spelled)
{
    switch (row.kind) {
    case SettingKind::word:
        throw SettingError(std::string(spelled) + " is a word (" + listed_words(row) + ")");
    case SettingKind::name:
        throw SettingError(std::string(spelled) + " is the name of a slot");
    case SettingKind::flag:
    case SettingKind::number:
        break;
    }
    // The empty string only fills the parameter: the flag and number messages in use have no
    // $value, so it does not show.
    refuse(row, std::string(), spelled);
}

std::string listed_words(const SettingRow& row)
{
    std::string list;
    for (std::size_t i = 0; i < row.words.size(); ++i) {
        if (i > 0) {
            // The last word is joined by " or " and earlier ones by a comma, so two words read
            // "continue or restart". A single word gets no separator, and a row without words
            // gives "".
            list += i + 1 == row.words.size() ? " or " : ", ";
        }
        list += row.words[i];
    }
    return list;
}

std::string listed_keys(unsigned scope)
{
    std::string list;
    for (const SettingRow& row : rows) {
        // A row that matches on several bits is still listed once. For every_document alone the
        // list leaves out "into".
        if ((row.scope & scope) != 0) {
            list += list.empty() ? "" : ", ";
            list += row.key;
        }
    }
    return list;
}

} // namespace quirebind::detail
