#pragma once

#include <quirebind/export.h>

#include <stdexcept>
#include <string>

namespace quirebind {

// The one failure the library throws. Its message is meant for the user: what was being done,
// to which file, and why it failed, in plain words ("cannot open 'b.docx': not a ZIP archive").
// quirebind-merge prints it after "quirebind-merge: ", the window after "Something went wrong: ".
class QUIREBIND_API Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    ~Error() override;
};

// A recipe that cannot be used. Its message names the recipe, the line and the column
// ("book.yaml:7:5: unknown key 'strat'"); `unreadable` tells a file that cannot be read (the
// recipe itself, or a document it names) from a recipe that cannot be understood.
class QUIREBIND_API RecipeError : public Error
{
public:
    RecipeError(const std::string& message, bool unreadable, std::string path = {}, int line = 0,
                int column = 0);
    ~RecipeError() override;
    bool unreadable() const { return unreadable_; }
    // Where in the recipe (as the message names it; "" and 0 when the recipe as a whole cannot
    // be read).
    const std::string& path() const { return path_; }
    int line() const { return line_; }
    int column() const { return column_; }

private:
    bool unreadable_;
    std::string path_;
    int line_;
    int column_;
};

// An output the merge will not write, because it is a file the merge reads: one of the
// documents (`replaceable`: the merge may replace it when told to, Settings::replace_input) or
// the recipe (never). Nothing is written. quirebind-merge takes it as bad usage.
class QUIREBIND_API OutputRefused : public Error
{
public:
    OutputRefused(const std::string& message, bool replaceable)
        : Error(message), replaceable_(replaceable)
    {
    }
    ~OutputRefused() override;
    bool replaceable() const { return replaceable_; }

private:
    bool replaceable_;
};

} // namespace quirebind
