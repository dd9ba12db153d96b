#include "media/pending_file.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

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
    target = link[0] == '/' ? std::string(link) : DirectoryOf(target) + "/" + link;
  }
  error = path + ": too many levels of symbolic links";
  return false;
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

PendingFile::~PendingFile() {
  if (!committed_ && !temporaryPath_.empty()) {
    unlink(temporaryPath_.c_str());
    UnregisterPending(slot_);
  }
}

int PendingFile::Create(const std::string& path, std::string& error) {
  std::string target;
  if (!FollowLinks(path, target, error)) return -1;
  struct stat existing;
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    error = path + ": is a directory";
    return -1;
  }
  // Same directory as the target, so that the rename stays on one file system and
  // replaces an old file in one step.
  const size_t slash = target.find_last_of('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = DirectoryOf(target) + "/." + base + ".XXXXXX";
  // Made and registered with the signals held back, so that no interruption can leave
  // it behind unregistered.
  int slot = -1;
  int descriptor = -1;
  WithSignalsBlocked([&] {
    descriptor = mkstemp(&pattern[0]);
    if (descriptor >= 0) slot = RegisterPending(pattern);
  });
  if (descriptor < 0) {
    error = path + ": cannot write there (" + std::strerror(errno) + ")";
    return -1;
  }
  finalPath_ = path;
  targetPath_ = target;
  temporaryPath_ = pattern;
  slot_ = slot;
  // mkstemp makes the file private; give it the permissions a new file would get. An
  // existing file's own are given at Commit, once nothing needs to open it for writing.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  return descriptor;
}

bool PendingFile::Commit(std::string& error) {
  struct stat existing;
  if (stat(targetPath_.c_str(), &existing) == 0) {
    // The old file's owner and group where allowed (owner needs privilege), then its
    // permissions, which a change of owner may have cleared.
    if (chown(temporaryPath_.c_str(), existing.st_uid, existing.st_gid) != 0) {
      (void)!chown(temporaryPath_.c_str(), static_cast<uid_t>(-1), existing.st_gid);
    }
    chmod(temporaryPath_.c_str(), existing.st_mode & 07777);
  }
  if (rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
    error = finalPath_ + ": cannot put the file in place (" + std::strerror(errno) + ")";
    return false;
  }
  committed_ = true;
  UnregisterPending(slot_);
  return true;
}
