"""``python -m vintara_tools`` is the ``vintara`` command."""
import sys

from .cli import main

sys.exit(main())
