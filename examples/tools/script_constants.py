"""The protocol constants of a sequence script, read without running it."""

import ast
from pathlib import Path


def script_constants(path):
    """The upper-case constants a sequence script assigns at its top level (literals only)."""
    constants = {}
    for node in ast.parse(Path(path).read_text()).body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1:
            target = node.targets[0]
            if isinstance(target, ast.Name) and target.id.isupper():
                try:
                    constants[target.id] = ast.literal_eval(node.value)
                except ValueError:
                    pass  # derived values are not protocol parameters
    return constants
