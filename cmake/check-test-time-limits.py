#!/usr/bin/env python3
"""Fails unless every test CTest lists for a build runs within a time limit of
its own, so that none that hangs is ended by CTest's TIMEOUT without a word
(platform/testing/TestTimeLimit.h).

    check-test-time-limits.py <ctest> <build folder> <runner> <margin>

Each test needs a TIMEOUT, VELMORA_TEST_TIME_LIMIT in its environment <margin>
seconds below it, and a watcher: a GoogleTest program registered by
velmora_add_test (labelled "gtest"), whose main watches its cases, or a
command run by <runner> (velmora_add_command_test). A test added with add_test
alone has none of them. The placeholder of a test program not built yet runs
nothing and is passed over.
"""

import json
import subprocess
import sys

LIMIT = "VELMORA_TEST_TIME_LIMIT="


def offences(test, runner, margin):
    properties = {entry["name"]: entry["value"] for entry in test.get("properties", [])}
    why = []
    timeout = properties.get("TIMEOUT")
    limits = [entry[len(LIMIT):] for entry in properties.get("ENVIRONMENT", []) if entry.startswith(LIMIT)]
    if timeout is None:
        why.append("no TIMEOUT")
    elif not limits:
        why.append("no " + LIMIT[:-1])
    elif float(limits[-1]) != float(timeout) - margin:
        why.append(f"{LIMIT}{limits[-1]} with TIMEOUT {timeout:g}, not {margin} s below it")
    if "gtest" not in properties.get("LABELS", []) and runner not in test.get("command", []):
        why.append("no watcher (neither a GoogleTest program of velmora_add_test nor the runner)")
    return why


def main(arguments):
    if len(arguments) != 5:
        sys.exit(__doc__)
    ctest, build, runner, margin = arguments[1], arguments[2], arguments[3], float(arguments[4])
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    tests = [test for test in json.loads(listing)["tests"] if not test["name"].endswith("_NOT_BUILT")]
    found = [(test["name"], why) for test in tests for why in [offences(test, runner, margin)] if why]
    if found:
        print("tests that run without their time limit (register them with velmora_add_test or "
              "velmora_add_command_test, cmake/VelmoraTesting.cmake):")
        for name, why in found:
            print(f"  {name}: {', '.join(why)}")
        return 1
    print(f"{len(tests)} tests, each within its time limit")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
