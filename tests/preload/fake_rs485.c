/* A test-only preload library: TIOCGRS485 and TIOCSRS485 on a
 * pseudo-terminal answered as a UART driver of the kernel answers them, so
 * the RS-485 paths of tarvex rs485 and doctor run without hardware.
 *
 * TARVEX_FAKE_RS485        "settable" (a driver with the mode) or
 *                          "readonly" (reports it, cannot set it: ENOTTY);
 *                          unset, the calls go to the kernel.
 * TARVEX_FAKE_RS485_STATE  file holding the port's mode, "flags before after",
 *                          so every process sees what an earlier one set.
 * TARVEX_FAKE_RS485_SUPPORTED  the flags the driver has, hex (default 0x17:
 *                          enabled, both RTS levels, receive during send).
 * TARVEX_FAKE_RS485_LOG    every set is appended: what was asked, what was kept.
 *
 * Setting sanitises as the kernel's serial core does: a mode that is off is
 * all zeros; equal RTS levels become RTS on send; delays are capped at 100 ms;
 * flags the driver lacks are dropped. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#define MAX_RTS_DELAY_MS 100u

static int isPseudoTerminalSlave(int fd) {
    struct stat status;
    /* Unix98 pty slaves have majors 136 to 143. */
    return fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && major(status.st_rdev) >= 136 &&
           major(status.st_rdev) <= 143;
}

static void loadMode(struct serial_rs485* mode) {
    memset(mode, 0, sizeof *mode);
    const char* path = getenv("TARVEX_FAKE_RS485_STATE");
    FILE* file = path ? fopen(path, "r") : NULL;
    if (!file)
        return;
    if (fscanf(file, "%x %u %u", &mode->flags, &mode->delay_rts_before_send,
               &mode->delay_rts_after_send) != 3)
        memset(mode, 0, sizeof *mode);
    fclose(file);
}

static void storeMode(const struct serial_rs485* mode) {
    const char* path = getenv("TARVEX_FAKE_RS485_STATE");
    FILE* file = path ? fopen(path, "w") : NULL;
    if (!file)
        return;
    fprintf(file, "%x %u %u\n", mode->flags, mode->delay_rts_before_send,
            mode->delay_rts_after_send);
    fclose(file);
}

static void logSet(const struct serial_rs485* asked, const struct serial_rs485* kept) {
    const char* path = getenv("TARVEX_FAKE_RS485_LOG");
    FILE* file = path ? fopen(path, "a") : NULL;
    if (!file)
        return;
    fprintf(file, "set %#x %u %u kept %#x %u %u\n", asked->flags, asked->delay_rts_before_send,
            asked->delay_rts_after_send, kept->flags, kept->delay_rts_before_send,
            kept->delay_rts_after_send);
    fclose(file);
}

static void sanitise(struct serial_rs485* mode) {
    const char* text = getenv("TARVEX_FAKE_RS485_SUPPORTED");
    unsigned supported = text ? (unsigned)strtoul(text, NULL, 16)
                              : SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND |
                                    SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX;
    if (!(mode->flags & SER_RS485_ENABLED)) {
        memset(mode, 0, sizeof *mode);
        return;
    }
    unsigned rts = SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND;
    if ((supported & rts) &&
        !(mode->flags & SER_RS485_RTS_ON_SEND) == !(mode->flags & SER_RS485_RTS_AFTER_SEND)) {
        mode->flags |= SER_RS485_RTS_ON_SEND;
        mode->flags &= ~SER_RS485_RTS_AFTER_SEND;
    }
    if (mode->delay_rts_before_send > MAX_RTS_DELAY_MS)
        mode->delay_rts_before_send = MAX_RTS_DELAY_MS;
    if (mode->delay_rts_after_send > MAX_RTS_DELAY_MS)
        mode->delay_rts_after_send = MAX_RTS_DELAY_MS;
    mode->flags &= supported;
    memset(mode->padding, 0, sizeof mode->padding);
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*kernelIoctl)(int, unsigned long, ...);
    if (!kernelIoctl) {
        /* ISO C has no cast from an object pointer to a function pointer. */
        void* symbol = dlsym(RTLD_NEXT, "ioctl");
        memcpy(&kernelIoctl, &symbol, sizeof symbol);
    }
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);

    const char* kind = getenv("TARVEX_FAKE_RS485");
    int faked = kind && (request == TIOCGRS485 || request == TIOCSRS485) &&
                isPseudoTerminalSlave(fd);
    if (!faked)
        return kernelIoctl(fd, request, argument);
    struct serial_rs485* mode = argument;
    if (request == TIOCGRS485) {
        loadMode(mode);
        return 0;
    }
    if (strcmp(kind, "settable") != 0) {
        errno = ENOTTY;
        return -1;
    }
    struct serial_rs485 asked = *mode;
    sanitise(mode);
    storeMode(mode);
    logSet(&asked, mode);
    return 0;
}
