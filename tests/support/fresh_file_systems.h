// Running test code where two fresh file systems stand side by side: a
// forked child with a mount namespace of its own and a tmpfs mounted on
// each of two directories. A fresh tmpfs numbers its inodes from the same
// start as any other, so the first file made on each has the same inode
// number, and only the device tells them apart.
#pragma once
#include <functional>
#include <string>

namespace selfext::test {

struct FreshFileSystemsRun {
    std::string skipped;  // why the body could not run (no mounts allowed here), or ""
    bool passed = false;  // the body ran and none of its checks failed
};

// Runs `body` in a forked child once tmpfs file systems are mounted on the
// empty directories `first` and `second`, in a private mount namespace (as
// root, or as any user inside a user namespace of the child's own). The
// body's gtest failures are printed by the child; `passed` says whether
// there were any. The body gives "" when it ran, or why it could not (such
// as inode numbers that differ after all), which comes back as `skipped`.
// The mounts end with the child; the caller's file systems never see them.
FreshFileSystemsRun onTwoFreshFileSystems(const std::string& first, const std::string& second,
                                          const std::function<std::string()>& body);

}  // namespace selfext::test
