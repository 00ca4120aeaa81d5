/*
 * Opens a Word document from a file or from memory, finds its main part and kind, and then hands
 * out parts on demand. The three open functions differ in where the bytes come from and meet in
 * load, which fills the entry index, then the content types, then the package's relationships,
 * each step reading through the ones before. Unpacked reads go through open_part, which applies
 * the limits before any data is unpacked. Relationships are parsed once per part name and kept,
 * and edits change the kept copy. Even const methods update this state without a lock, so threads
 * must not share a package unguarded.
 */
#include "merge/package/package.h"

#include "quoted.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

namespace quirebind {

namespace {

// The length test comes first, so input shorter than the magic is simply no match and memcmp does
// not read past its end: a 2-byte file fails the 4-byte PDF test.
bool starts_with(std::string_view bytes, const char* magic, std::size_t size)
{
    return bytes.size() >= size && std::memcmp(bytes.data(), magic, size) == 0;
}

// Looks for ASCII text stored as little-endian UTF-16, where a zero byte follows each character:
// "Wo" is searched for as 'W', 0, 'o', 0. OLE compound files store their stream names this way. A
// name lying beyond the bytes passed in is not found.
bool contains_utf16(std::string_view bytes, const char* ascii)
{
    std::string pattern;
    for (const char* p = ascii; *p != '\0'; ++p) {
        pattern += *p;
        pattern += '\0';
    }
    return bytes.find(pattern) != std::string_view::npos;
}

// What a file that is not a ZIP package is instead, in words a user knows.
std::string describe_non_zip(std::string_view bytes)
{
    if (bytes.empty()) {
        return "the file is empty";
    }
    // The signature tells no more than that it is an OLE file, so the stream names inside pick the
    // message. The names of a protected package are tried first, so a file holding both those and
    // "WordDocument" is reported as protected.
    if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
        if (contains_utf16(bytes, "EncryptedPackage") || contains_utf16(bytes, "DataSpaces")) {
            return "it is a password-protected or rights-protected Word document; remove the "
                   "protection in Word and save it again";
        }
        if (contains_utf16(bytes, "WordDocument")) {
            return "it is a Word 97-2003 document (.doc), not a .docx; open it in Word and save "
                   "it as a Word Document (.docx)";
        }
        return "it is an older Office file (an OLE compound file), not a .docx";
    }
    if (starts_with(bytes, "%PDF", 4)) {
        return "it is a PDF file, not a Word document";
    }
    if (starts_with(bytes, "{\\rtf", 5)) {
        return "it is an RTF document, not a .docx; save it from Word as a Word Document (.docx)";
    }
    // Reached when the file starts like a ZIP but libzip finds no archive in it, or when the bytes
    // after "PK" are not ones is_zip_start accepts. The 4-byte head that open passes for a ZIP is
    // enough for this answer.
    if (starts_with(bytes, "PK", 2)) {
        return "the ZIP archive is damaged or truncated";
    }
    return "it is not a Word document (not a ZIP package)";
}

// A ZIP starts with the header of its first entry, or with the end record when it has no entries.
// An empty archive therefore passes here and is refused in load for want of [Content_Types].xml.
// An archive with other data in front of it does not pass.
bool is_zip_start(std::string_view bytes)
{
    return starts_with(bytes, "PK\x03\x04", 4) || starts_with(bytes, "PK\x05\x06", 4);
}

} // namespace

// Members are destroyed in reverse order of declaration, so zip_ goes before bytes_, which its
// source reads in place after open_memory. Keep bytes_ declared ahead of zip_.
Package::~Package() = default;

std::string Package::name() const { return quoted(path_); }

// Needs path_ to be set, so it serves from the moment a package object exists; open and open_view
// build the same message themselves before that.
void Package::fail(const std::string& reason) const
{
    throw Error("cannot open " + name() + ": " + reason);
}

std::unique_ptr<Package> Package::open(const std::string& path, const PackageLimits& limits)
{
    auto fail_open = [&](const std::string& reason) -> void {
        throw Error("cannot open " + quoted(path) + ": " + reason);
    };
    // Non-blocking, so that a named pipe or a device is refused instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) {
            fail_open("the file does not exist");
        }
        if (e == EACCES || e == EPERM) {
            fail_open("permission denied");
        }
        fail_open(std::strerror(e));
    }
    // Closes the descriptor on every way out, the throws below included. The archive is not
    // affected, as it reads through a duplicate made further down.
    struct FdCloser
    {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info
    {
    };
    // Asks about the open descriptor, not the path, so the type and size checked here belong to
    // the file that is read, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        fail_open(std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        fail_open("it is a folder, not a file");
    }
    if (!S_ISREG(info.st_mode)) {
        fail_open("it is not a regular file");
    }
    // A file of exactly the limit is accepted. The shift by 30 turns bytes into whole GB, so the
    // default limit prints as "4".
    if (static_cast<std::uint64_t>(info.st_size) > limits.max_file_size) {
        fail_open("the file is too large (over " + std::to_string(limits.max_file_size >> 30) +
                  " GB)");
    }
    // The package is read from the file as its parts are needed, never held whole: a picture
    // may weigh hundreds of megabytes. The descriptor stays open while the package lives, so the
    // file stays readable when the output replaces it.
    const auto read_head = [&](std::size_t size) {
        // pread may deliver less than asked, hence the loop. It also leaves the file offset alone;
        // the duplicate descriptor shares that offset, so libzip's stream starts at 0.
        std::string head(size, '\0');
        std::size_t done = 0;
        while (done < head.size()) {
            const ssize_t n =
                ::pread(fd, head.data() + done, head.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                fail_open(std::strerror(errno));
            }
            if (n == 0) {
                break; // the file shrank while being read
            }
            done += static_cast<std::size_t>(n);
        }
        // After a short read the head is cut to what arrived, so that no padding zeros are
        // searched as if they were file data.
        head.resize(done);
        return head;
    };
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // The minimum keeps the read within a tiny file: 2 bytes give a 2-byte head, and an empty file
    // gives an empty head, which is then reported as an empty file.
    std::string head = read_head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 4)));
    // A file that fails this test is not refused here: it goes on to load with up to 8 MB of its
    // start, and load repeats the test and throws with the description.
    if (!is_zip_start(head)) {
        // Enough to tell what it is instead.
        head = read_head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 8u << 20)));
    }
    init_xml();
    std::unique_ptr<Package> package(new Package());
    package->path_ = path;
    package->limits_ = limits;
    // The first descriptor closes when this function returns, while the archive goes on reading,
    // so libzip gets a duplicate. Once fdopen succeeds, closing the stream closes the duplicate
    // too.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* file = own < 0 ? nullptr : ::fdopen(own, "rb");
    if (file == nullptr) {
        if (own >= 0) {
            ::close(own);
        }
        fail_open(std::strerror(errno));
    }
    zip_error_t error;
    zip_error_init(&error);
    // Start 0 and length -1 cover the whole file. On success the source owns the stream and closes
    // it; on failure it is still ours, so it is closed below.
    ZipSourcePtr source(zip_source_filep_create(file, 0, -1, &error));
    zip_error_fini(&error);
    if (!source) {
        std::fclose(file);
        fail_open("out of memory");
    }
    package->load(std::move(source), head);
    return package;
}

// A ZIP source reading `bytes` where they are (they outlive the package's archive).
ZipSourcePtr Package::buffer_source(const Package& package, std::string_view bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which belongs to the package or to the caller of
    // open_view.
    ZipSourcePtr source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error));
    zip_error_fini(&error);
    if (!source) {
        package.fail("out of memory");
    }
    return source;
}

std::unique_ptr<Package> Package::open_memory(std::string bytes, const std::string& path,
                                              const PackageLimits& limits)
{
    init_xml();
    // The bytes move into the package before a source is made from them. The source keeps a
    // pointer to the data, and moving a short string afterwards could change its address.
    std::unique_ptr<Package> package(new Package());
    package->path_ = path;
    package->limits_ = limits;
    package->bytes_ = std::move(bytes);
    package->load(buffer_source(*package, package->bytes_), package->bytes_);
    return package;
}

std::unique_ptr<Package> Package::open_view(std::string_view bytes, const std::string& path,
                                            const PackageLimits& limits)
{
    if (bytes.size() > limits.max_file_size) {
        throw Error("cannot open " + quoted(path) + ": the file is too large (over " +
                    std::to_string(limits.max_file_size >> 30) + " GB)");
    }
    init_xml();
    std::unique_ptr<Package> package(new Package());
    package->path_ = path;
    package->limits_ = limits;
    package->load(buffer_source(*package, bytes), bytes);
    return package;
}

// If anything here throws, the caller's unique_ptr destroys the half-built package. So no caller
// gets one without content types, which content_types() dereferences unchecked, or without a main
// part.
void Package::load(ZipSourcePtr source, std::string_view head)
{
    if (!is_zip_start(head)) {
        fail(describe_non_zip(head));
    }
    zip_error_t error;
    zip_error_init(&error);
    // libzip takes the source over only if this succeeds; otherwise `source` still frees it. That
    // is why it is released after the null check and not before.
    zip_t* archive = zip_open_from_source(source.get(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        fail(code == ZIP_ER_NOZIP ? describe_non_zip(head) : zip_error_text(code));
    }
    zip_error_fini(&error);
    (void)source.release(); // the archive owns it now
    zip_.reset(archive);

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits_.max_entries) {
        fail("the package holds too many parts");
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        // Raw names are the stored bytes without conversion. The other name lookups on the archive
        // use the same flag, so names from different methods compare equal byte for byte.
        const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (entry == nullptr) {
            fail(zip_error_text(archive));
        }
        // Part names ignore case: two entries that differ only in case are the same part twice.
        if (!entries_.emplace(entry, i).second ||
            !entries_nocase_.emplace(lower_ascii(entry), i).second) {
            // "word/a.xml" twice fails the first insertion; "word/a.xml" with "word/A.xml" passes
            // it and fails the second. entry_index relies on this to have a single answer for a
            // name in any case.
            fail("the package holds two parts named '" + std::string(entry) + "'");
        }
    }

    if (!has_part("[Content_Types].xml")) {
        if (has_part("mimetype") &&
            read_part("mimetype").find("opendocument.text") != std::string::npos) {
            fail("it is an OpenDocument text (.odt), not a Word document");
        }
        fail("it is a ZIP archive, but not a Word document (it has no [Content_Types].xml)");
    }
    // Has to precede the content_type call below, and needs the entry index filled above.
    content_types_ = std::make_unique<ContentTypes>(read_xml_part("[Content_Types].xml"));

    const Relationships& package_rels = relationships("");
    // The strict type is looked up only when this one is absent, and just to give a more helpful
    // refusal.
    const std::optional<Relationship> office = package_rels.first_of_type(reltype::office_document);
    if (!office) {
        if (package_rels.first_of_type(reltype::strict_office_document)) {
            fail("it is a Strict Open XML document, which cannot be merged; open it in Word and "
                 "save it as a Word Document (.docx)");
        }
        fail("it is a ZIP archive, but it holds no main document");
    }
    // target_part returns the archive's own spelling, so main_part_ is the real entry name
    // whatever case or escapes the relationship uses. An external target gives "" and ends in the
    // same message as a missing one.
    main_part_ = target_part("", *office);
    if (main_part_.empty()) {
        fail("its main document part '" + resolve_part_name("", office->target) + "' is missing");
    }
    // Four types are accepted, by exact match. The substring tests after them only choose the
    // wording of the refusal, since Excel and PowerPoint files come with several main types each.
    const std::string type = content_type(main_part_);
    if (type == ctype::document) {
        kind_ = Kind::document;
    } else if (type == ctype::template_) {
        kind_ = Kind::template_;
    } else if (type == ctype::macro_document) {
        kind_ = Kind::macro_document;
    } else if (type == ctype::macro_template) {
        kind_ = Kind::macro_template;
    } else if (type.find("spreadsheetml") != std::string::npos ||
               type.find("ms-excel") != std::string::npos) {
        fail("it is an Excel workbook, not a Word document");
    } else if (type.find("presentationml") != std::string::npos ||
               type.find("ms-powerpoint") != std::string::npos) {
        fail("it is a PowerPoint presentation, not a Word document");
    } else if (type.empty()) {
        fail("its main document part has no content type");
    } else {
        fail("it is not a Word document (its main part is of type " + type + ")");
    }
}

// Tries the exact name first, which saves making a lower-case copy in the usual case. Missing is
// -1 because 0 is a valid index.
zip_int64_t Package::entry_index(const std::string& part) const
{
    const auto exact = entries_.find(part);
    if (exact != entries_.end()) {
        return exact->second;
    }
    const auto nocase = entries_nocase_.find(lower_ascii(part));
    return nocase != entries_nocase_.end() ? nocase->second : -1;
}

bool Package::has_part(const std::string& part) const { return entry_index(part) >= 0; }

// 0 stands for an empty part, a missing one and an unknown size alike; has_part tells a missing
// part from the others.
std::uint64_t Package::part_size(const std::string& part) const
{
    const zip_int64_t index = entry_index(part);
    zip_stat_t st;
    if (index < 0 || zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0) {
        return 0;
    }
    return st.size;
}

void Package::charge(zip_int64_t index, std::uint64_t size) const
{
    // What the package unpacks to: a part read again (a picture compared with another) is
    // counted once.
    if (!charged_.insert(index).second) {
        return;
    }
    // The size is the one the ZIP entry states, added before any data is unpacked. With the
    // default limits four parts of 2 GB make exactly 8 GB and pass, and a fifth that is not empty
    // throws.
    bytes_read_ += size;
    if (bytes_read_ > limits_.max_total_size) {
        throw Error("cannot read " + name() + ": its parts unpack to more than " +
                    std::to_string(limits_.max_total_size >> 30) +
                    " GB, which is more than any real document holds");
    }
}

// Checks run from cheap to costly: presence, encryption, size of the part, total of the package,
// and then the opening itself. The size handed back is only what the entry claims, so whoever
// reads the stream must compare it with what arrives.
ZipFilePtr Package::open_part(const std::string& part, std::uint64_t* size) const
{
    const zip_int64_t index = entry_index(part);
    if (index < 0) {
        throw Error("cannot read " + name() + ": part '" + part + "' is missing");
    }
    zip_stat_t st;
    if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        throw Error("cannot read " + name() + ": " + zip_error_text(zip_.get()));
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
        throw Error("cannot read " + name() + ": part '" + part + "' is encrypted");
    }
    // This bound is what lets read_part allocate the stated size in one go.
    if (st.size > limits_.max_part_size) {
        throw Error("cannot read " + name() + ": part '" + part + "' unpacks to " +
                    std::to_string(st.size >> 20) + " MB, more than any real document holds");
    }
    charge(index, st.size);
    ZipFilePtr file(zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        throw Error("cannot read " + name() + ": part '" + part +
                    "': " + zip_error_text(zip_.get()));
    }
    if (size != nullptr) {
        *size = st.size;
    }
    return file;
}

std::string Package::read_part(const std::string& part) const
{
    std::uint64_t size = 0;
    ZipFilePtr file = open_part(part, &size);
    std::string data;
    data.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < data.size()) {
        const zip_int64_t n = zip_fread(file.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            throw Error("cannot read " + name() + ": part '" + part +
                        "': " + zip_error_text(file.get()));
        }
        if (n == 0) {
            throw Error("cannot read " + name() + ": part '" + part +
                        "' is shorter than its ZIP entry says (the file is damaged)");
        }
        done += static_cast<std::size_t>(n);
    }
    // One byte is asked for past the stated size. It shows up data that is too long, and it takes
    // libzip to the end of the entry, where a CRC mismatch is reported as an error. An empty part
    // skips the loop and is checked here alone.
    char extra;
    const zip_int64_t more = zip_fread(file.get(), &extra, 1);
    if (more < 0) {
        throw Error("cannot read " + name() + ": part '" + part +
                    "': " + zip_error_text(file.get()));
    }
    if (more > 0) {
        throw Error("cannot read " + name() + ": part '" + part +
                    "' is longer than its ZIP entry says (the file is damaged)");
    }
    return data;
}

// Pieces reach the callback before the CRC is known, as that is checked at the end. What the
// callback has gathered is therefore confirmed only once this returns true.
bool Package::read_pieces(
    const std::string& part,
    const std::function<bool(const char* data, std::size_t size)>& piece) const
{
    std::uint64_t size = 0;
    ZipFilePtr file = open_part(part, &size);
    // The extra byte lets an overlong part show in the first read: for a stated size of 300 the
    // buffer is 301 bytes, and a read that fills it exceeds the size. It also keeps the buffer
    // from being empty for an empty part.
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)) + 1, '\0');
    std::uint64_t done = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            throw Error("cannot read " + name() + ": part '" + part +
                        "': " + zip_error_text(file.get()));
        }
        if (n == 0) {
            break; // the end, where the CRC has been checked
        }
        done += static_cast<std::uint64_t>(n);
        // Tested before the piece is handed on, so the callback does not get bytes beyond the
        // stated size.
        if (done > size) {
            throw Error("cannot read " + name() + ": part '" + part +
                        "' is longer than its ZIP entry says (the file is damaged)");
        }
        if (!piece(buffer.data(), static_cast<std::size_t>(n))) {
            return false;
        }
    }
    if (done < size) {
        throw Error("cannot read " + name() + ": part '" + part +
                    "' is shorter than its ZIP entry says (the file is damaged)");
    }
    return true;
}

// Reads only the ZIP directory, without unpacking or charging the part. A missing part gives {0,
// 0}, as an empty one does.
std::pair<std::uint64_t, std::uint32_t> Package::stored_size_and_crc(const std::string& part) const
{
    const zip_int64_t index = entry_index(part);
    zip_stat_t st;
    if (index < 0 || zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        return {0, 0};
    }
    return {(st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0,
            (st.valid & ZIP_STAT_CRC) != 0 ? st.crc : 0};
}

XmlDocPtr Package::read_xml_part(const std::string& part) const
{
    std::uint64_t size = 0;
    ZipFilePtr file = open_part(part, &size);
    std::uint64_t delivered = 0;
    // The parser pulls the part through this function, so the unpacked text is not held whole
    // beside the tree. It keeps the same size checks as read_pieces, and 0 marks the end.
    const auto read = [&](char* buffer, std::size_t capacity) -> std::size_t {
        const zip_int64_t n = zip_fread(file.get(), buffer, capacity);
        if (n < 0) {
            throw Error("cannot read " + name() + ": part '" + part +
                        "': " + zip_error_text(file.get()));
        }
        delivered += static_cast<std::uint64_t>(n);
        if (delivered > size) {
            throw Error("cannot read " + name() + ": part '" + part +
                        "' is longer than its ZIP entry says (the file is damaged)");
        }
        if (n == 0 && delivered < size) {
            throw Error("cannot read " + name() + ": part '" + part +
                        "' is shorter than its ZIP entry says (the file is damaged)");
        }
        return static_cast<std::size_t>(n);
    };
    try {
        return parse_xml_stream(read, "part '" + part + "'", limits_.max_tree_elements);
    } catch (const Error& e) {
        const std::string message = e.what();
        // Errors from the read function above already name the package and are passed on
        // unchanged; those of the parser name just the part, so they get the prefix here.
        if (message.rfind("cannot read ", 0) == 0) {
            throw;
        }
        throw Error("cannot read " + name() + ": " + message);
    }
}

// A part without relationships gets an empty set, which is kept too. The key is the name exactly
// as given: two spellings of one part would get separate sets, and an edit to one would not show
// in the other.
const Relationships& Package::relationships(const std::string& part) const
{
    auto it = rels_.find(part);
    if (it != rels_.end()) {
        return *it->second;
    }
    auto rels = std::make_unique<Relationships>();
    const std::string rels_name = rels_part_name(part);
    if (has_part(rels_name)) {
        XmlDocPtr doc = read_xml_part(rels_name);
        xmlNode* root = xmlDocGetRootElement(doc.get());
        // Read as empty, a damaged relationships part would cut every part and link it names out
        // of the output without a word.
        if (root == nullptr || !is_element(root, ns::package_rels, "Relationships")) {
            throw Error("cannot read " + name() + ": part '" + rels_name +
                        "' is not a relationships part (the file is damaged)");
        }
        for (xmlNode* n = first_element(root); n != nullptr; n = next_element(n)) {
            if (!is_element(n, ns::package_rels, "Relationship")) {
                continue;
            }
            // Without a target, a relationship of a kind a part may hold once (notes, styles)
            // would still stand in the way of the one the merge makes.
            if (xmlHasProp(n, reinterpret_cast<const xmlChar*>("Target")) == nullptr) {
                throw Error("cannot read " + name() + ": part '" + rels_name +
                            "' holds a relationship without a target (the file is damaged)");
            }
            Relationship r;
            r.id = attribute_text(n, nullptr, "Id");
            r.type = attribute_text(n, nullptr, "Type");
            r.target = attribute_text(n, nullptr, "Target");
            r.external = attribute_text(n, nullptr, "TargetMode") == "External";
            // Without an Id nothing in the part can refer to the relationship, so it is left out.
            if (!r.id.empty()) {
                rels->add(r);
            }
        }
    }
    // The sets are held by pointer, so a reference returned here stays valid as more parts are
    // added to the map.
    return *rels_.emplace(part, std::move(rels)).first->second;
}

std::string Package::target_part(const std::string& source_part, const Relationship& rel) const
{
    if (rel.external) {
        return "";
    }
    const std::string resolved = resolve_part_name(source_part, rel.target);
    // The target is tried as written first, and percent-decoded only if that finds nothing:
    // "media/a%20b.png" then matches an entry "media/a b.png". An entry whose real name holds
    // "%20" thus wins.
    zip_int64_t index = entry_index(resolved);
    if (index < 0) {
        index = entry_index(percent_decode(resolved));
    }
    if (index < 0) {
        return "";
    }
    return zip_get_name(zip_.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
}

// Gives "" both when no such relationship exists and when its target is external or missing.
std::string Package::main_related_part(const std::string& type) const
{
    const std::optional<Relationship> rel = relationships(main_part_).first_of_type(type);
    return rel ? target_part(main_part_, *rel) : std::string();
}

std::vector<std::string> Package::entry_names() const
{
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        names.emplace_back(zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
    }
    return names;
}

Relationships& Package::edit_relationships(const std::string& part)
{
    // The set was created non-const in relationships, so the cast is allowed. Later calls of
    // relationships and main_related_part for the same name see the changes.
    return const_cast<Relationships&>(relationships(part));
}

CompressedPart Package::read_compressed(const std::string& part, bool verified,
                                        const std::shared_ptr<Spool>& spool) const
{
    const zip_int64_t index = entry_index(part);
    zip_stat_t st;
    if (index < 0 || zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        throw Error("cannot read " + name() + ": part '" + part + "' is missing");
    }
    // The result can only say deflated or stored. An entry packed by another method is unpacked,
    // which checks it, and passed on as stored data with a CRC computed here.
    if (st.comp_method != ZIP_CM_DEFLATE && st.comp_method != ZIP_CM_STORE) {
        CompressedPart plain;
        plain.chunks.push_back(read_part(part));
        plain.size = plain.chunks.back().size();
        plain.crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(plain.chunks.back().bytes.data()),
                  static_cast<uInt>(plain.size)));
        plain.stored = true;
        return plain;
    }
    // Reading it through once checks the CRC and the size; in pieces, as a part may unpack to
    // gigabytes.
    if (!verified) {
        (void)read_pieces(part, [](const char*, std::size_t) { return true; });
    }
    CompressedPart result;
    // CRC and size describe the unpacked data, not the chunks, so a new archive entry can take
    // them over unchanged.
    result.crc = st.crc;
    result.size = st.size;
    result.stored = st.comp_method == ZIP_CM_STORE;
    ZipFilePtr file(
        zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED));
    if (!file) {
        throw Error("cannot read " + name() + ": part '" + part +
                    "': " + zip_error_text(zip_.get()));
    }
    // In pieces of at most 1 MB, each put in the spool as it is read: never the whole entry.
    constexpr std::uint64_t piece = std::uint64_t{1} << 20;
    // An entry of 2.5 MB compressed gives chunks of 1, 1 and 0.5 MB; one of 0 bytes gives none.
    // Running dry before comp_size is reached counts as damage.
    for (std::uint64_t done = 0; done < st.comp_size;) {
        std::string raw(static_cast<std::size_t>(std::min(piece, st.comp_size - done)), '\0');
        std::size_t filled = 0;
        while (filled < raw.size()) {
            const zip_int64_t n = zip_fread(file.get(), raw.data() + filled, raw.size() - filled);
            if (n <= 0) {
                throw Error("cannot read " + name() + ": part '" + part + "' is damaged");
            }
            filled += static_cast<std::size_t>(n);
        }
        // Must come before the move below, which leaves `raw` without a dependable size.
        done += raw.size();
        result.chunks.emplace_back(std::move(raw));
        result.chunks.back().spool_into(spool);
    }
    return result;
}

} // namespace quirebind
