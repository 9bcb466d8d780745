/* A test-only preload library: poll() fails with ENOMEM in the thread
 * whose name is TARVEX_FAIL_POLL_THREAD, so a test sees what a program does
 * when the poll of one of its threads fails; every other call, and every
 * call while the variable is unset, goes to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    int (*real)(struct pollfd*, nfds_t, int);
    /* ISO C has no cast from an object pointer to a function pointer. */
    void* symbol = dlsym(RTLD_NEXT, "poll");
    memcpy(&real, &symbol, sizeof symbol);
    const char* failing = getenv("TARVEX_FAIL_POLL_THREAD");
    char name[16] = "";
    if (failing && pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
        strcmp(name, failing) == 0) {
        errno = ENOMEM;
        return -1;
    }
    return real(fds, count, timeout);
}
