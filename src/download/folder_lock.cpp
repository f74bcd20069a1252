/*
 * Opens the folder itself and takes a non-blocking exclusive flock on that descriptor, so no lock
 * file is left behind and closing the descriptor releases the lock.
 */
#include "download/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace velmora {

LockFailure on_lock_failure(int error) {
  return error == EWOULDBLOCK ? LockFailure::refuse : LockFailure::go_on_unlocked;
}

FolderLock::FolderLock(const std::string& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error(folder + ": " + std::strerror(errno));
  int result;
  // A signal can interrupt the call, which says nothing about the lock, so it is tried again.
  do result = ::flock(fd_, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  if (result == 0) return;
  // Saved first, because close may overwrite errno.
  const int error = errno;
  ::close(fd_);
  fd_ = -1;
  if (on_lock_failure(error) == LockFailure::refuse)
    throw std::runtime_error("another download into this folder is running; this one did not start");
  std::fprintf(stderr, "%s cannot be locked (%s): downloading without the lock\n", folder.c_str(),
               std::strerror(error));
  std::fflush(stderr);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmora
