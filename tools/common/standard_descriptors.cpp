// Filling closed standard descriptors with /dev/null.
#include "standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

void openStandardDescriptors() {
    // open takes the lowest free number, so each open fills the next gap;
    // the first one above 2 means none is left.
    for (;;) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0)
            return;
        if (fd > STDERR_FILENO) {
            close(fd);
            return;
        }
    }
}
