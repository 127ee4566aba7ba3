"""``python -m tessaroid``: the ``tessaroid`` command."""

import sys

from tessaroid.cli import main

if __name__ == "__main__":
    sys.exit(main())
