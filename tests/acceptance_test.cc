// The acceptance rule on synthetic records: which objects the broker holds, and which members it opens,
// decided without touching the file system.
#include "fs/acceptance.h"

#include <gtest/gtest.h>

#include <string>

namespace filebroker::testing {
namespace {

struct stat statusOf(mode_t type, nlink_t links, dev_t device = 7) {
  struct stat status {};
  status.st_mode = type | 0644;
  status.st_nlink = links;
  status.st_dev = device;
  return status;
}

ObjectRecord recordOf(const struct stat& status, MountId mount = {}, bool mountRoot = false) {
  return ObjectRecord{status, mount, mountRoot};
}

TEST(Acceptance, OnlyDirectoriesAndSinglyLinkedRegularFiles) {
  struct Case {
    std::string what;
    struct stat status;
    bool accepted;
  };
  const Case cases[] = {
      {"directory", statusOf(S_IFDIR, 2), true},
      {"directory with many links", statusOf(S_IFDIR, 40), true},
      {"regular file, one link", statusOf(S_IFREG, 1), true},
      {"regular file, two links", statusOf(S_IFREG, 2), false},
      {"regular file, no link left", statusOf(S_IFREG, 0), false},
      {"symbolic link", statusOf(S_IFLNK, 1), false},
      {"fifo", statusOf(S_IFIFO, 1), false},
      {"socket", statusOf(S_IFSOCK, 1), false},
      {"character device", statusOf(S_IFCHR, 1), false},
      {"block device", statusOf(S_IFBLK, 1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(acceptableObject(c.status), c.accepted) << c.what;
}

TEST(Acceptance, MembersStayOnTheirParentsDeviceAndMount) {
  const MountId parentMount{MountId::Kind::unique, 11};
  const ObjectRecord parent = recordOf(statusOf(S_IFDIR, 3), parentMount);
  struct Case {
    std::string what;
    ObjectRecord member;
    bool worthOpening;
    bool accepted;
  };
  const Case cases[] = {
      {"file beside it", recordOf(statusOf(S_IFREG, 1), parentMount), true, true},
      {"directory beside it", recordOf(statusOf(S_IFDIR, 2), parentMount), true, true},
      // The link count is only trusted once the file is open.
      {"hard-linked file", recordOf(statusOf(S_IFREG, 2), parentMount), true, false},
      {"symbolic link", recordOf(statusOf(S_IFLNK, 1), parentMount), false, false},
      {"other device", recordOf(statusOf(S_IFREG, 1, 8), parentMount), false, false},
      {"same-device bind mount", recordOf(statusOf(S_IFDIR, 2), MountId{MountId::Kind::unique, 12}), false,
       false},
      {"mount root", recordOf(statusOf(S_IFDIR, 2), parentMount, true), false, false},
      // Ids of another kind say nothing; the device number alone decides.
      {"mount id of another kind", recordOf(statusOf(S_IFREG, 1), MountId{MountId::Kind::reused, 99}), true,
       true},
      {"no mount id", recordOf(statusOf(S_IFREG, 1)), true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(worthOpening(parent, c.member), c.worthOpening) << c.what;
    EXPECT_EQ(acceptableMember(parent, c.member), c.accepted) << c.what;
  }
}

}  // namespace
}  // namespace filebroker::testing
