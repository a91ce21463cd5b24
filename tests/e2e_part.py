"""Runs one part of an end-to-end script, so that a long script runs as
several ctest entries, each within its own time limit on a busy machine:
the script's tests in the order unittest loads them (as the script run by
hand does), every PARTS-th from the PART-th on. The cases and their code
are the script's own; every case runs in exactly one part.

    python3 tests/e2e_part.py SCRIPT PART PARTS
"""

import importlib.util
import os
import sys
import unittest


def cases(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from cases(item)
        else:
            yield item


def main(script, part, parts):
    name = os.path.splitext(os.path.basename(script))[0]
    spec = importlib.util.spec_from_file_location(name, script)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    chosen = list(cases(unittest.defaultTestLoader.loadTestsFromModule(module)))[part - 1::parts]
    if not chosen:
        print("%s has no case for part %d of %d" % (script, part, parts), file=sys.stderr)
        return 1
    result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(chosen))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    if len(sys.argv) != 4 or not (1 <= int(sys.argv[2]) <= int(sys.argv[3])):
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])))
