/*
 * Turns a command's argument list into options and operands, one per call of next(). The position
 * is kept between calls in index_ (the argument) and letter_ (the place inside a group of
 * one-letter options), and next() hands each argument to long_option or short_option. Both look
 * the name up in the table, fetch a separate value through value_for, and throw UsageError on bad
 * input.
 */
#include "cli/command_line.h"

namespace quirebind {

ArgumentReader::ArgumentReader(const std::vector<std::string>& args,
                               std::span<const OptionName> table)
    : args_(args), table_(table)
{
}

std::optional<ReadArgument> ArgumentReader::next()
{
    // A group is unfinished and index_ still points at it: "-ab" gives a and leaves letter_ at 2,
    // then this call gives b.
    if (letter_ != 0) {
        return short_option(args_[index_]);
    }
    if (index_ >= args_.size()) {
        return std::nullopt;
    }
    const std::string& arg = args_[index_];
    // The size test makes "-" and an empty argument operands.
    if (operands_only_ || arg.size() < 2 || arg[0] != '-') {
        ++index_;
        return ReadArgument{std::nullopt, arg};
    }
    if (arg == "--") {
        operands_only_ = true;
        ++index_;
        return next();
    }
    if (arg[1] == '-') {
        // Moved on first, since value_for reads the argument at index_.
        ++index_;
        return long_option(arg);
    }
    letter_ = 1;
    return short_option(arg);
}

ReadArgument ArgumentReader::long_option(const std::string& arg)
{
    const std::string_view body = std::string_view(arg).substr(2);
    const std::size_t equals = body.find('=');
    // Without an equals sign the position is npos, and substr then gives the whole body.
    const std::size_t found = find_long(body.substr(0, equals));
    const OptionName& option = table_[found];
    const std::string spelled = "--" + std::string(option.long_name);
    if (equals != std::string_view::npos) {
        if (!option.takes_value) {
            throw UsageError(spelled + " takes no value");
        }
        return {found, std::string(body.substr(equals + 1))};
    }
    if (option.takes_value) {
        return {found, value_for(spelled)};
    }
    return {found, ""};
}

ReadArgument ArgumentReader::short_option(const std::string& arg)
{
    const char letter = arg[letter_];
    const std::string spelled = std::string("-") + letter;
    std::size_t found = 0;
    while (found < table_.size() && table_[found].short_name != letter) {
        ++found;
    }
    if (found == table_.size()) {
        throw UsageError("unknown option " + spelled);
    }
    if (table_[found].takes_value) {
        // The rest of the argument is the value ("-oOUT"), else the next argument is.
        std::string rest = arg.substr(letter_ + 1);
        // The group ends here, so the next call starts on a fresh argument instead of inside this
        // one.
        letter_ = 0;
        ++index_;
        if (!rest.empty()) {
            return {found, std::move(rest)};
        }
        return {found, value_for(spelled)};
    }
    if (++letter_ == arg.size()) {
        letter_ = 0;
        ++index_;
    }
    return {found, ""};
}

std::size_t ArgumentReader::find_long(std::string_view name) const
{
    std::vector<std::size_t> starting;
    for (std::size_t i = 0; i < table_.size(); ++i) {
        if (table_[i].long_name == name) {
            return i;
        }
        // Candidates are only collected, as an exact match may still follow: "list" wins even
        // after "list-all". An empty name, as in "--=x", is no prefix of anything.
        if (!name.empty() && table_[i].long_name.starts_with(name)) {
            starting.push_back(i);
        }
    }
    if (starting.empty()) {
        throw UsageError("unknown option --" + std::string(name));
    }
    if (starting.size() > 1) {
        std::string message = "option --" + std::string(name) + " is ambiguous:";
        for (const std::size_t i : starting) {
            message += (i == starting.front() ? " --" : ", --") + std::string(table_[i].long_name);
        }
        throw UsageError(message);
    }
    return starting.front();
}

// Expects index_ to be past the option already, and steps over the value so that it is not read
// again as an argument.
std::string ArgumentReader::value_for(std::string_view spelled)
{
    if (index_ >= args_.size()) {
        throw UsageError(std::string(spelled) + " needs a value");
    }
    return args_[index_++];
}

} // namespace quirebind
