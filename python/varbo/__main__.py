import sys

from varbo.cli import main

if __name__ == "__main__":
    sys.exit(main())
