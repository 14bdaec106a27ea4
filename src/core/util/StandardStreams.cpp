/*
 * Keeps descriptors 0, 1 and 2 occupied, and asks without waiting whether the other end of an
 * output has gone.
 */
#include "util/StandardStreams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace velmar {

unsigned EnsureStandardDescriptors() {
  unsigned Closed = 0;
  // Ascending order matters: with 0 and 2 closed, 0 is filled first, so the next open yields 2.
  for (int Fd = 0; Fd <= 2; ++Fd) {
    if (fcntl(Fd, F_GETFD) != -1 || errno != EBADF) continue;
    Closed |= 1u << Fd;
    // open takes the lowest free descriptor: this one.
    const int Null = open("/dev/null", Fd == 0 ? O_RDONLY : O_WRONLY);
    if (Null >= 0 && Null != Fd) close(Null);
  }
  return Closed;
}

bool OutputGone(int Fd) {
  pollfd P{Fd, POLLOUT, 0};
  if (poll(&P, 1, 0) != 1) return false;
  return (P.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

}  // namespace velmar
