"""Makes the built module importable: KIT_BUILD_DIR/python, or build/python by default."""

import os
import sys

_source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_build = os.environ.get("KIT_BUILD_DIR", os.path.join(_source, "build"))
sys.path.insert(0, os.path.join(_build, "python"))
