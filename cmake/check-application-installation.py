#!/usr/bin/env python3
"""Fails when the application's installation takes a file from the build tree
that the build target velmora_application does not make.

scripts/run builds that target alone, and `cmake --install` after it stops at
the first file it cannot find; a full build (as CI makes) hides the fault.

    check-application-installation.py <build folder>

What the installation holds is read from the install scripts CMake generated
(cmake_install.cmake, following the folders they include), taking the rules
of the default "application" component; what the target makes is every
output of the steps of build.ninja it needs. A file of the build tree that Ninja makes
(one that is not there after configuring alone) must be in that part; so must
everything Ninja makes inside an installed folder of the build tree.
"""

import os
import re
import sys

APPLICATION_COMPONENT = "application"
TARGET = "velmora_application"

COMPONENT_GUARD = re.compile(r'^if\(CMAKE_INSTALL_COMPONENT STREQUAL "([^"]+)"')
INCLUDE = re.compile(r'^include\("([^"]+)"\)')
QUOTED = re.compile(r'"([^"]*)"')


def installed_sources(script, component_stack=None, seen=None):
    """(path, is_directory) of every file(INSTALL) source of the application
    component in the script and the scripts it includes."""
    seen = set() if seen is None else seen
    if script in seen or not os.path.exists(script):
        return []
    seen.add(script)
    found = []
    # One entry per open if(): the component it selects, or None.
    guards = list(component_stack or [])
    statement = None
    with open(script, encoding="utf-8") as text:
        for raw in text:
            line = raw.strip()
            if statement is not None:
                statement += " " + line
                if not line.endswith(")"):
                    continue
                line, statement = statement, None
            elif line.startswith("file(INSTALL") and not line.endswith(")"):
                statement = line
                continue

            if line.startswith("if("):
                match = COMPONENT_GUARD.match(line)
                guards.append(match.group(1) if match else None)
                continue
            if line.startswith("endif("):
                if guards:
                    guards.pop()
                continue
            components = [guard for guard in guards if guard is not None]
            if components and components[-1] != APPLICATION_COMPONENT:
                continue
            match = INCLUDE.match(line)
            if match:
                found += installed_sources(match.group(1), guards, seen)
                continue
            if line.startswith("file(INSTALL"):
                after_files = line.split(" FILES ", 1)
                if len(after_files) != 2:
                    continue
                is_directory = " TYPE DIRECTORY " in line
                for path in QUOTED.findall(after_files[1]):
                    found.append((os.path.normpath(path), is_directory))
    return found


def split_paths(text):
    """The paths of one side of a Ninja build statement, unescaped."""
    paths, current, index = [], "", 0
    while index < len(text):
        character = text[index]
        if character == "$" and index + 1 < len(text):
            current += text[index + 1]
            index += 2
            continue
        if character == " ":
            if current:
                paths.append(current)
            current = ""
        else:
            current += character
        index += 1
    if current:
        paths.append(current)
    return paths


def build_edges(build):
    """Each build statement of build.ninja as (outputs, inputs): explicit,
    implicit and order-only paths alike."""
    edges = []
    with open(os.path.join(build, "build.ninja"), encoding="utf-8") as text:
        pending = ""
        for raw in text:
            line = pending + raw.rstrip("\n")
            if line.endswith("$") and not line.endswith("$$"):
                pending = line[:-1]
                continue
            pending = ""
            if not line.startswith("build "):
                continue
            # The outputs end at the first colon that no "$" escapes.
            body = line[len("build "):]
            index = 0
            while index < len(body) and body[index] != ":":
                index += 2 if body[index] == "$" else 1
            outputs = [p for p in split_paths(body[:index]) if p != "|"]
            # After the colon: the rule, then the inputs.
            words = split_paths(body[index + 1:])
            inputs = [p for p in words[1:] if p not in ("|", "||", "|@")]
            edges.append((outputs, inputs))
    return edges


def absolute(build, path):
    return os.path.normpath(path if os.path.isabs(path) else os.path.join(build, path))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.realpath(sys.argv[1])

    producer = {}
    for outputs, inputs in build_edges(build):
        for output in outputs:
            producer[absolute(build, output)] = (outputs, inputs)
    made = set(producer)
    # Everything the target needs, with every output of each step it runs.
    made_by_target = set()
    pending = [absolute(build, TARGET)]
    while pending:
        path = pending.pop()
        if path in made_by_target:
            continue
        made_by_target.add(path)
        if path in producer:
            outputs, inputs = producer[path]
            pending += [absolute(build, p) for p in outputs + inputs]

    installed = installed_sources(os.path.join(build, "cmake_install.cmake"))
    if not installed:
        sys.exit(f"no install rule of the component '{APPLICATION_COMPONENT}' found under {build}")
    missing = []
    for path, is_directory in installed:
        if not (path == build or path.startswith(build + os.sep)):
            continue
        if is_directory:
            inside = path.rstrip(os.sep) + os.sep
            missing += sorted(p for p in made if p.startswith(inside) and p not in made_by_target)
        elif path in made and path not in made_by_target:
            missing.append(path)
    if missing:
        print(f"The installation holds files that '{TARGET}' does not build, so an installation "
              f"after building that target alone fails:", file=sys.stderr)
        for path in sorted(set(missing)):
            print(f"  {os.path.relpath(path, build)}", file=sys.stderr)
        print(f"Add the targets that make them to {TARGET}'s dependencies.", file=sys.stderr)
        return 1
    print(f"{len(installed)} installed paths of the build tree, all made by {TARGET}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
