"""Opens one client and asks for the word COUNT times; the program that the
instruction count runs under callgrind.

Usage: exchange_loop.py tarvex|pyserial PATH COUNT"""

import sys

from clients import ADDRESS, COMMAND, LINE_CLASSES

# A device held back past the reply window by a busy machine: asked again.
LATE_TRIES = 3


def main(name, path, count):
    line = LINE_CLASSES[name](path, None)
    for _ in range(count):
        for attempt in range(LATE_TRIES):
            try:
                value = line.ask_word(ADDRESS, COMMAND)
                break
            except line.failure as error:
                if not line.is_silence(error) or attempt == LATE_TRIES - 1:
                    raise
        if value != line.expected:
            sys.exit(f"{name}: unexpected answer")
    line.close()


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in LINE_CLASSES:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
