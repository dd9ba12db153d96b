#include "media/pending_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// ---- Temporary files the signal handler removes ----------------------------------------
// A fixed table, so that the handler touches nothing but plain memory and unlink().

constexpr int kSlots = 8;
char pendingPaths[kSlots][PATH_MAX];
volatile sig_atomic_t slotUsed[kSlots];

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs `change` with the signals held back, so the handler never sees half an entry.
template <typename Change>
void WithSignalsBlocked(Change change) {
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (int signalNumber : kSignals) sigaddset(&blocked, signalNumber);
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  change();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

int RegisterPending(const std::string& path) {
  int slot = -1;
  if (path.size() >= PATH_MAX) return -1;
  WithSignalsBlocked([&] {
    for (int i = 0; i < kSlots && slot < 0; ++i) {
      if (!slotUsed[i]) {
        std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
        slotUsed[i] = 1;
        slot = i;
      }
    }
  });
  return slot;
}

void UnregisterPending(int slot) {
  if (slot < 0) return;
  WithSignalsBlocked([&] { slotUsed[slot] = 0; });
}

void RemovePendingAndDie(int signalNumber) {
  for (int i = 0; i < kSlots; ++i) {
    if (slotUsed[i]) unlink(pendingPaths[i]);
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// ---- Where a name leads ----------------------------------------------------------------

std::string DirectoryOf(const std::string& path) {
  const std::filesystem::path directory = std::filesystem::path(path).parent_path();
  return directory.empty() ? "." : directory.string();
}

std::string BaseNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Follows symbolic links, also one whose target does not exist yet.
bool FollowLinks(const std::string& path, std::string& target, std::string& error) {
  target = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat status;
    if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    char link[PATH_MAX];
    const ssize_t length = readlink(target.c_str(), link, sizeof link - 1);
    if (length < 0) {
      error = path + ": cannot follow the link (" + std::strerror(errno) + ")";
      return false;
    }
    link[length] = '\0';
    target = (std::filesystem::path(DirectoryOf(target)) / link).string();
  }
  error = path + ": too many levels of symbolic links";
  return false;
}

// Whether the user may open an existing file for writing, as cp asks before it
// replaces one: by the effective ids, the way open() itself would judge.
bool MayWrite(const std::string& path, std::string& error, const std::string& name) {
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
  error = name + ": cannot be replaced: it may not be written to (" + std::strerror(errno) + ")";
  return false;
}

std::string AppearedMessage(const std::string& name) {
  return name + ": a file of this name appeared while the new one was written; it is left as it is";
}

}  // namespace

void RemovePendingFilesOnSignals() {
  for (int signalNumber : kSignals) {
    struct sigaction action = {};
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(signalNumber, &action, nullptr);
  }
}

bool CheckOutputPath(const std::string& path, bool overwrite, std::string& error) {
  std::string target;
  if (!FollowLinks(path, target, error)) return false;
  struct stat existing;
  if (stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      error = path + ": is a directory";
      return false;
    }
    if (!overwrite) {
      error = path + ": exists; nothing was written (--overwrite, or -y, replaces it)";
      return false;
    }
    if (!MayWrite(target, error, path)) return false;
  }
  if (faccessat(AT_FDCWD, DirectoryOf(target).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    error = path + ": cannot write there (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

PendingFile::~PendingFile() {
  if (descriptor_ >= 0) close(descriptor_);
  if (!committed_ && !unnamed_ && !temporaryPath_.empty()) {
    unlink(temporaryPath_.c_str());
    UnregisterPending(slot_);
  }
}

// An unnamed file in the directory, and a name under /proc that opens it again; false
// where the file system or the system has neither.
bool PendingFile::CreateUnnamed(const std::string& directory) {
  const int descriptor = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  const std::string name = "/proc/self/fd/" + std::to_string(descriptor);
  if (access(name.c_str(), W_OK) != 0) {
    close(descriptor);
    return false;
  }
  descriptor_ = descriptor;
  temporaryPath_ = name;
  unnamed_ = true;
  return true;
}

// A hidden file beside the target, registered for removal on a signal.
bool PendingFile::CreateNamed(const std::string& directory, const std::string& base) {
  std::string pattern = (std::filesystem::path(directory) / ("." + base + ".XXXXXX")).string();
  // Made and registered with the signals held back, so that no interruption can leave
  // it behind unregistered.
  int slot = -1;
  int descriptor = -1;
  WithSignalsBlocked([&] {
    descriptor = mkostemp(&pattern[0], O_CLOEXEC);
    if (descriptor >= 0) slot = RegisterPending(pattern);
  });
  if (descriptor < 0) return false;
  descriptor_ = descriptor;
  temporaryPath_ = pattern;
  slot_ = slot;
  // mkstemp makes the file private; give it the permissions a new file would get. An
  // existing file's own are given at Commit, once nothing needs to open it for writing.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  return true;
}

int PendingFile::Create(const std::string& path, std::string& error) {
  std::string target;
  if (!FollowLinks(path, target, error)) return -1;
  struct stat existing;
  targetExisted_ = stat(target.c_str(), &existing) == 0;
  if (targetExisted_ && S_ISDIR(existing.st_mode)) {
    error = path + ": is a directory";
    return -1;
  }
  if (targetExisted_ && !MayWrite(target, error, path)) return -1;
  // On the target's file system, so that it can be linked or renamed into place.
  const std::string directory = DirectoryOf(target);
  const bool made = (kind_ == TemporaryKind::UnnamedWherePossible && CreateUnnamed(directory)) ||
                    CreateNamed(directory, BaseNameOf(target));
  if (!made) {
    error = path + ": cannot write there (" + std::strerror(errno) + ")";
    return -1;
  }
  finalPath_ = path;
  targetPath_ = target;
  const int copy = fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) error = path + ": cannot write there (" + std::strerror(errno) + ")";
  return copy;
}

// A new name links the unnamed file in one step, and fails should a file of that name
// have appeared. Over an existing file it is linked under a passing name beside it,
// then renamed over it in one step.
bool PendingFile::PutUnnamedInPlace(std::string& error) {
  if (!targetExisted_) {
    if (linkat(AT_FDCWD, temporaryPath_.c_str(), AT_FDCWD, targetPath_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    error = errno == EEXIST ? AppearedMessage(finalPath_)
                            : finalPath_ + ": cannot put the file in place (" + std::strerror(errno) + ")";
    return false;
  }
  const std::string stem = (std::filesystem::path(DirectoryOf(targetPath_)) / ("." + BaseNameOf(targetPath_))).string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string passing = stem + "." + std::to_string(getpid()) + "-" + std::to_string(attempt);
    int linked = -1;
    WithSignalsBlocked([&] {
      linked = linkat(AT_FDCWD, temporaryPath_.c_str(), AT_FDCWD, passing.c_str(), AT_SYMLINK_FOLLOW);
      if (linked == 0) slot_ = RegisterPending(passing);
    });
    if (linked != 0 && errno == EEXIST) continue;
    const bool renamed = linked == 0 && rename(passing.c_str(), targetPath_.c_str()) == 0;
    if (!renamed) {
      error = finalPath_ + ": cannot put the file in place (" + std::strerror(errno) + ")";
      if (linked == 0) unlink(passing.c_str());
    }
    UnregisterPending(slot_);
    return renamed;
  }
  error = finalPath_ + ": cannot put the file in place (no free name beside it)";
  return false;
}

bool PendingFile::PutNamedInPlace(std::string& error) {
  int renamed = -1;
  if (!targetExisted_) {
    renamed = renameat2(AT_FDCWD, temporaryPath_.c_str(), AT_FDCWD, targetPath_.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EEXIST) {
      error = AppearedMessage(finalPath_);
      return false;
    }
  }
  // A file system without the no-replace rename gets the plain one.
  if (renamed != 0 && (targetExisted_ || errno == EINVAL || errno == ENOSYS)) {
    renamed = rename(temporaryPath_.c_str(), targetPath_.c_str());
  }
  if (renamed != 0) {
    error = finalPath_ + ": cannot put the file in place (" + std::strerror(errno) + ")";
    return false;
  }
  UnregisterPending(slot_);
  return true;
}

bool PendingFile::Commit(std::string& error) {
  struct stat existing;
  if (targetExisted_ && stat(targetPath_.c_str(), &existing) == 0) {
    // The old file's owner and group where allowed (owner needs privilege), then its
    // permissions, which a change of owner may have cleared.
    if (fchown(descriptor_, existing.st_uid, existing.st_gid) != 0) {
      (void)!fchown(descriptor_, static_cast<uid_t>(-1), existing.st_gid);
    }
    fchmod(descriptor_, existing.st_mode & 07777);
  }
  committed_ = unnamed_ ? PutUnnamedInPlace(error) : PutNamedInPlace(error);
  return committed_;
}
