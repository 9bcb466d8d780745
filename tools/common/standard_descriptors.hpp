// Descriptors 0, 1 and 2 open before a program opens anything else, as
// daemons make sure: started with one of them closed, the next file the
// program opens (a port, a socket, a log) would take its number, and what
// it prints would go there.
#pragma once

// Opens /dev/null on each of 0, 1 and 2 that is closed. Call it first in main.
void openStandardDescriptors();
