"""kestrin: an embedded openCypher graph database engine."""

from kestrin._kestrin import *  # noqa: F401,F403
from kestrin._kestrin import __all__, __version__  # noqa: F401
