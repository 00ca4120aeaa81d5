#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quirebind {

// Bad usage of a command: the message names the argument and what is wrong with it.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One option a command knows: its long name without the dashes ("output"), its one-letter name
// (0 for none) and whether it takes a value.
struct OptionName
{
    std::string_view long_name;
    char short_name = 0;
    bool takes_value = false;
};

// One argument as read: an option (its index in the table, and its value if it takes one) or,
// with no index, an operand.
struct ReadArgument
{
    std::optional<std::size_t> option;
    std::string value;
};

// Reads a command's arguments one at a time, in order, by getopt_long's rules with operands
// returned where they stand: "--name", "--name=VALUE" and "--name VALUE", any prefix of a long
// name that only one option starts with (an exact name wins over longer ones), "-x", "-xVALUE"
// and "-x VALUE", one-letter flags grouped ("-ab"); "-" alone is an operand and "--" makes every
// later argument one. A value is taken whatever it looks like, as getopt takes it.
class ArgumentReader
{
public:
    ArgumentReader(const std::vector<std::string>& args, std::span<const OptionName> table);

    // The next argument, or nothing once all are read. Throws UsageError.
    std::optional<ReadArgument> next();

private:
    ReadArgument long_option(const std::string& arg);
    ReadArgument short_option(const std::string& arg);
    std::size_t find_long(std::string_view name) const;
    std::string value_for(std::string_view spelled);

    const std::vector<std::string>& args_;
    std::span<const OptionName> table_;
    std::size_t index_ = 0;
    // Inside a group of one-letter options ("-ab"): where the next letter is, or 0.
    std::size_t letter_ = 0;
    bool operands_only_ = false;
};

} // namespace quirebind
