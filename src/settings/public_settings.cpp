// The public face of the settings table: its rows for the readers, and the settings of a
// document and of a merge, each holding the one form the merge reads.
#include <quirebind/settings.h>

#include "settings/setting_table.h"

namespace quirebind {

using detail::DocumentValues;
using detail::MergeValues;
using detail::SettingRow;

std::string_view SettingInfo::key() const { return row_->key; }
std::string_view SettingInfo::option() const { return row_->option; }
std::string_view SettingInfo::keyword() const { return row_->keyword; }
SettingKind SettingInfo::kind() const { return row_->kind; }
std::vector<std::string_view> SettingInfo::words() const
{
    // The views point into the table's static strings, so they outlive the returned vector. The
    // vector is empty for a row that lists no words.
    return {row_->words.begin(), row_->words.end()};
}
long long SettingInfo::minimum() const { return row_->minimum; }
long long SettingInfo::maximum() const { return row_->maximum; }
// The scope is a set of bits, so more than one of these three can hold. "start" is both per
// document and for every document, while "into" is per document alone.
bool SettingInfo::per_document() const { return (row_->scope & detail::document) != 0; }
bool SettingInfo::for_every_document() const { return (row_->scope & detail::every_document) != 0; }
bool SettingInfo::per_merge() const { return (row_->scope & detail::merge) != 0; }
std::string_view SettingInfo::value_name() const
{
    return row_->kind == SettingKind::flag ? "" : row_->value_name;
}
std::string_view SettingInfo::help() const { return row_->help; }
std::string_view SettingInfo::default_value() const { return row_->default_value; }
// A string_view must not be built from a null pointer, so a row without an alias reads as "".
std::string_view SettingInfo::alias() const { return row_->alias == nullptr ? "" : row_->alias; }
std::string_view SettingInfo::alias_value() const
{
    return row_->alias_value == nullptr ? "" : row_->alias_value;
}
std::string_view SettingInfo::alias_help() const
{
    return row_->alias_help == nullptr ? "" : row_->alias_help;
}

std::vector<SettingInfo> setting_table()
{
    std::vector<SettingInfo> table;
    for (const SettingRow& row : detail::setting_rows()) {
        table.push_back(SettingInfo(row));
    }
    return table;
}

SettingError::~SettingError() = default;

namespace {

// Finds the row or throws, so callers can use the reference unchecked. A key that exists in
// another scope counts as unknown too: "start" asked of a merge is refused with the list
// "update-fields, replace-input". `spelled` affects the message only.
const SettingRow& row_named(std::string_view key, unsigned scope, std::string_view spelled)
{
    const SettingRow* row = detail::find_row(key, scope);
    if (row == nullptr) {
        throw SettingError("unknown setting '" + std::string(spelled.empty() ? key : spelled) +
                           "' (known: " + detail::listed_keys(scope) + ")");
    }
    return *row;
}

// One shared bit is enough for find_row, so this mask finds "into", which has only the document
// bit, as well as the rows that have both.
constexpr unsigned document_scope = detail::document | detail::every_document;

} // namespace

DocumentSettings::DocumentSettings() : values_(std::make_unique<DocumentValues>()) {}
DocumentSettings::DocumentSettings(const DocumentSettings& other)
    : values_(std::make_unique<DocumentValues>(*other.values_))
{
}
// Moves the contents into a new DocumentValues instead of taking the pointer. The moved-from
// object keeps a non-null values_, which the other members dereference without a test.
DocumentSettings::DocumentSettings(DocumentSettings&& other)
    : values_(std::make_unique<DocumentValues>(std::move(*other.values_)))
{
}
DocumentSettings& DocumentSettings::operator=(const DocumentSettings& other)
{
    *values_ = *other.values_;
    return *this;
}
DocumentSettings& DocumentSettings::operator=(DocumentSettings&& other)
{
    *values_ = std::move(*other.values_);
    return *this;
}
DocumentSettings::~DocumentSettings() = default;
DocumentSettings::DocumentSettings(const DocumentValues& values)
    : values_(std::make_unique<DocumentValues>(values))
{
}

DocumentSettings& DocumentSettings::set(std::string_view key, const SettingValue& value,
                                        std::string_view spelled)
{
    // Lookup and check both throw before anything is stored, so a refused call leaves the settings
    // as they were. Storing marks the setting as given even when the value equals its default.
    const SettingRow& row = row_named(key, document_scope, spelled);
    row.store_document(*values_,
                       detail::checked_value(row, value, spelled.empty() ? key : spelled));
    return *this;
}

bool DocumentSettings::given(std::string_view key) const
{
    // An unknown key throws here; it does not answer false. A value taken over by or_else counts
    // as given if it was given in the fallback.
    return row_named(key, document_scope, key).given_document(*values_);
}

SettingValue DocumentSettings::get(std::string_view key) const
{
    return row_named(key, document_scope, key).load_document(*values_);
}

// Tests a rule between two settings that set() cannot judge one at a time, and set() does not call
// it. `spell` turns keys into the caller's own names for the message; an empty function leaves the
// keys as they are.
void DocumentSettings::check(const std::function<std::string(std::string_view key)>& spell) const
{
    const auto name = [&spell](std::string_view key) {
        return spell ? spell(key) : std::string(key);
    };
    // Only an explicit "continue" clashes with restart-at. Giving restart-at alone passes, because
    // restart_page_numbers is then not given, and so does giving it with "restart".
    if (values_->first_page_number.given() && values_->restart_page_numbers.given() &&
        !*values_->restart_page_numbers) {
        throw SettingError(name("page-numbers") + ": continue and " + name("restart-at") +
                           " do not go together");
    }
}

DocumentSettings DocumentSettings::or_else(const DocumentSettings& fallback) const
{
    // The fallbacks are written to this copy while the tests below read *values_. If they read the
    // copy, page-numbers taken from the fallback would make its group look given and keep out the
    // fallback's restart-at.
    DocumentSettings result(*this);
    const auto rows = detail::setting_rows();
    for (const SettingRow& row : rows) {
        // Rows for the merge alone have no document functions, so they must be skipped before
        // given_document is called.
        if (row.fall_back_document == nullptr) {
            continue;
        }
        // A row of a group falls back only when the group has no row given here.
        bool group_given = row.given_document(*values_);
        // With page-numbers: continue given here and restart-at: 5 in the fallback, the row
        // restart-at finds its group given and does not take the 5. Rows with an empty group
        // depend on themselves alone.
        for (const SettingRow& other : rows) {
            if (*row.group != '\0' && std::string_view(row.group) == other.group &&
                other.given_document != nullptr) {
                group_given = group_given || other.given_document(*values_);
            }
        }
        if (!group_given) {
            row.fall_back_document(*result.values_, *fallback.values_);
        }
    }
    return result;
}

Settings::Settings() : values_(std::make_unique<MergeValues>()) {}
Settings::Settings(const Settings& other) : values_(std::make_unique<MergeValues>(*other.values_))
{
}
// As with DocumentSettings, the contents move and the source keeps its own values_.
Settings::Settings(Settings&& other)
    : values_(std::make_unique<MergeValues>(std::move(*other.values_)))
{
}
Settings& Settings::operator=(const Settings& other)
{
    *values_ = *other.values_;
    return *this;
}
Settings& Settings::operator=(Settings&& other)
{
    *values_ = std::move(*other.values_);
    return *this;
}
Settings::~Settings() = default;

Settings& Settings::set(std::string_view key, const SettingValue& value, std::string_view spelled)
{
    const SettingRow& row = row_named(key, detail::merge, spelled);
    row.store_merge(*values_, detail::checked_value(row, value, spelled.empty() ? key : spelled));
    return *this;
}

bool Settings::given(std::string_view key) const
{
    return row_named(key, detail::merge, key).given_merge(*values_);
}

SettingValue Settings::get(std::string_view key) const
{
    return row_named(key, detail::merge, key).load_merge(*values_);
}

Settings Settings::or_else(const Settings& fallback) const
{
    Settings result(*this);
    // Each merge row falls back by itself; groups are not looked at here. The callbacks are
    // outside the table, so the result keeps this object's and takes none from the fallback.
    for (const SettingRow& row : detail::setting_rows()) {
        if (row.fall_back_merge != nullptr) {
            row.fall_back_merge(*result.values_, *fallback.values_);
        }
    }
    // The recipe is no Choice and has no given flag, so an empty one counts as not given.
    if (result.values_->recipe.empty()) {
        result.values_->recipe = fallback.values_->recipe;
    }
    // Folders add up where settings override: this object's come first, then the fallback's, with
    // duplicates kept.
    result.values_->empty_folders.insert(result.values_->empty_folders.end(),
                                         fallback.values_->empty_folders.begin(),
                                         fallback.values_->empty_folders.end());
    return result;
}

// There is one callback of each sort, so a second call replaces the first.
Settings& Settings::on_progress(Progress progress)
{
    values_->progress = std::move(progress);
    return *this;
}
const Progress& Settings::progress() const { return values_->progress; }

Settings& Settings::on_notice(std::function<void(const std::string& message)> notice)
{
    values_->notice = std::move(notice);
    return *this;
}
const std::function<void(const std::string& message)>& Settings::notice() const
{
    return values_->notice;
}

Settings& Settings::on_before_commit(std::function<void()> before_commit)
{
    values_->before_commit = std::move(before_commit);
    return *this;
}

Settings& Settings::read_from_recipe(std::string recipe)
{
    values_->recipe = std::move(recipe);
    return *this;
}

Settings& Settings::add_empty_folder(EmptyFolder folder)
{
    // Repeated calls accumulate, unlike the setters around this one, which overwrite.
    values_->empty_folders.push_back(std::move(folder));
    return *this;
}

Settings& Settings::on_reading(std::function<void(const std::string& name)> reading)
{
    values_->reading = std::move(reading);
    return *this;
}

} // namespace quirebind
