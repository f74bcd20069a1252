// An advisory lock on a library folder, held for the length of a run: two
// runs into one library would cut each other's files.
#pragma once

#include <string>

namespace velmora {

enum class LockFailure { refuse, go_on_unlocked };

// What a failed flock with `error` means for the run. Only another run's lock
// refuses it; a file system without locks (some network shares) must still
// take the library.
LockFailure on_lock_failure(int error);

class FolderLock {
 public:
  // Throws when the folder cannot be opened or another run holds it.
  explicit FolderLock(const std::string& folder);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  int fd_ = -1;
};

}  // namespace velmora
