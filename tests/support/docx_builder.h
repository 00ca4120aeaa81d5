#pragma once

#include <map>
#include <string>
#include <vector>

namespace quirebind::test {

// Builds small .docx packages for tests: a document body is given as the XML inside w:body,
// and any part can be added or replaced.
class DocxBuilder
{
public:
    DocxBuilder();

    // The inner XML of w:body. `declarations` go on the root element (all the usual prefixes
    // are declared unless the root is replaced with `raw_document`).
    DocxBuilder& body(const std::string& inner_xml);
    DocxBuilder& raw_document(const std::string& xml);
    DocxBuilder& part(const std::string& name, const std::string& bytes,
                      const std::string& content_type = "");
    DocxBuilder& relationship(const std::string& source_part, const std::string& id,
                              const std::string& type, const std::string& target,
                              bool external = false);
    DocxBuilder& main_content_type(const std::string& type);
    DocxBuilder& without_part(const std::string& name);

    std::string bytes() const;
    void write(const std::string& path) const;

    static std::string root_open();  // <w:document ...declarations...>
    static std::string paragraph(const std::string& text);
    static std::string section_properties(const std::string& marker = "");

private:
    std::map<std::string, std::string> parts_;
    std::vector<std::string> order_;
    std::map<std::string, std::string> overrides_;
    std::map<std::string, std::vector<std::string>> rels_;
    std::string main_type_;
};

// A file of `bytes` at `path`.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// Reading a package back.
std::vector<std::string> zip_entry_names(const std::string& zip_bytes);
std::string zip_entry(const std::string& zip_bytes, const std::string& name);
// Each entry as "<name>\n<data>", in archive order: two packages that hold the same parts
// compare equal whatever their entries' times.
std::vector<std::string> zip_contents(const std::string& zip_bytes);
// The entry's compressed bytes as stored, with its method.
std::string zip_raw_entry(const std::string& zip_bytes, const std::string& name, int* method = nullptr);

// The main document part's name, found through the package relationships.
std::string main_part_name(const std::string& zip_bytes);

// One line per child of the main document's body: "p:<text>", "tbl:<text>", "sectPr:<marker>",
// "#comment:<text>", "?pi", or "<local>:<text>" for anything else. The marker of a sectPr is
// the w:w of its w:pgSz, which tests use to tell section properties apart.
std::vector<std::string> body_summary(const std::string& zip_bytes);

// A fresh folder under the system's temporary folder, removed when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The shared folder beside the repository, or "" when it is absent (tests then skip).
std::string shared_dir();

} // namespace quirebind::test
