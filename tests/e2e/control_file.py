"""The commands that a test appends to a control file, one a line."""
import time


def commands(path, interval=0.2):
    """Yields each line appended to the file at path, in order, for ever."""
    done = 0
    while True:
        try:
            with open(path) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            lines = []
        yield from lines[done:]
        done = len(lines)
        time.sleep(interval)
