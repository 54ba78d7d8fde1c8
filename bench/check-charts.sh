#!/usr/bin/env bash
# Checks that bench/run.sh drew its charts into FOLDER: each file is there
# and is well-formed XML whose root is an SVG element.
# Usage: bench/check-charts.sh FOLDER
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 FOLDER" >&2; exit 2; }
python3 - "$1" <<'PYTHON'
import os
import sys
import xml.etree.ElementTree as ElementTree

failed = False
for name in ("throughput.svg", "kernels.svg"):
    path = os.path.join(sys.argv[1], name)
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"{path}: {error}")
        failed = True
        continue
    if root.tag != "{http://www.w3.org/2000/svg}svg":
        print(f"{path}: the root element is {root.tag}, not svg")
        failed = True
    else:
        print(f"{path}: well-formed SVG")
sys.exit(1 if failed else 0)
PYTHON
