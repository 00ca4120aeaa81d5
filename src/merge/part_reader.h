#pragma once

#include "merge/package.h"
#include "merge/prolog_guard.h"
#include "merge/xml.h"

#include <string>

namespace quirebind {

// Reads one XML part as a stream of nodes, so that a part of hundreds of megabytes never has
// to be held as one tree: the caller expands one subtree at a time and the reader frees what it
// has passed. Failures throw Error naming the package and the part.
class PartReader
{
public:
    PartReader(const Package& package, const std::string& part);
    ~PartReader();
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    // Moves to the next node in document order; false at the end.
    bool read();
    // Moves past the current node and its subtree; false at the end.
    bool skip();
    int type() const;  // XML_READER_TYPE_*
    int depth() const;
    bool is_empty_element() const;
    xmlNode* node() const; // the current node (its attributes and declarations are complete)
    // Parses the current node's subtree completely and returns it; valid until the next move.
    xmlNode* expand();

    [[noreturn]] void fail(const std::string& reason) const;

private:
    static int read_callback(void* context, char* buffer, int size);
    static int close_callback(void* context);
    void check(int status);

    const Package& package_;
    std::string part_;
    ZipFilePtr file_;
    std::uint64_t declared_size_ = 0;
    std::uint64_t delivered_ = 0;
    PrologGuard guard_;
    std::string stream_error_;
    std::string parse_error_;
    XmlReaderPtr reader_;
};

} // namespace quirebind
