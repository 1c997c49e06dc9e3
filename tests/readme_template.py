#!/usr/bin/python3
"""The README's copy of the template's CMakeLists.txt is the file itself, so
that an author who copies the block gets a project that builds.

Usage: readme_template.py README CMAKELISTS
"""
import re
import sys


def main():
    readme, cmakelists = sys.argv[1], sys.argv[2]
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    with open(cmakelists, encoding="utf-8") as f:
        template = f.read()
    found = re.search(r"The template's `CMakeLists.txt`[^\n]*\n\n```cmake\n(.*?)```", text, re.S)
    if not found:
        print("the README has no block of the template's CMakeLists.txt")
        return 1
    if found.group(1) != template:
        print("the README's block differs from examples/pulse/CMakeLists.txt")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
