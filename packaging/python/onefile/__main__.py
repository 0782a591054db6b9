import sys

from onefile import main

sys.exit(main())
