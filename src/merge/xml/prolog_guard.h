#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quirebind {

// Watches the start of an XML part for a document type declaration, which packages may not
// carry and which is where entity tricks live. Fed the raw bytes in order, it decides as soon as
// the root element starts. Parts must be UTF-8 or UTF-16 (with or without a byte-order mark),
// and an XML declaration may not name another encoding: anything else is refused before the
// parser sees it.
class PrologGuard
{
public:
    enum class Verdict { undecided, clean, doctype, bad_encoding };

    Verdict feed(const char* data, std::size_t size);
    Verdict verdict() const { return verdict_; }
    // Once decided: whether the part is UTF-8 (the bytes are then the text).
    bool utf8() const { return encoding_ == Encoding::utf8; }

private:
    enum class Encoding { unknown, utf8, utf16le, utf16be };
    enum class State { text, lt, bang, bang_dash, pi, pi_question, comment, comment_dash1,
                       comment_dash2 };

    void step(char32_t c);
    void check_declaration();

    Verdict verdict_ = Verdict::undecided;
    Encoding encoding_ = Encoding::unknown;
    State state_ = State::text;
    unsigned char head_[4] = {};
    std::size_t head_size_ = 0;
    bool have_odd_byte_ = false;
    unsigned char odd_byte_ = 0;
    bool at_start_ = true;     // nothing but a byte-order mark read yet
    bool in_declaration_ = false;
    std::string declaration_; // the XML declaration's text, as far as it goes
};

} // namespace quirebind
