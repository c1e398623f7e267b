// A file system for tests of file code on file systems unlike the usual one: it passes every call through to
// a backing folder, but holds names of at most `name_max` bytes (as eCryptfs holds about 143), and a folder
// entry whose name ends in ".unreadable" fails the first listing request that reaches it, as a damaged entry
// does; the listing goes on past it afterwards. Folders list their entries sorted by name.
//
// lumetra-test-fs BACKING NAME_MAX MOUNTPOINT [REPORTED_NAME_MAX]   (runs in the foreground until unmounted or
// signalled; the file system reports REPORTED_NAME_MAX as its limit, NAME_MAX when not given, as FAT's reports
// 255 characters of up to 6 bytes each while it holds 255 characters)

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string backing;
std::size_t name_max = 255;
std::size_t reported_name_max = 255;

std::string real(const char* path) { return backing + path; }

bool too_long(const char* path) {
  const std::string_view text(path);
  const auto slash = text.rfind('/');
  return text.size() - (slash == std::string_view::npos ? 0 : slash + 1) > name_max;
}

int result(int rc) { return rc < 0 ? -errno : rc; }

int fs_getattr(const char* path, struct stat* status, fuse_file_info*) {
  if (too_long(path)) return -ENAMETOOLONG;
  return result(::lstat(real(path).c_str(), status));
}

// A listing: the backing folder's entries, read once when the folder is opened.
struct Listing {
  std::vector<std::string> names;
  std::set<std::size_t> failed;  // offsets whose entry failed once already
};

int fs_opendir(const char* path, fuse_file_info* info) {
  DIR* dir = ::opendir(real(path).c_str());
  if (dir == nullptr) return -errno;
  auto* listing = new Listing;
  while (const dirent* entry = ::readdir(dir)) listing->names.emplace_back(entry->d_name);
  ::closedir(dir);
  // Sorted, so a test knows which entries come after a damaged one.
  std::sort(listing->names.begin(), listing->names.end());
  info->fh = reinterpret_cast<std::uint64_t>(listing);
  return 0;
}

int fs_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* info,
               fuse_readdir_flags) {
  auto* listing = reinterpret_cast<Listing*>(info->fh);
  bool filled = false;
  for (auto at = static_cast<std::size_t>(offset); at < listing->names.size(); ++at) {
    const std::string& name = listing->names[at];
    if (name.ends_with(".unreadable")) {
      if (listing->failed.contains(at)) continue;
      if (filled) return 0;  // what came before it is delivered first
      listing->failed.insert(at);
      return -EIO;
    }
    if (fill(buffer, name.c_str(), nullptr, static_cast<off_t>(at + 1), static_cast<fuse_fill_dir_flags>(0)) != 0) {
      return 0;
    }
    filled = true;
  }
  return 0;
}

int fs_releasedir(const char*, fuse_file_info* info) {
  delete reinterpret_cast<Listing*>(info->fh);
  return 0;
}

int fs_fsyncdir(const char*, int, fuse_file_info*) { return 0; }

int fs_open(const char* path, fuse_file_info* info) {
  if (too_long(path)) return -ENAMETOOLONG;
  const int fd = ::open(real(path).c_str(), info->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int fs_create(const char* path, mode_t mode, fuse_file_info* info) {
  if (too_long(path)) return -ENAMETOOLONG;
  const int fd = ::open(real(path).c_str(), info->flags, mode);
  if (fd < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int fs_read(const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info* info) {
  return result(static_cast<int>(::pread(static_cast<int>(info->fh), buffer, size, offset)));
}

int fs_write(const char*, const char* buffer, std::size_t size, off_t offset, fuse_file_info* info) {
  return result(static_cast<int>(::pwrite(static_cast<int>(info->fh), buffer, size, offset)));
}

int fs_release(const char*, fuse_file_info* info) { return result(::close(static_cast<int>(info->fh))); }
int fs_fsync(const char*, int, fuse_file_info* info) { return result(::fsync(static_cast<int>(info->fh))); }

int fs_truncate(const char* path, off_t size, fuse_file_info* info) {
  if (info != nullptr) return result(::ftruncate(static_cast<int>(info->fh), size));
  return result(::truncate(real(path).c_str(), size));
}

int fs_unlink(const char* path) { return result(::unlink(real(path).c_str())); }
int fs_rmdir(const char* path) { return result(::rmdir(real(path).c_str())); }

int fs_mkdir(const char* path, mode_t mode) {
  if (too_long(path)) return -ENAMETOOLONG;
  return result(::mkdir(real(path).c_str(), mode));
}

int fs_rename(const char* from, const char* to, unsigned int flags) {
  if (too_long(to)) return -ENAMETOOLONG;
  return result(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags));
}

int fs_chmod(const char* path, mode_t mode, fuse_file_info*) { return result(::chmod(real(path).c_str(), mode)); }

int fs_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  return result(::lchown(real(path).c_str(), uid, gid));
}

int fs_utimens(const char* path, const timespec times[2], fuse_file_info*) {
  return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int fs_statfs(const char*, struct statvfs* status) {
  if (::statvfs(backing.c_str(), status) != 0) return -errno;
  status->f_namemax = reported_name_max;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s BACKING NAME_MAX MOUNTPOINT [REPORTED_NAME_MAX]\n", argv[0]);
    return 2;
  }
  backing = argv[1];
  name_max = std::strtoul(argv[2], nullptr, 10);
  reported_name_max = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : name_max;
  fuse_operations operations{};
  operations.getattr = fs_getattr;
  operations.opendir = fs_opendir;
  operations.readdir = fs_readdir;
  operations.releasedir = fs_releasedir;
  operations.fsyncdir = fs_fsyncdir;
  operations.open = fs_open;
  operations.create = fs_create;
  operations.read = fs_read;
  operations.write = fs_write;
  operations.release = fs_release;
  operations.fsync = fs_fsync;
  operations.truncate = fs_truncate;
  operations.unlink = fs_unlink;
  operations.rmdir = fs_rmdir;
  operations.mkdir = fs_mkdir;
  operations.rename = fs_rename;
  operations.chmod = fs_chmod;
  operations.chown = fs_chown;
  operations.utimens = fs_utimens;
  operations.statfs = fs_statfs;
  char* fuse_argv[] = {argv[0], argv[3], const_cast<char*>("-f"), const_cast<char*>("-s"), nullptr};
  return fuse_main(4, fuse_argv, &operations, nullptr);
}
