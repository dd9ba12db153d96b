#pragma once
// A file written under a temporary name and renamed into place only once it is
// complete. Until then an existing file of that name is left as it was; a pending file
// never committed is removed, also when the process is interrupted (see
// RemovePendingFilesOnSignals).
//
// The file lands where the name leads: when the name is a symbolic link, the new file
// replaces the link's target and the link stays. A file that already exists there
// keeps its permissions and, where the system allows, its owner and group.

#include <string>

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file in the directory of the file `path` leads to; returns
  // its descriptor (the caller closes it), or -1 with error set.
  int Create(const std::string& path, std::string& error);
  // Renames it to its final name.
  bool Commit(std::string& error);

  const std::string& finalPath() const { return finalPath_; }          // as given
  const std::string& temporaryPath() const { return temporaryPath_; }

 private:
  std::string finalPath_;
  std::string targetPath_;  // links followed
  std::string temporaryPath_;
  int slot_ = -1;  // its place in the list the signal handler removes
  bool committed_ = false;
};

// On SIGINT, SIGTERM or SIGHUP, removes every pending file's temporary file, then
// ends the process by the same signal. Call once, early in main.
void RemovePendingFilesOnSignals();
