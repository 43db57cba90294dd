#include "platform/file_system_kind.h"

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <iterator>

namespace filebroker {
namespace {

#if defined(__linux__)
// Not in <linux/magic.h>; the values the kernel's own sources give these file systems.
constexpr std::uint32_t configfsMagic = 0x62656570;
constexpr std::uint32_t fusectlMagic = 0x65735543;
constexpr std::uint32_t mqueueMagic = 0x19800202;

// Every file system here shows kernel state, not stored data: process and device tables, tracing and
// security policy, control groups, pinned BPF objects, crash records, firmware variables, terminals,
// message queues, namespaces, and autofs trigger points. hugetlbfs and ramfs hold what programs put
// there, as tmpfs does, and are served.
constexpr std::uint32_t kernelMagics[] = {
    PROC_SUPER_MAGIC,     SYSFS_MAGIC,        DEBUGFS_MAGIC,      TRACEFS_MAGIC,
    SECURITYFS_MAGIC,     SELINUX_MAGIC,      SMACK_MAGIC,        AAFS_MAGIC,
    CGROUP_SUPER_MAGIC,   CGROUP2_SUPER_MAGIC, RDTGROUP_SUPER_MAGIC, BPF_FS_MAGIC,
    PSTOREFS_MAGIC,       EFIVARFS_MAGIC,     configfsMagic,      fusectlMagic,
    BINFMTFS_MAGIC,       DEVPTS_SUPER_MAGIC, mqueueMagic,        NSFS_MAGIC,
    AUTOFS_SUPER_MAGIC,   BINDERFS_SUPER_MAGIC, XENFS_SUPER_MAGIC, OPENPROM_SUPER_MAGIC,
    USBDEVICE_SUPER_MAGIC,
};

bool kernelFileSystemMagic(std::uint32_t magic) noexcept {
  return std::ranges::find(kernelMagics, magic) != std::end(kernelMagics);
}
#endif

}  // namespace

bool recordFileSystem([[maybe_unused]] int fd, [[maybe_unused]] const struct stat& status, FileSystemKind& kind) {
#if defined(__linux__)
  // A file system on a block device stores data. The kernel's windows all sit on anonymous devices
  // (major 0), as tmpfs, overlayfs, btrfs and network file systems do; only those cost a system call.
  if (major(status.st_dev) != 0) {
    kind = FileSystemKind::stored;
    return true;
  }
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  // f_type is a signed word on some architectures; the magic numbers are 32-bit patterns.
  kind = kernelFileSystemMagic(static_cast<std::uint32_t>(info.f_type)) ? FileSystemKind::kernel
                                                                          : FileSystemKind::stored;
#else
  // Darwin's kernel windows (devfs) hold only device nodes, which are refused by their type.
  kind = FileSystemKind::stored;
#endif
  return true;
}

}  // namespace filebroker
