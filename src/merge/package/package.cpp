#include "merge/package/package.h"

#include "error.h"

#include <algorithm>
#include <zlib.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace quirebind {

// ---------------------------------------------------------------------------------------------
// Names

std::string lower_ascii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool is_safe_part_name(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
        (name.size() >= 2 && name[1] == ':')) {
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        const std::string segment = name.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string extension_of(const std::string& part)
{
    const auto slash = part.rfind('/');
    const auto dot = part.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    return lower_ascii(part.substr(dot + 1));
}

std::string rels_part_name(const std::string& part)
{
    const auto slash = part.rfind('/');
    if (slash == std::string::npos) {
        return "_rels/" + part + ".rels";
    }
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

static std::string normalize_segments(const std::string& path)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(std::move(segment));
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& s : segments) {
        if (!result.empty()) {
            result += '/';
        }
        result += s;
    }
    return result;
}

std::string resolve_part_name(const std::string& source_part, const std::string& target)
{
    std::string clean = target;
    const auto hash = clean.find('#');
    if (hash != std::string::npos) {
        clean.erase(hash);
    }
    std::replace(clean.begin(), clean.end(), '\\', '/');
    if (!clean.empty() && clean[0] == '/') {
        return normalize_segments(clean);
    }
    const auto slash = source_part.rfind('/');
    const std::string base = slash == std::string::npos ? "" : source_part.substr(0, slash + 1);
    return normalize_segments(base + clean);
}

std::string relative_target(const std::string& source_part, const std::string& part)
{
    const auto slash = source_part.rfind('/');
    const std::string base = slash == std::string::npos ? "" : source_part.substr(0, slash + 1);
    const std::string path = part.compare(0, base.size(), base) == 0 ? part.substr(base.size()) : "/" + part;
    // A target is a URI: spaces and bytes beyond ASCII in an entry's name are escaped.
    std::string target;
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '#' || c == '?') {
            static const char* const hex = "0123456789ABCDEF";
            target += '%';
            target += hex[c >> 4];
            target += hex[c & 15];
        } else {
            target += static_cast<char>(c);
        }
    }
    return target;
}

std::string percent_decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Relationships

namespace {

std::shared_ptr<const std::string> intern_type(const std::string& text)
{
    // Bounded, as the types come from the packages read: past the bound, or for a type too long
    // to be a real one, each relationship keeps its own copy.
    constexpr std::size_t max_types = 1024;
    constexpr std::size_t max_length = 512;
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const std::string>> pool;
    if (text.size() <= max_length) {
        std::lock_guard lock(mutex);
        const auto found = pool.find(text);
        if (found != pool.end()) {
            return found->second;
        }
        if (pool.size() < max_types) {
            auto shared = std::make_shared<const std::string>(text);
            pool.emplace(text, shared);
            return shared;
        }
    }
    return std::make_shared<const std::string>(text);
}

} // namespace

RelationshipType::RelationshipType() : text_(intern_type(std::string())) {}

RelationshipType::RelationshipType(const std::string& text) : text_(intern_type(text)) {}

std::size_t Relationships::slot_of(const std::string& id) const
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = std::hash<std::string>()(id) & mask;
    while (slots_[at] != 0 && items_[slots_[at] - 1].id != id) {
        at = (at + 1) & mask;
    }
    return at;
}

void Relationships::index(std::size_t item)
{
    if ((items_.size() + 1) * 2 > slots_.size()) {
        // Rebuilt at twice the size, so that at most half the slots are taken.
        std::vector<std::uint32_t> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(16, old.size() * 2), 0);
        for (const std::uint32_t taken : old) {
            if (taken != 0) {
                slots_[slot_of(items_[taken - 1].id)] = taken;
            }
        }
    }
    const std::size_t at = slot_of(items_[item].id);
    if (slots_[at] == 0) { // the first of an id wins
        slots_[at] = static_cast<std::uint32_t>(item + 1);
    }
}

const Relationship* Relationships::find(const std::string& id) const
{
    if (slots_.empty()) {
        return nullptr;
    }
    const std::uint32_t taken = slots_[slot_of(id)];
    return taken == 0 ? nullptr : &items_[taken - 1];
}

const Relationship* Relationships::first_of_type(const std::string& type) const
{
    for (const auto& r : items_) {
        if (r.type == type) {
            return &r;
        }
    }
    return nullptr;
}

void Relationships::add(Relationship relationship)
{
    if (items_.size() >= 0xFFFFFFFEu) {
        throw Error("too many relationships in one part");
    }
    items_.push_back(std::move(relationship));
    index(items_.size() - 1);
}

std::string Relationships::add_new(const std::string& type, const std::string& target, bool external)
{
    std::string id;
    do {
        id = "rId" + std::to_string(next_id_++);
    } while (find(id) != nullptr);
    add({id, type, target, external});
    return id;
}

std::string Relationships::add_preferring(const std::string& id, const std::string& type,
                                          const std::string& target, bool external)
{
    if (!id.empty() && find(id) == nullptr) {
        add({id, type, target, external});
        return id;
    }
    return add_new(type, target, external);
}

void Relationships::remove(const std::vector<std::string>& ids)
{
    std::deque<Relationship> kept;
    for (auto& r : items_) {
        if (std::find(ids.begin(), ids.end(), r.id) == ids.end()) {
            kept.push_back(std::move(r));
        }
    }
    items_.clear();
    slots_.clear();
    for (auto& r : kept) {
        add(std::move(r));
    }
}

std::string Relationships::to_xml() const
{
    std::string out;
    write_xml([&out](const char* data, std::size_t size) { out.append(data, size); });
    return out;
}

void Relationships::write_xml(const std::function<void(const char* data, std::size_t size)>& sink) const
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                      "relationships\">";
    auto attr = [&out](const char* name, const std::string& value) {
        out += ' ';
        out += name;
        out += "=\"";
        for (char c : value) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
            }
        }
        out += '"';
    };
    for (const auto& r : items_) {
        out += "<Relationship";
        attr("Id", r.id);
        attr("Type", r.type);
        attr("Target", r.target);
        if (r.external) {
            attr("TargetMode", "External");
        }
        out += "/>";
        if (out.size() >= (1u << 16)) {
            sink(out.data(), out.size());
            out.clear();
        }
    }
    out += "</Relationships>";
    sink(out.data(), out.size());
}

// ---------------------------------------------------------------------------------------------
// Content types

ContentTypes::ContentTypes(XmlDocPtr doc) : doc_(std::move(doc))
{
    index();
}

void ContentTypes::index()
{
    defaults_.clear();
    overrides_.clear();
    override_nodes_.clear();
    xmlNode* root = xmlDocGetRootElement(doc_.get());
    for (xmlNode* n = first_element(root); n != nullptr; n = next_element(n)) {
        if (is_element(n, ns::content_types, "Default")) {
            defaults_[lower_ascii(attribute_text(n, nullptr, "Extension"))] =
                attribute_text(n, nullptr, "ContentType");
        } else if (is_element(n, ns::content_types, "Override")) {
            std::string name = attribute_text(n, nullptr, "PartName");
            if (!name.empty() && name[0] == '/') {
                name.erase(0, 1);
            }
            const std::string key = lower_ascii(percent_decode(name));
            overrides_[key] = attribute_text(n, nullptr, "ContentType");
            override_nodes_.emplace(key, n);
        }
    }
}

std::string ContentTypes::type_of(const std::string& part) const
{
    const auto o = overrides_.find(lower_ascii(part));
    if (o != overrides_.end()) {
        return o->second;
    }
    const auto d = defaults_.find(extension_of(part));
    return d != defaults_.end() ? d->second : std::string();
}

void ContentTypes::set(const std::string& part, const std::string& type)
{
    if (type_of(part) == type) {
        return;
    }
    xmlNode* root = xmlDocGetRootElement(doc_.get());
    const std::string key = lower_ascii(part);
    // Found by the index, not by a walk: a merge adds an override for each part it carries.
    const auto existing = override_nodes_.find(key);
    if (existing != override_nodes_.end()) {
        xmlSetProp(existing->second, xchars("ContentType"), xchars(type.c_str()));
        overrides_[key] = type;
        modified_ = true;
        return;
    }
    xmlNode* o = xmlNewChild(root, root->ns, xchars("Override"), nullptr);
    const std::string part_name = "/" + part;
    xmlNewProp(o, xchars("PartName"), xchars(part_name.c_str()));
    xmlNewProp(o, xchars("ContentType"), xchars(type.c_str()));
    overrides_[key] = type;
    override_nodes_.emplace(key, o);
    modified_ = true;
}

void ContentTypes::remove_override(const std::string& part)
{
    xmlNode* root = xmlDocGetRootElement(doc_.get());
    const std::string key = lower_ascii(part);
    for (xmlNode* n = first_element(root); n != nullptr;) {
        xmlNode* next = next_element(n);
        if (is_element(n, ns::content_types, "Override")) {
            std::string name = attribute_text(n, nullptr, "PartName");
            if (!name.empty() && name[0] == '/') {
                name.erase(0, 1);
            }
            if (lower_ascii(percent_decode(name)) == key) {
                xmlUnlinkNode(n);
                xmlFreeNode(n);
                modified_ = true;
            }
        }
        n = next;
    }
    overrides_.erase(key);
    override_nodes_.erase(key);
}

void ContentTypes::remove_defaults_of_type(const std::string& type)
{
    xmlNode* root = xmlDocGetRootElement(doc_.get());
    for (xmlNode* n = first_element(root); n != nullptr;) {
        xmlNode* next = next_element(n);
        if (is_element(n, ns::content_types, "Default") &&
            attribute_text(n, nullptr, "ContentType") == type) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
            modified_ = true;
        }
        n = next;
    }
    index();
}

// ---------------------------------------------------------------------------------------------
// Package

namespace {

bool starts_with(const std::string& bytes, const char* magic, std::size_t size)
{
    return bytes.size() >= size && std::memcmp(bytes.data(), magic, size) == 0;
}

bool contains_utf16(const std::string& bytes, const char* ascii)
{
    std::string pattern;
    for (const char* p = ascii; *p != '\0'; ++p) {
        pattern += *p;
        pattern += '\0';
    }
    return bytes.find(pattern) != std::string::npos;
}

// What a file that is not a ZIP package is instead, in words a user knows.
std::string describe_non_zip(const std::string& bytes)
{
    if (bytes.empty()) {
        return "the file is empty";
    }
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
    if (starts_with(bytes, "PK", 2)) {
        return "the ZIP archive is damaged or truncated";
    }
    return "it is not a Word document (not a ZIP package)";
}

} // namespace

Package::~Package() = default;

std::string Package::name() const
{
    return quoted(path_);
}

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
    struct FdCloser
    {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        fail_open(std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        fail_open("it is a folder, not a file");
    }
    if (!S_ISREG(info.st_mode)) {
        fail_open("it is not a regular file");
    }
    if (static_cast<std::uint64_t>(info.st_size) > limits.max_file_size) {
        fail_open("the file is too large (over " + std::to_string(limits.max_file_size >> 30) +
                  " GB)");
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_open(errno == EISDIR ? "it is a folder, not a file" : std::strerror(errno));
        }
        if (n == 0) {
            bytes.resize(done); // the file shrank while being read
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return open_memory(std::move(bytes), path, limits);
}

std::unique_ptr<Package> Package::open_memory(std::string bytes, const std::string& path,
                                              const PackageLimits& limits)
{
    init_xml();
    std::unique_ptr<Package> package(new Package());
    package->path_ = path;
    package->limits_ = limits;
    package->bytes_ = std::move(bytes);
    package->load();
    return package;
}

void Package::load()
{
    if (!starts_with(bytes_, "PK\x03\x04", 4) && !starts_with(bytes_, "PK\x05\x06", 4)) {
        fail(describe_non_zip(bytes_));
    }
    zip_error_t error;
    zip_error_init(&error);
    ZipSourcePtr source(zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error));
    if (!source) {
        zip_error_fini(&error);
        fail("out of memory");
    }
    zip_t* archive = zip_open_from_source(source.get(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        fail(code == ZIP_ER_NOZIP ? describe_non_zip(bytes_) : zip_error_text(code));
    }
    zip_error_fini(&error);
    (void)source.release(); // the archive owns it now
    zip_.reset(archive);

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits_.max_entries) {
        fail("the package holds too many parts");
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (entry == nullptr) {
            fail(zip_error_text(archive));
        }
        // Part names ignore case: two entries that differ only in case are the same part twice.
        if (!entries_.emplace(entry, i).second || !entries_nocase_.emplace(lower_ascii(entry), i).second) {
            fail("the package holds two parts named '" + std::string(entry) + "'");
        }
    }

    if (!has_part("[Content_Types].xml")) {
        if (has_part("mimetype") && read_part("mimetype").find("opendocument.text") != std::string::npos) {
            fail("it is an OpenDocument text (.odt), not a Word document");
        }
        fail("it is a ZIP archive, but not a Word document (it has no [Content_Types].xml)");
    }
    content_types_ = std::make_unique<ContentTypes>(read_xml_part("[Content_Types].xml"));

    const Relationships& package_rels = relationships("");
    const Relationship* office = package_rels.first_of_type(reltype::office_document);
    if (office == nullptr) {
        if (package_rels.first_of_type(reltype::strict_office_document) != nullptr) {
            fail("it is a Strict Open XML document, which cannot be merged; open it in Word and "
                 "save it as a Word Document (.docx)");
        }
        fail("it is a ZIP archive, but it holds no main document");
    }
    main_part_ = target_part("", *office);
    if (main_part_.empty()) {
        fail("its main document part '" + resolve_part_name("", office->target) + "' is missing");
    }
    const std::string type = content_type(main_part_);
    if (type == ctype::document) {
        kind_ = Kind::document;
    } else if (type == ctype::template_) {
        kind_ = Kind::template_;
    } else if (type == ctype::macro_document) {
        kind_ = Kind::macro_document;
    } else if (type == ctype::macro_template) {
        kind_ = Kind::macro_template;
    } else if (type.find("spreadsheetml") != std::string::npos || type.find("ms-excel") != std::string::npos) {
        fail("it is an Excel workbook, not a Word document");
    } else if (type.find("presentationml") != std::string::npos || type.find("ms-powerpoint") != std::string::npos) {
        fail("it is a PowerPoint presentation, not a Word document");
    } else if (type.empty()) {
        fail("its main document part has no content type");
    } else {
        fail("it is not a Word document (its main part is of type " + type + ")");
    }
}

zip_int64_t Package::entry_index(const std::string& part) const
{
    const auto exact = entries_.find(part);
    if (exact != entries_.end()) {
        return exact->second;
    }
    const auto nocase = entries_nocase_.find(lower_ascii(part));
    return nocase != entries_nocase_.end() ? nocase->second : -1;
}

bool Package::has_part(const std::string& part) const
{
    return entry_index(part) >= 0;
}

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
    bytes_read_ += size;
    if (bytes_read_ > limits_.max_total_size) {
        throw Error("cannot read " + name() + ": its parts unpack to more than " +
                    std::to_string(limits_.max_total_size >> 30) +
                    " GB, which is more than any real document holds");
    }
}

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
    if (st.size > limits_.max_part_size) {
        throw Error("cannot read " + name() + ": part '" + part + "' unpacks to " +
                    std::to_string(st.size >> 20) + " MB, more than any real document holds");
    }
    charge(index, st.size);
    ZipFilePtr file(zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        throw Error("cannot read " + name() + ": part '" + part + "': " + zip_error_text(zip_.get()));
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
            throw Error("cannot read " + name() + ": part '" + part + "': " +
                        zip_error_text(file.get()));
        }
        if (n == 0) {
            throw Error("cannot read " + name() + ": part '" + part +
                        "' is shorter than its ZIP entry says (the file is damaged)");
        }
        done += static_cast<std::size_t>(n);
    }
    char extra;
    const zip_int64_t more = zip_fread(file.get(), &extra, 1);
    if (more < 0) {
        throw Error("cannot read " + name() + ": part '" + part + "': " + zip_error_text(file.get()));
    }
    if (more > 0) {
        throw Error("cannot read " + name() + ": part '" + part +
                    "' is longer than its ZIP entry says (the file is damaged)");
    }
    return data;
}

bool Package::read_pieces(
    const std::string& part,
    const std::function<bool(const char* data, std::size_t size)>& piece) const
{
    std::uint64_t size = 0;
    ZipFilePtr file = open_part(part, &size);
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
    const auto read = [&](char* buffer, std::size_t capacity) -> std::size_t {
        const zip_int64_t n = zip_fread(file.get(), buffer, capacity);
        if (n < 0) {
            throw Error("cannot read " + name() + ": part '" + part + "': " + zip_error_text(file.get()));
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
        if (message.rfind("cannot read ", 0) == 0) {
            throw;
        }
        throw Error("cannot read " + name() + ": " + message);
    }
}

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
        for (xmlNode* n = first_element(root); n != nullptr; n = next_element(n)) {
            if (!is_element(n, ns::package_rels, "Relationship")) {
                continue;
            }
            Relationship r;
            r.id = attribute_text(n, nullptr, "Id");
            r.type = attribute_text(n, nullptr, "Type");
            r.target = attribute_text(n, nullptr, "Target");
            r.external = attribute_text(n, nullptr, "TargetMode") == "External";
            if (!r.id.empty()) {
                rels->add(std::move(r));
            }
        }
    }
    return *rels_.emplace(part, std::move(rels)).first->second;
}

std::string Package::target_part(const std::string& source_part, const Relationship& rel) const
{
    if (rel.external) {
        return "";
    }
    const std::string resolved = resolve_part_name(source_part, rel.target);
    zip_int64_t index = entry_index(resolved);
    if (index < 0) {
        index = entry_index(percent_decode(resolved));
    }
    if (index < 0) {
        return "";
    }
    return zip_get_name(zip_.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
}

std::string Package::main_related_part(const std::string& type) const
{
    const Relationship* rel = relationships(main_part_).first_of_type(type);
    return rel != nullptr ? target_part(main_part_, *rel) : std::string();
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
    return const_cast<Relationships&>(relationships(part));
}

CompressedPart Package::read_compressed(const std::string& part, bool verified) const
{
    const zip_int64_t index = entry_index(part);
    zip_stat_t st;
    if (index < 0 || zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        throw Error("cannot read " + name() + ": part '" + part + "' is missing");
    }
    if (st.comp_method != ZIP_CM_DEFLATE && st.comp_method != ZIP_CM_STORE) {
        CompressedPart plain;
        plain.chunks.push_back(read_part(part));
        plain.size = plain.chunks.back().size();
        plain.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(plain.chunks.back().bytes.data()),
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
    result.crc = st.crc;
    result.size = st.size;
    result.stored = st.comp_method == ZIP_CM_STORE;
    ZipFilePtr file(zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED));
    if (!file) {
        throw Error("cannot read " + name() + ": part '" + part + "': " + zip_error_text(zip_.get()));
    }
    std::string raw;
    raw.resize(static_cast<std::size_t>(st.comp_size));
    std::size_t done = 0;
    while (done < raw.size()) {
        const zip_int64_t n = zip_fread(file.get(), raw.data() + done, raw.size() - done);
        if (n <= 0) {
            throw Error("cannot read " + name() + ": part '" + part + "' is damaged");
        }
        done += static_cast<std::size_t>(n);
    }
    result.chunks.push_back(std::move(raw));
    return result;
}

// ---------------------------------------------------------------------------------------------
// Temporary files

TempFile::TempFile()
{
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        folder = "/tmp";
    }
    std::string path = (folder / "quirebind-XXXXXX").string();
    fd_ = ::mkstemp(path.data());
    if (fd_ < 0) {
        throw Error("cannot make a temporary file in '" + folder.string() + "': " + std::strerror(errno));
    }
    // Gone from the folder at once: only the descriptor holds it, so no path leaves it behind.
    ::unlink(path.c_str());
}

TempFile::~TempFile()
{
    ::close(fd_);
}

void TempFile::write_at(std::uint64_t offset, const char* data, std::size_t size, const char* what)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw Error(std::string("cannot write ") + what + " to a temporary file: " +
                        std::strerror(n < 0 ? errno : ENOSPC));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

void TempFile::read_at(std::uint64_t offset, char* data, std::size_t size, const char* what) const
{
    while (size > 0) {
        const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw Error(std::string("cannot read ") + what + " back from a temporary file: " +
                        (n < 0 ? std::strerror(errno) : "it is shorter than written"));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

void TempFile::truncate(std::uint64_t size)
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        throw Error(std::string("cannot shorten a temporary file: ") + std::strerror(errno));
    }
}

bool Spool::append(const char* data, std::size_t size, std::uint64_t& offset)
{
    std::lock_guard lock(mutex_);
    if (failed_) {
        return false;
    }
    try {
        if (!file_) {
            file_ = std::make_unique<TempFile>();
        }
        file_->write_at(end_, data, size, "part of the merged document");
    } catch (const Error&) {
        // Kept in memory from here on, as they were before spooling: a full or missing temporary
        // folder costs memory, not the merge. What was written stays readable.
        failed_ = true;
        return false;
    }
    offset = end_;
    end_ += size;
    return true;
}

void Spool::read(std::uint64_t offset, char* data, std::size_t size) const
{
    std::lock_guard lock(mutex_);
    file_->read_at(offset, data, size, "part of the merged document");
}

void CompressedChunk::spool_into(const std::shared_ptr<Spool>& to)
{
    if (spool || bytes.empty() || !to) {
        return;
    }
    std::uint64_t at = 0;
    if (to->append(bytes.data(), bytes.size(), at)) {
        spooled_size = bytes.size();
        offset = at;
        spool = to;
        std::string().swap(bytes);
    }
}

bool CompressedChunk::read(const std::function<bool(const char* data, std::size_t size)>& piece) const
{
    if (!spool) {
        return bytes.empty() || piece(bytes.data(), bytes.size());
    }
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(spooled_size, 1u << 18)), '\0');
    for (std::uint64_t done = 0; done < spooled_size;) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(spooled_size - done, buffer.size()));
        spool->read(offset + done, buffer.data(), take);
        if (!piece(buffer.data(), take)) {
            return false;
        }
        done += take;
    }
    return true;
}

} // namespace quirebind
