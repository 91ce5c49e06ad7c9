/*
 * Fills a buffer from getrandom, or from /dev/urandom where the kernel lacks that call.
 */
#include "platform/random.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

bool FromDevice(uint8_t* out, size_t n) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        // End of file or an error leaves got below n, which the final comparison reports as
        // failure.
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    return got == n;
}

}  // namespace

bool plat_Random_Bytes(uint8_t* out, size_t n) {
    if (!out) return false;
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        // The device read starts again at out[0] and refills the whole buffer.
        if (r < 0) return errno == ENOSYS && FromDevice(out, n);
        got += static_cast<size_t>(r);
    }
    return true;
}
