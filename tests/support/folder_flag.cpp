/*
 * Turns an inode flag on for a folder by ioctl and off again in clear(); elsewhere than Linux it
 * does nothing and set() stays false.
 */
#include "folder_flag.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace quirebind::test {

FolderFlag::FolderFlag(const std::string& folder, int flag) : flag_(flag)
{
#ifdef __linux__
    dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0 || ::ioctl(dir_, FS_IOC_GETFLAGS, &flags_) != 0) {
        return;
    }
    int with = flags_ | flag_;
    set_ = ::ioctl(dir_, FS_IOC_SETFLAGS, &with) == 0;
#else
    (void)folder;
#endif
}

void FolderFlag::clear()
{
#ifdef __linux__
    if (set_) {
        int without = flags_ & ~flag_;
        ::ioctl(dir_, FS_IOC_SETFLAGS, &without);
        set_ = false;
    }
    // Tested apart from set_: the descriptor may be open though the flag never took.
    if (dir_ >= 0) {
        ::close(dir_);
        dir_ = -1;
    }
#endif
}

} // namespace quirebind::test
