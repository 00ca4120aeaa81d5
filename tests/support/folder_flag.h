#pragma once

#include <string>

namespace quirebind::test {

// An inode flag of a folder (FS_APPEND_FL: files may be added, not renamed or removed;
// FS_IMMUTABLE_FL: nothing may change), set while the object lives where the system allows it:
// Linux, with the right to set it. set() says whether it took; the tests that need it skip
// otherwise.
class FolderFlag
{
public:
    FolderFlag(const std::string& folder, int flag);
    ~FolderFlag() { clear(); }
    FolderFlag(const FolderFlag&) = delete;
    FolderFlag& operator=(const FolderFlag&) = delete;

    bool set() const { return set_; }
    // The folder as it was (also done on destruction).
    void clear();

private:
    int dir_ = -1;
    int flags_ = 0;
    int flag_ = 0;
    bool set_ = false;
};

} // namespace quirebind::test
