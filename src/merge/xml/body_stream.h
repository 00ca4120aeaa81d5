#pragma once

#include "merge/xml/raw_scope.h"
#include "merge/xml/xml.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace quirebind {

// Reads a main document part as a stream and hands over each child of the body (and of the
// root) as soon as it is complete; the child is freed right after. A main part of hundreds of
// megabytes is never held whole, and each piece is still warm in the cache when it is used.
//
// A handler may take children of the body as bytes: each is then scanned (RawBlock) and offered
// before any tree is built, and only those it declines, or the scan cannot take, go through the
// parser. Everything else of the part (the root, the body's start and end, what follows) is read
// by the parser as usual.
class BodyStream
{
public:
    class Handler
    {
    public:
        virtual ~Handler() = default;
        // The root element's start tag has been read (its attributes and declarations are in).
        virtual void root(xmlNode* root) = 0;
        // The body's start tag has been read.
        virtual void body_start(xmlNode* body) = 0;
        // A complete child of the body: an element, a comment or a processing instruction.
        virtual void body_child(xmlNode* child) = 0;
        virtual void body_end(xmlNode* body) = 0;
        // A complete child of the root other than the body, or a comment or processing
        // instruction outside the root (`inside_root` false).
        virtual void other(xmlNode* node, bool inside_root) = 0;

        // Whether children of the body may be offered as bytes first (raw_block).
        virtual bool takes_raw_blocks() const { return false; }
        // A complete child of the body as it was read, with the namespace bindings in force
        // there. False to have it read as a tree and handed over by body_child instead.
        virtual bool raw_block(const RawBlock& block, const RawScope& scope)
        {
            (void)block;
            (void)scope;
            return false;
        }
    };

    // Fills `buffer` with up to `size` bytes of the part and returns how many, 0 at its end;
    // throws Error when they cannot be read.
    using Read = std::function<std::size_t(char* buffer, std::size_t size)>;

    // `document` and `part` name what is read in messages; a body child of more than
    // `max_block_elements` elements is refused.
    BodyStream(Read read, std::string document, std::string part, std::uint64_t max_block_elements);
    // Reads the whole part. Throws Error naming the document and the part, or whatever `read`
    // or a handler threw.
    void run(Handler& handler);

    [[noreturn]] void fail(const std::string& reason) const;

private:
    struct Callbacks;
    class Reading;
    Read read_;
    std::string document_;
    std::string part_;
    std::uint64_t max_block_elements_;
};

} // namespace quirebind
