// The service directory: created never writable by others, refused when it is a link or another
// user's, tightened when others may write to it, and used through its descriptor.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/fatal_error.hpp"
#include "host/service_dir.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using velk::host::FatalError;
using velk::host::ServiceDir;
using velk::test::TempDir;

constexpr uid_t kOtherUser = 65534;  // nobody

// Uses lstat, so a symbolic link would report its own mode, not its target's. The mask 07777 drops
// the file type but keeps the set-id and sticky bits, which lets a caller compare a mode such as
// 01775 exactly.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The reason ServiceDir gives for refusing `path`, or "" when it accepts it.
std::string refusal(const fs::path& path) {
  // The ServiceDir lives only inside the try block, so by the time "" is returned its object is
  // gone and callers inspect what it left on disk. An exception of another type is not caught here
  // and fails the test.
  try {
    ServiceDir dir(path.string());
    return "";
  } catch (const FatalError& e) {
    const std::string text = e.what();
    const std::string prefix = "Failed to create service socket directory: ";
    // rfind with position 0 can match only at the very start, so this checks for a prefix. The
    // callers then get just the part after it, such as "is a symbolic link: ...", without the
    // common wording.
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    return text.substr(prefix.size());
  }
}

// The umask belongs to the whole process, so it has to be put back even when an ASSERT leaves the
// test early; the destructor does that. Copying is disabled because a second object would restore
// the mask twice.
class ScopedUmask {
 public:
  // umask() sets the new mask and returns the previous one, which is what the destructor restores.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

TEST(ServiceDirTest, CreatedDirectoriesAreNeverWritableByOthers) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // Each expected mode is 0775 with the umask's bits cleared: 022 gives 0755 and 077 gives 0700.
  // The umask 0 case matters most, because there nothing but the requested mode keeps others from
  // writing.
  for (const Case& c : {Case{0, 0775}, Case{002, 0775}, Case{022, 0755}, Case{077, 0700}}) {
    SCOPED_TRACE(c.umask);
    TempDir tmp;
    const ScopedUmask mask(c.umask);
    const fs::path service = tmp.path() / "a/b/velk_embedder";
    ASSERT_EQ(refusal(service), "");
    // All three levels were missing before, so the parents made on the way are held to the same
    // mode as the service directory itself.
    for (const fs::path& dir : {tmp.path() / "a", tmp.path() / "a/b", service}) {
      EXPECT_EQ(mode_of(dir), c.mode) << dir;
    }
  }
}

TEST(ServiceDirTest, OthersWriteIsRemovedFromAnOwnDirectory) {
  // These cover plain world access, the sticky bit, and a mode where others may write but the
  // group has no rights at all.
  for (const mode_t mode : {0777, 01777, 0703}) {
    SCOPED_TRACE(mode);
    TempDir tmp;
    const fs::path service = tmp.path() / "velk_embedder";
    // The mode is set by a separate chmod because the one given at creation would be narrowed by
    // the umask.
    fs::create_directory(service);
    ::chmod(service.c_str(), mode);
    ASSERT_EQ(refusal(service), "");
    // Only the others' write bit may go: 0777 becomes 0775, 01777 becomes 01775 and 0703 becomes
    // 0701.
    EXPECT_EQ(mode_of(service), mode & ~S_IWOTH);
  }
}

TEST(ServiceDirTest, LinksAndNonDirectoriesAreRefused) {
  TempDir tmp;
  const fs::path own = tmp.path() / "own";
  fs::create_directory(own);
  fs::create_directory(tmp.path() / "linked");
  fs::create_directory_symlink(own, tmp.path() / "linked/velk_embedder");
  fs::create_directory(tmp.path() / "dangling");
  // The target does not exist, so a check that follows links would see nothing there; the refusal
  // must come from looking at the link itself.
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling/velk_embedder");
  fs::create_directory(tmp.path() / "file");
  std::ofstream(tmp.path() / "file/velk_embedder") << "x";

  struct Case {
    fs::path path;
    std::string reason;
  };
  // In the last case the plain file is a parent of the requested path rather than its final
  // component, and the reason has to be the same.
  for (const Case& c : {Case{tmp.path() / "linked/velk_embedder", "is a symbolic link"},
                        Case{tmp.path() / "dangling/velk_embedder", "is a symbolic link"},
                        Case{tmp.path() / "file/velk_embedder", "Not a directory"},
                        Case{tmp.path() / "file/velk_embedder/sub", "Not a directory"}}) {
    SCOPED_TRACE(c.path);
    const std::string reason = refusal(c.path);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
  // A link on the way to the service directory is an ordinary path.
  fs::create_directory_symlink(own, tmp.path() / "via");
  // Here only the parent is a link, so velk_embedder is created inside "own" and accepted.
  EXPECT_EQ(refusal(tmp.path() / "via/velk_embedder"), "");
}

TEST(ServiceDirTest, AnotherUsersDirectoryIsRefusedEvenThroughALink) {
  // Changing a directory's owner needs privilege, so without root the test is skipped rather than
  // failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  TempDir tmp;
  const fs::path foreign = tmp.path() / "foreign/velk_embedder";
  fs::create_directories(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), kOtherUser, kOtherUser), 0);
  fs::create_directory(tmp.path() / "linked");
  fs::create_directory_symlink(foreign, tmp.path() / "linked/velk_embedder");

  const std::string owned = refusal(foreign);
  EXPECT_NE(owned.find("belongs to user 65534, not to this server's user 0"), std::string::npos) << owned;
  const std::string linked = refusal(tmp.path() / "linked/velk_embedder");
  EXPECT_NE(linked.find("is a symbolic link"), std::string::npos) << linked;
  // Refused means untouched: not tightened, nothing created inside.
  ::chmod(foreign.c_str(), 0777);
  // With mode 0777 an own directory would be tightened to 0775, so finding 0777 afterwards shows
  // that the refusal came before any change.
  EXPECT_NE(refusal(foreign), "");
  EXPECT_EQ(mode_of(foreign), 0777u);
  EXPECT_TRUE(fs::is_empty(foreign));
}

// Binds a Unix socket at `path`; true on success.
bool bind_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than sun_path, since the copy below also takes the terminating NUL.
  if (fd < 0 || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  // Closing the descriptor does not remove the socket's file, so the caller can still look for it
  // by name.
  return bound;
}

TEST(ServiceDirTest, EntriesStayInTheCheckedDirectoryWhenItsPathIsReplaced) {
  TempDir tmp;
  const fs::path service = tmp.path() / "velk_embedder";
  // This object must exist before the rename, because the test depends on it holding the original
  // directory.
  const ServiceDir dir(service.string());
  // After the checks, the checked directory is moved away and another put in its place.
  fs::rename(service, tmp.path() / "checked");
  fs::create_directory(service);

  // Binding through entry_path must land in the directory now called "checked", not in the new one
  // at the old path.
  ASSERT_TRUE(bind_socket(dir.entry_path("ui.sock")));
  EXPECT_TRUE(fs::is_socket(tmp.path() / "checked/ui.sock"));
  EXPECT_FALSE(fs::exists(service / "ui.sock"));
  // Removal has to follow the same directory; going by the old path would leave the socket in
  // "checked".
  dir.remove_entry("ui.sock");
  EXPECT_FALSE(fs::exists(tmp.path() / "checked/ui.sock"));
}

}  // namespace
