#pragma once

#include <quirebind/error.h>
#include <quirebind/export.h>
#include <quirebind/progress.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quirebind {

struct EmptyFolder;

namespace detail {
struct SettingRow;
struct DocumentValues;
struct MergeValues;
} // namespace detail

// How a later document's content begins.
enum class SectionStart {
    continuous, // right after what precedes it (the plain merge)
    new_page,
    odd_page, // on the next odd page (the word processor leaves a blank page where needed)
    even_page,
};

// The kind of value a setting takes.
enum class SettingKind {
    flag,   // true or false
    word,   // one of its words
    number, // a whole number from its minimum to its maximum
    name,   // the name of a slot of the master
};

// One setting of the table every reader of settings (a recipe, the command's options, the
// Python module) goes through: its names there, the values it takes, its default and its help.
class QUIREBIND_API SettingInfo
{
public:
    // As a recipe writes it ("keep-formatting").
    std::string_view key() const;
    // The command's long option without its dashes ("keep-source-formatting"); "" for none.
    std::string_view option() const;
    // The Python module's keyword and dict key ("keep_formatting").
    std::string_view keyword() const;
    SettingKind kind() const;
    // What a word setting takes, in the order messages list them.
    std::vector<std::string_view> words() const;
    long long minimum() const;
    long long maximum() const;
    // Given for one document (a recipe's entry, a Python input's dict).
    bool per_document() const;
    // Given for every document (a recipe's defaults, a command-line option, a Python keyword).
    bool for_every_document() const;
    // Given for the whole merge (a recipe's top level, an option, a keyword).
    bool per_merge() const;
    // What the option's value is called in the help ("KIND"); "" for a flag.
    std::string_view value_name() const;
    // One sentence for the command's help and the manual, without the option's name.
    std::string_view help() const;
    // The default, as a recipe would write it.
    std::string_view default_value() const;
    // A command-line flag that stands for one value of the setting ("page-breaks" for
    // start: new-page), its value and its help; "" for none.
    std::string_view alias() const;
    std::string_view alias_value() const;
    std::string_view alias_help() const;

private:
    friend std::vector<SettingInfo> setting_table();
    explicit SettingInfo(const detail::SettingRow& row) : row_(&row) {}
    const detail::SettingRow* row_;
};

// Every setting, in the order the help and the manual list them.
QUIREBIND_API std::vector<SettingInfo> setting_table();

// A setting's value as its reader has it: text from a recipe or a command line (a flag's text
// is true, false, yes, no, on or off), Python's own types.
using SettingValue = std::variant<bool, long long, std::string>;

// A setting given a value it does not take, or an unknown setting. The message names the
// setting as the caller spelled it ("unknown --start 'odd' (continuous, new-page, odd-page or
// even-page)").
class QUIREBIND_API SettingError : public Error
{
public:
    using Error::Error;
    ~SettingError() override;
};

// What the merge does with one later document. Every setting left unset is the plain merge's,
// or falls back to another layer's (see or_else).
class QUIREBIND_API DocumentSettings
{
public:
    DocumentSettings();
    DocumentSettings(const DocumentSettings& other);
    DocumentSettings(DocumentSettings&& other);
    DocumentSettings& operator=(const DocumentSettings& other);
    DocumentSettings& operator=(DocumentSettings&& other);
    ~DocumentSettings();
    // The library's own: settings made from the form the merge reads.
    DocumentSettings(const detail::DocumentValues& values);

    // Sets the setting `key` (a recipe's name) to `value`; `spelled` is the name messages give
    // it ("" for `key`). Throws SettingError for an unknown key or a value it does not take.
    DocumentSettings& set(std::string_view key, const SettingValue& value,
                          std::string_view spelled = {});
    // Whether `key` is set; its value (the default when it is not).
    bool given(std::string_view key) const;
    SettingValue get(std::string_view key) const;
    // Throws SettingError when settings given together contradict each other (page-numbers:
    // continue with restart-at); `spell` gives each key as the caller names it.
    void check(const std::function<std::string(std::string_view key)>& spell = {}) const;
    // These settings, with `fallback`'s where these leave one unset.
    DocumentSettings or_else(const DocumentSettings& fallback) const;

    // The form the merge reads (the library's own).
    const detail::DocumentValues& values() const { return *values_; }
    detail::DocumentValues& values() { return *values_; }

private:
    std::unique_ptr<detail::DocumentValues> values_;
};

// What concerns the whole merge rather than one document.
class QUIREBIND_API Settings
{
public:
    Settings();
    Settings(const Settings& other);
    Settings(Settings&& other);
    Settings& operator=(const Settings& other);
    Settings& operator=(Settings&& other);
    ~Settings();

    // As DocumentSettings::set, for the settings of the whole merge ("update-fields").
    Settings& set(std::string_view key, const SettingValue& value, std::string_view spelled = {});
    bool given(std::string_view key) const;
    SettingValue get(std::string_view key) const;
    // These settings, with `fallback`'s where these leave one unset; the hooks are these.
    Settings or_else(const Settings& fallback) const;

    // Told how far the merge is (see Progress).
    Settings& on_progress(Progress progress);
    const Progress& progress() const;
    // Told what the merge did that the user may not expect (a slot no document names, macros
    // left out), one line each; the output is written all the same.
    Settings& on_notice(std::function<void(const std::string& message)> notice);
    const std::function<void(const std::string& message)>& notice() const;
    // Called on the merge's thread once the output is complete, as the last thing before it is
    // committed: before it replaces the file (it is on the disk by then), before its first byte
    // goes to a stream or into the bytes returned. One that throws stops the merge: nothing is
    // written, and its exception reaches the caller as it was thrown. A host checks here what
    // should stop the merge at the end (a pending interrupt, warnings that are errors).
    Settings& on_before_commit(std::function<void()> before_commit);

    // The recipe the documents come from ("-": standard input): the output is never it.
    Settings& read_from_recipe(std::string recipe);
    // A folder entry that held no document: the merge says so, and a slot it was to fill is
    // told as one no document goes into.
    Settings& add_empty_folder(EmptyFolder folder);

    // Told the name of each document as the merge opens it (its path, or its name when it is
    // read from memory), after the progress hook, in the order they are merged.
    Settings& on_reading(std::function<void(const std::string& name)> reading);

    // The form the merge reads (the library's own).
    const detail::MergeValues& values() const { return *values_; }
    detail::MergeValues& values() { return *values_; }

private:
    std::unique_ptr<detail::MergeValues> values_;
};

} // namespace quirebind
