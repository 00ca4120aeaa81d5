#include "merge/xml/prolog_guard.h"

namespace quirebind {

namespace {
constexpr char32_t other = 0xFFFF; // any character outside ASCII: never markup

bool is_space(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

PrologGuard::Verdict PrologGuard::feed(const char* data, std::size_t size)
{
    std::size_t i = 0;
    // The first four bytes tell the encoding (XML 1.0, appendix F).
    while (encoding_ == Encoding::unknown && i < size) {
        head_[head_size_++] = static_cast<unsigned char>(data[i++]);
        const unsigned char* h = head_;
        if (head_size_ >= 2 && ((h[0] == 0xFE && h[1] == 0xFF) || (h[0] == 0xFF && h[1] == 0xFE))) {
            encoding_ = h[0] == 0xFE ? Encoding::utf16be : Encoding::utf16le;
            if (head_size_ == 2) {
                break;
            }
        }
        if (head_size_ < 4) {
            continue;
        }
        if ((h[0] == 0 && h[1] == 0) || (h[2] == 0 && h[3] == 0) || h[0] == 0x4C) {
            // UCS-4 or EBCDIC
            verdict_ = Verdict::bad_encoding;
            return verdict_;
        }
        std::size_t skip = 0;
        if (h[0] == 0xEF && h[1] == 0xBB && h[2] == 0xBF) {
            encoding_ = Encoding::utf8;
            skip = 3;
        } else if (h[0] == 0 && h[1] != 0) {
            encoding_ = Encoding::utf16be;
        } else if (h[0] != 0 && h[1] == 0) {
            encoding_ = Encoding::utf16le;
        } else {
            encoding_ = Encoding::utf8;
        }
        // Replay the head through the scanner.
        if (encoding_ == Encoding::utf8) {
            for (std::size_t k = skip; k < 4 && verdict_ == Verdict::undecided; ++k) {
                step(h[k] < 0x80 ? h[k] : other);
            }
        } else {
            for (std::size_t k = 0; k + 1 < 4 && verdict_ == Verdict::undecided; k += 2) {
                const unsigned unit = encoding_ == Encoding::utf16be ? (h[k] << 8) | h[k + 1]
                                                                      : (h[k + 1] << 8) | h[k];
                if (unit != 0xFEFF) {
                    step(unit < 0x80 ? unit : other);
                }
            }
        }
    }
    for (; i < size && verdict_ == Verdict::undecided; ++i) {
        const unsigned char b = static_cast<unsigned char>(data[i]);
        if (encoding_ == Encoding::utf8) {
            step(b < 0x80 ? b : other);
            continue;
        }
        if (!have_odd_byte_) {
            have_odd_byte_ = true;
            odd_byte_ = b;
            continue;
        }
        have_odd_byte_ = false;
        const unsigned unit = encoding_ == Encoding::utf16be ? (odd_byte_ << 8) | b
                                                              : (b << 8) | odd_byte_;
        step(unit < 0x80 ? unit : other);
    }
    return verdict_;
}

void PrologGuard::check_declaration()
{
    // <?xml version="1.0" encoding="..."?>: only UTF-8 and UTF-16 are allowed in a package.
    const std::string& d = declaration_;
    if (d.size() < 4 || d.compare(0, 3, "xml") != 0 || !is_space(static_cast<unsigned char>(d[3]))) {
        return;
    }
    const auto at = d.find("encoding");
    if (at == std::string::npos) {
        return;
    }
    std::size_t i = at + 8;
    while (i < d.size() && is_space(static_cast<unsigned char>(d[i]))) {
        ++i;
    }
    if (i >= d.size() || d[i] != '=') {
        return;
    }
    ++i;
    while (i < d.size() && is_space(static_cast<unsigned char>(d[i]))) {
        ++i;
    }
    if (i >= d.size() || (d[i] != '"' && d[i] != '\'')) {
        return;
    }
    const char quote = d[i];
    const auto end = d.find(quote, i + 1);
    std::string name = d.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
    for (char& ch : name) {
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    }
    if (name != "utf-8" && name != "utf8" && name != "utf-16" && name != "utf-16le" &&
        name != "utf-16be" && name != "utf16") {
        verdict_ = Verdict::bad_encoding;
    }
}

void PrologGuard::step(char32_t c)
{
    if (in_declaration_) {
        if (c == '?' || c == '>') {
            // The end is checked below; a '?' inside the declaration does not occur.
        } else if (declaration_.size() < 512) {
            declaration_ += c < 0x80 ? static_cast<char>(c) : '?';
        }
    }
    switch (state_) {
    case State::text:
        if (c == '<') {
            state_ = State::lt;
        } else if (!is_space(c)) {
            at_start_ = false;
            verdict_ = Verdict::clean; // not well-formed: the parser reports it
        }
        break;
    case State::lt:
        if (c == '?') {
            state_ = State::pi;
            in_declaration_ = at_start_;
            at_start_ = false;
        } else if (c == '!') {
            at_start_ = false;
            state_ = State::bang;
        } else {
            verdict_ = Verdict::clean; // the root element starts
        }
        break;
    case State::bang:
        if (c == '-') {
            state_ = State::bang_dash;
        } else if (c == 'D') {
            verdict_ = Verdict::doctype;
        } else {
            verdict_ = Verdict::clean;
        }
        break;
    case State::bang_dash:
        if (c == '-') {
            state_ = State::comment;
        } else {
            verdict_ = Verdict::clean;
        }
        break;
    case State::pi:
        if (c == '?') {
            state_ = State::pi_question;
        }
        break;
    case State::pi_question:
        state_ = c == '>' ? State::text : c == '?' ? State::pi_question : State::pi;
        if (state_ == State::text && in_declaration_) {
            in_declaration_ = false;
            check_declaration();
        }
        break;
    case State::comment:
        if (c == '-') {
            state_ = State::comment_dash1;
        }
        break;
    case State::comment_dash1:
        state_ = c == '-' ? State::comment_dash2 : State::comment;
        break;
    case State::comment_dash2:
        state_ = c == '>' ? State::text : c == '-' ? State::comment_dash2 : State::comment;
        break;
    }
}

} // namespace quirebind
