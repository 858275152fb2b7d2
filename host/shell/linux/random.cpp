/*
 * Fills the caller's buffer from getrandom, looping past short reads and EINTR, and fails with the
 * OS error text on any other error.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "host/shell/invoke_key.hpp"

namespace storyreel::shell {

Result<void> secure_random_bytes(unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("Cannot read the system's random generator: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace storyreel::shell
