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
};

// A recipe that cannot be used. Its message names the recipe, the line and the column
// ("book.yaml:7:5: unknown key 'strat'"); `unreadable` tells a file that cannot be read (the
// recipe itself, or a document it names) from a recipe that cannot be understood.
class QUIREBIND_API RecipeError : public Error
{
public:
    RecipeError(const std::string& message, bool unreadable)
        : Error(message), unreadable_(unreadable)
    {
    }
    bool unreadable() const { return unreadable_; }

private:
    bool unreadable_;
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
    bool replaceable() const { return replaceable_; }

private:
    bool replaceable_;
};

} // namespace quirebind
