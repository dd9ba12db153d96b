#pragma once
// A file written aside and put in place only once it is complete. Until then an
// existing file of that name is left as it was.
//
// Where the file system allows, the file has no name while it is written (O_TMPFILE):
// nothing of it is left behind however the process ends, kill -9 included. Elsewhere it
// is written under a hidden temporary name beside the target, which is removed when the
// write fails and on SIGINT, SIGTERM and SIGHUP (see RemovePendingFilesOnSignals).
//
// The file lands where the name leads: when the name is a symbolic link, the new file
// replaces the link's target and the link stays. A file that already exists there
// keeps its permissions and, where the system allows, its owner and group. A target
// that did not exist when the file was created is not replaced should one appear
// meanwhile: Commit then fails and leaves the newcomer alone.

#include <string>

// How the temporary file is made: without a name where the file system allows it, or
// always under a name (as on file systems that do not).
enum class TemporaryKind { UnnamedWherePossible, Named };

class PendingFile {
 public:
  explicit PendingFile(TemporaryKind kind = TemporaryKind::UnnamedWherePossible) : kind_(kind) {}
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file on the file system of the file `path` leads to; returns
  // a descriptor of it (the caller closes it), or -1 with error set. An existing
  // target the user may not write to is refused, as cp refuses it.
  int Create(const std::string& path, std::string& error);
  // Puts it in place under its final name.
  bool Commit(std::string& error);

  const std::string& finalPath() const { return finalPath_; }  // as given
  // A name that opens the temporary file (for libraries that open files by name):
  // /proc/self/fd/N for an unnamed one.
  const std::string& temporaryPath() const { return temporaryPath_; }
  bool unnamed() const { return unnamed_; }

 private:
  bool CreateUnnamed(const std::string& directory);
  bool CreateNamed(const std::string& directory, const std::string& base);
  bool PutUnnamedInPlace(std::string& error);
  bool PutNamedInPlace(std::string& error);

  TemporaryKind kind_;
  std::string finalPath_;
  std::string targetPath_;  // links followed
  std::string temporaryPath_;
  int descriptor_ = -1;     // held until Commit: an unnamed file lives by it
  bool unnamed_ = false;
  bool targetExisted_ = false;
  int slot_ = -1;  // a named file's place in the list the signal handler removes
  bool committed_ = false;
};

// Whether `path` may be written as a command's output: its directory is writable, and
// a file already there is refused unless `overwrite`, and even then when the user may
// not write to it (a write-protected file of someone else's in a shared folder). False
// with a one-line error naming the path.
bool CheckOutputPath(const std::string& path, bool overwrite, std::string& error);

// On SIGINT, SIGTERM or SIGHUP, removes every pending file's temporary file, then
// ends the process by the same signal. Call once, early in main.
void RemovePendingFilesOnSignals();
