#include "recipe/recipe_limits.h"

#include "quoted.h"

#include <algorithm>
#include <vector>

namespace quirebind {

namespace {

bool is_break(char c) { return c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_flow_indicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// A scan of the text in one pass. It splits the text as the YAML reader's scanner does, closely
// enough to see every collection it would open and every token it would keep: where the two
// could differ, the scan takes a character as structure (it may count more than the reader,
// never less). Text that is not YAML is left for the reader to report.
class ShapeScan
{
public:
    ShapeScan(const std::string& text, const std::string& name) : text_(text), name_(name) {}

    void run()
    {
        // UTF-16 and UTF-32 (a byte-order mark, or zero bytes among the first four) are read
        // by yaml-cpp after decoding; the scan reads bytes, so they are refused.
        const auto byte = [this](std::size_t k) {
            return k < text_.size() ? static_cast<unsigned char>(text_[k]) : 1u;
        };
        if ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE) ||
            byte(0) == 0 || byte(1) == 0 || byte(2) == 0 || byte(3) == 0) {
            refuse(0, "the recipe is UTF-16 or UTF-32 text; save it as UTF-8");
        }
        if (text_.size() > max_recipe_size) {
            // Where the text passes the limit, for the message.
            for (i_ = 0; i_ < max_recipe_size; ++i_) {
                if (text_[i_] == '\n') {
                    ++line_;
                    line_start_ = i_ + 1;
                }
            }
            refuse(i_, "the recipe is over 1 MB, which no recipe is");
        }
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            i_ = line_start_ = 3;
        }
        while (i_ < text_.size()) {
            if (!flow_.empty()) {
                flow_item();
            } else {
                block_line();
            }
        }
    }

private:
    // Past the end reads as a line break.
    char at(std::size_t k) const { return k < text_.size() ? text_[k] : '\n'; }
    bool ends_word(std::size_t k) const { return is_blank(at(k)) || is_break(at(k)); }
    std::size_t column(std::size_t k) const { return k - line_start_; }

    // Past the line break at i_ ("\r\n" is one).
    void newline()
    {
        i_ += text_[i_] == '\r' && at(i_ + 1) == '\n' ? 2 : 1;
        ++line_;
        line_start_ = i_;
    }

    [[noreturn]] void refuse(std::size_t k, const std::string& reason) const
    {
        throw RecipeError(name_ + ":" + std::to_string(line_) + ":" +
                              std::to_string(column(k) + 1) + ": " + reason,
                          false);
    }

    void token(std::size_t k)
    {
        if (++tokens_ > max_recipe_tokens) {
            refuse(k, "more than " + std::to_string(max_recipe_tokens) +
                          " YAML tokens, which no recipe has");
        }
    }

    void check_depth(std::size_t k) const
    {
        if (block_.size() + flow_.size() > max_recipe_depth) {
            refuse(k, "nested more than " + std::to_string(max_recipe_depth) +
                          " levels deep, which no recipe is");
        }
    }

    // A block collection, a sequence (at a "- ") or a mapping (at a key), may begin at k; its
    // column is its indentation. A sequence may stand at its mapping's column, as a key's value.
    void open_block(std::size_t k, bool sequence)
    {
        const std::size_t c = column(k);
        if (!sequence && !block_.empty() && block_.back().column == c && block_.back().sequence) {
            block_.pop_back(); // a key: the sequence at its column has ended
        }
        if (block_.empty() || block_.back().column < c ||
            (block_.back().column == c && block_.back().sequence != sequence)) {
            block_.push_back({c, sequence});
            check_depth(k);
        }
    }

    // A collection in brackets ('[' or '{').
    void open_flow()
    {
        token(i_);
        flow_.push_back(text_[i_]);
        check_depth(i_);
        ++i_;
    }

    void close_flow()
    {
        token(i_);
        if (flow_.back() == pair) {
            flow_.pop_back();
        }
        if (!flow_.empty()) {
            flow_.pop_back();
        }
        ++i_;
    }

    void skip_to_line_end()
    {
        while (i_ < text_.size() && !is_break(text_[i_])) {
            ++i_;
        }
    }

    // A quoted scalar, which may run over lines; i_ is on its opening quote.
    void quoted_scalar()
    {
        token(i_);
        const char quote = text_[i_++];
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (is_break(c)) {
                newline();
            } else if (quote == '"' && c == '\\') {
                ++i_;
                if (i_ < text_.size() && !is_break(text_[i_])) {
                    ++i_;
                }
            } else if (c == quote && quote == '\'' && at(i_ + 1) == '\'') {
                i_ += 2;
            } else if (c == quote) {
                ++i_;
                return;
            } else {
                ++i_;
            }
        }
    }

    // An anchor, tag or alias: one token up to the next space or flow indicator (where the
    // reader may go on, a tag's brackets, the scan counts more).
    void property()
    {
        token(i_);
        ++i_;
        while (i_ < text_.size() && !ends_word(i_) && !is_flow_indicator(text_[i_])) {
            ++i_;
        }
    }

    // The lines of a literal or folded block scalar (| or >), which are text: the first that is
    // not blank sets their indentation, if it is past `parent`; lines from it on that are
    // indented as much, and blank ones, belong to the scalar.
    void skip_block_scalar(std::size_t parent)
    {
        skip_to_line_end();
        std::size_t indent = 0;
        bool first = true;
        while (i_ < text_.size()) {
            std::size_t k = i_ + (text_[i_] == '\r' && at(i_ + 1) == '\n' ? 2 : 1);
            const std::size_t start = k;
            while (k < text_.size() && text_[k] == ' ') {
                ++k;
            }
            const bool blank = k >= text_.size() || is_break(text_[k]);
            if (!blank) {
                if (first) {
                    indent = k - start;
                    first = false;
                    if (indent <= parent) {
                        return;
                    }
                } else if (k - start < indent) {
                    return;
                }
            }
            newline();
            skip_to_line_end();
        }
    }

    // One line outside brackets, from its start.
    void block_line()
    {
        std::size_t k = i_;
        while (k < text_.size() && text_[k] == ' ') {
            ++k;
        }
        const std::size_t indent = k - line_start_;
        i_ = k;
        if (i_ >= text_.size()) {
            return;
        }
        if (is_break(text_[i_]) || text_[i_] == '#' || (indent == 0 && text_[i_] == '%')) {
            skip_to_line_end();
            if (i_ < text_.size()) {
                newline();
            }
            return;
        }
        if (indent == 0 && (text_.compare(i_, 3, "---") == 0 || text_.compare(i_, 3, "...") == 0) &&
            ends_word(i_ + 3)) {
            block_.clear();
            token(i_);
            i_ += 3;
        } else {
            while (!block_.empty() && block_.back().column > indent) {
                block_.pop_back();
            }
        }
        rest_of_block_line(indent);
    }

    // The rest of a line outside brackets, up to and past its line break, or up to the
    // bracket that opens a flow collection (past it).
    void rest_of_block_line(std::size_t indent)
    {
        // After a mapping's ": " on this line, a node is a value, not a collection of the block.
        bool value = false;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (is_break(c)) {
                newline();
                return;
            }
            if (is_blank(c)) {
                ++i_;
                continue;
            }
            if (c == '#') {
                skip_to_line_end();
                continue;
            }
            if (c == ':') {
                token(i_);
                ++i_;
                value = true;
                continue;
            }
            if ((c == '-' || c == '?') && ends_word(i_ + 1)) {
                token(i_);
                open_block(i_, c == '-');
                ++i_;
                continue;
            }
            if (c == '[' || c == '{') {
                open_flow();
                return;
            }
            if (!value) {
                open_block(i_, false);
            }
            if (c == ']' || c == '}' || c == ',') {
                token(i_); // out of place; the reader says so
                ++i_;
            } else if (c == '"' || c == '\'') {
                quoted_scalar();
            } else if (c == '|' || c == '>') {
                token(i_);
                skip_block_scalar(block_.empty() ? indent : std::max(indent, block_.back().column));
            } else if (c == '&' || c == '!' || c == '*') {
                property();
            } else {
                plain_scalar_in_block();
            }
        }
    }

    // Up to ": ", " #" or the line's end.
    void plain_scalar_in_block()
    {
        token(i_);
        ++i_;
        while (i_ < text_.size() && !is_break(text_[i_])) {
            if (text_[i_] == ':' && ends_word(i_ + 1)) {
                return;
            }
            if (text_[i_] == '#' && is_blank(text_[i_ - 1])) {
                return;
            }
            ++i_;
        }
    }

    // One thing inside brackets: an indicator, a scalar, a comment or a line break.
    void flow_item()
    {
        const char c = text_[i_];
        if (is_break(c)) {
            newline();
            return;
        }
        if (is_blank(c)) {
            ++i_;
            return;
        }
        if (c == '#') {
            skip_to_line_end();
            return;
        }
        if (c == '[' || c == '{') {
            open_flow();
            return;
        }
        if (c == ']' || c == '}') {
            close_flow();
            if (flow_.empty()) {
                // The rest of the line: a comment, or the ": " of a collection used as a key.
                rest_of_block_line(block_.empty() ? 0 : block_.back().column);
            }
            return;
        }
        if (c == ',' || c == ':' || (c == '?' && ends_word(i_ + 1))) {
            token(i_);
            if (c == ',' && flow_.back() == pair) {
                flow_.pop_back();
            } else if (c != ',' && flow_.back() == '[') {
                // "[a: b]": a mapping of one pair inside the sequence, one level deeper.
                flow_.push_back(pair);
                check_depth(i_);
            }
            ++i_;
            return;
        }
        if (c == '"' || c == '\'') {
            quoted_scalar();
            return;
        }
        if (c == '&' || c == '!' || c == '*') {
            property();
            return;
        }
        token(i_);
        ++i_;
        while (i_ < text_.size()) {
            const char d = text_[i_];
            if (is_break(d) || is_flow_indicator(d) ||
                (d == ':' && (ends_word(i_ + 1) || is_flow_indicator(at(i_ + 1)))) ||
                (d == '#' && is_blank(text_[i_ - 1]))) {
                return;
            }
            ++i_;
        }
    }

    const std::string& text_;
    const std::string& name_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    // The block collections open at this point, outermost first.
    struct BlockLevel
    {
        std::size_t column;
        bool sequence;
    };
    std::vector<BlockLevel> block_;
    // The collections in brackets open at this point: '[', '{', or `pair` for a mapping of one
    // pair that a ':' makes inside a '['.
    static constexpr char pair = 'p';
    std::vector<char> flow_;
    std::size_t tokens_ = 0;
};

} // namespace

void check_recipe_size(const std::string& text, const std::string& name)
{
    ShapeScan(text, name).run();
}

} // namespace quirebind
