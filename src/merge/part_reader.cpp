/*
 * Streams one part of a package through libxml2's text reader. When the reader needs input it
 * calls read_callback, which unpacks the next bytes and checks their count and the prolog.
 * Callbacks run inside C code and do not throw: they leave a message in stream_error_ or
 * parse_error_, and check() turns it into an Error once the libxml2 call has returned.
 */
#include "merge/part_reader.h"

#include "error.h"

namespace quirebind {

namespace {
#if LIBXML_VERSION >= 21200
using XmlErrorArg = const xmlError*;
#else
using XmlErrorArg = xmlError*;
#endif

void collect_error(void* context, XmlErrorArg error)
{
    auto* message = static_cast<std::string*>(context);
    // Keeps the first real error; later ones are often only its consequences, and warnings are
    // passed over.
    if (message->empty() && error != nullptr && error->level >= XML_ERR_ERROR) {
        *message = describe_xml_error(error);
    }
}
} // namespace

PartReader::PartReader(const Package& package, const std::string& part)
    : package_(package), part_(part)
{
    init_xml();
    // Opened before the reader is made, because xmlReaderForIO may already call read_callback.
    file_ = package.open_part(part, &declared_size_);
    reader_.reset(xmlReaderForIO(read_callback, close_callback, this, nullptr, nullptr,
                                 safe_parse_options()));
    if (!reader_) {
        fail("out of memory");
    }
    xmlTextReaderSetStructuredErrorHandler(reader_.get(), collect_error, &parse_error_);
}

// Members are destroyed in reverse order, so reader_ goes before file_ and the strings that its
// callbacks use.
PartReader::~PartReader() = default;

void PartReader::fail(const std::string& reason) const
{
    throw Error("cannot read " + package_.name() + ": part '" + part_ + "' " + reason);
}

int PartReader::read_callback(void* context, char* buffer, int size)
{
    auto* self = static_cast<PartReader*>(context);
    // Once a stream error is set, no more data is handed out and the first reason stays.
    if (!self->stream_error_.empty() || size <= 0) {
        return -1;
    }
    const zip_int64_t n = zip_fread(self->file_.get(), buffer, static_cast<zip_uint64_t>(size));
    if (n < 0) {
        self->stream_error_ = "cannot be unpacked: " + zip_error_text(self->file_.get());
        return -1;
    }
    self->delivered_ += static_cast<std::uint64_t>(n);
    // With 100 bytes declared and 90 delivered, a read of 20 makes 110 and is refused before the
    // parser sees it.
    if (self->delivered_ > self->declared_size_) {
        self->stream_error_ = "is longer than its ZIP entry says (the file is damaged)";
        return -1;
    }
    if (n == 0 && self->delivered_ < self->declared_size_) {
        self->stream_error_ = "is shorter than its ZIP entry says (the file is damaged)";
        return -1;
    }
    // The guard is fed until it reaches a verdict, and before libxml2 gets the same bytes.
    if (self->guard_.verdict() == PrologGuard::Verdict::undecided && n > 0) {
        switch (self->guard_.feed(buffer, static_cast<std::size_t>(n))) {
        case PrologGuard::Verdict::doctype:
            self->stream_error_ =
                "carries a document type declaration, which packages may not have";
            return -1;
        case PrologGuard::Verdict::bad_encoding:
            self->stream_error_ = "is not encoded in UTF-8 or UTF-16";
            return -1;
        default:
            break;
        }
    }
    return static_cast<int>(n);
}

int PartReader::close_callback(void*)
{
    // Nothing to close: file_ owns the ZIP entry.
    return 0;
}

void PartReader::check(int status)
{
    if (status >= 0) {
        return;
    }
    // The stream error comes first, since the parser's complaint about input that broke off would
    // hide the cause.
    if (!stream_error_.empty()) {
        fail(stream_error_);
    }
    fail("is not well-formed XML (" + (parse_error_.empty() ? std::string("unknown error") : parse_error_) + ")");
}

bool PartReader::read()
{
    const int status = xmlTextReaderRead(reader_.get());
    check(status);
    if (status == 1 && xmlTextReaderNodeType(reader_.get()) == XML_READER_TYPE_DOCUMENT_TYPE) {
        fail("carries a document type declaration, which packages may not have");
    }
    return status == 1;
}

bool PartReader::skip()
{
    const int status = xmlTextReaderNext(reader_.get());
    check(status);
    return status == 1;
}

int PartReader::type() const
{
    return xmlTextReaderNodeType(reader_.get());
}

int PartReader::depth() const
{
    return xmlTextReaderDepth(reader_.get());
}

bool PartReader::is_empty_element() const
{
    return xmlTextReaderIsEmptyElement(reader_.get()) == 1;
}

xmlNode* PartReader::node() const
{
    return xmlTextReaderCurrentNode(reader_.get());
}

xmlNode* PartReader::expand()
{
    xmlNode* node = xmlTextReaderExpand(reader_.get());
    if (node == nullptr) {
        // Always throws, so the caller never receives null.
        check(-1);
    }
    return node;
}

} // namespace quirebind
