#!/usr/bin/env python3
"""Checks the token module's layering on what the build gives each library.

Usage: check-layers.py LAYERS_TSV MODULE_SOURCE_DIR CXX

LAYERS_TSV has one line per library: name, folder, include path (;-joined,
with what its links bring), sources (;-joined). Fails when
- a library's include path names a folder of the module that is not its own,
  the module's public header folder, or the include folder of a layer below;
- a library's source stands outside its folder, or a source file of the
  module stands in no library's folder;
- a public header of a layer that is not below a library can be included
  with that library's include path (tried with the compiler);
- the card's include folder is on the include path of a front-end library
  or of either module, or one of the card's headers can be included there
  (tried with the compiler): the token layer and the layers on it link the
  card privately, so no entry can drive the card by itself;
- a public header of the layers the front end builds on does not
  preprocess with the token module's include path, which lacks the card's;
- a front-end file drives the card: sends a command, touches the reader's
  handle table or names the card classes that its headers only forward.
"""
import os
import re
import subprocess
import sys
import tempfile

# Each library and the libraries it builds on directly; "below" is the
# closure of this relation.
ON = {
    "tavu5_base": [],
    "tavu5_reader": ["tavu5_base"],
    "tavu5_card": ["tavu5_reader"],
    "tavu5_token": ["tavu5_card"],
    "tavu5_objects": ["tavu5_token"],
    "tavu5_session": ["tavu5_objects"],
    "tavu5_vexa": ["tavu5_token"],
    "tavu5_pkcs11_library": ["tavu5_reader"],
    "tavu5_pkcs11_sessions": ["tavu5_pkcs11_library", "tavu5_session"],
    "tavu5_pkcs11_objects": ["tavu5_pkcs11_sessions"],
    "tavu5_pkcs11_crypto": ["tavu5_pkcs11_objects"],
    "tavu5_pkcs11_keys": ["tavu5_pkcs11_crypto"],
    "tavu5_pkcs11_vexa": ["tavu5_pkcs11_objects", "tavu5_vexa"],
    # The two modules: the token module over every front-end area, the
    # polling module over the shared library calls.
    "tavu5pkcs11": ["tavu5_pkcs11_sessions", "tavu5_pkcs11_objects", "tavu5_pkcs11_crypto",
                    "tavu5_pkcs11_keys", "tavu5_pkcs11_vexa"],
    "tolmarpoll": ["tavu5_pkcs11_library"],
}

# The front end: its libraries and the two modules. The card is below them
# through the token layer, but its headers are not on their include path.
FRONT_END = [name for name in ON if name.startswith("tavu5_pkcs11_")] + ["tavu5pkcs11", "tolmarpoll"]
# The layers the front end includes; their public headers are card-free.
FRONT_END_BUILDS_ON = ["tavu5_token", "tavu5_objects", "tavu5_session", "tavu5_vexa"]

# What no front-end file may do: the card and the reader are reached through
# the token layer's operations only. The compiler keeps the card's headers
# out; these catch the reader's handle table (its headers are on the path),
# the facade's card object and the card classes its headers forward.
FRONT_END_FORBIDDEN = [
    (re.compile(r"\bhCard\b"), "touches the reader's handle table"),
    (re.compile(r"\bGetCard\(\)|\bCard\(\)"), "takes the card object of a facade"),
    (re.compile(r"\bTavu5(_32|_64)?Class\b"), "uses the card command classes"),
    (re.compile(r"->\s*(SelectFile|ReadRecord|WriteRecord|ReadBinary|WriteBinary|VerifyPIN|ChangeCode|"
                r"GetChallenge|Transmit|Connect|Disconnect|CreateFile|DeleteFile|ActivateFile|"
                r"WriteKeyRecord|WritePukRecord|GenerateKeyPair|SignHashedData|MSEset|RunAPDU)\("),
     "sends a card command"),
]



def below(name):
    seen, todo = set(), list(ON[name])
    while todo:
        lower = todo.pop()
        if lower not in seen:
            seen.add(lower)
            todo.extend(ON[lower])
    return seen


def inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder + os.sep)


def main():
    tsv, module_dir, cxx = sys.argv[1:4]
    api_dir = os.path.join(module_dir, "include")
    layers = {}
    with open(tsv) as f:
        for line in f:
            name, folder, includes, sources = line.rstrip("\n").split("\t")
            layers[name] = (folder, [d for d in includes.split(";") if d], [s for s in sources.split(";") if s])
    if set(layers) != set(ON):
        return [f"the build's libraries {sorted(layers)} are not the layers {sorted(ON)}"]
    faults = []

    for name, (folder, includes, sources) in layers.items():
        allowed = {folder, os.path.join(folder, "include"), api_dir}
        allowed |= {os.path.join(layers[lower][0], "include") for lower in below(name)}
        for d in includes:
            if inside(d, module_dir) and os.path.realpath(d) not in {os.path.realpath(a) for a in allowed}:
                faults.append(f"{name}: include path reaches {os.path.relpath(d, module_dir)}")
        for s in sources:
            path = s if os.path.isabs(s) else os.path.join(folder, s)
            if not inside(path, folder):
                faults.append(f"{name}: source {s} stands outside {os.path.relpath(folder, module_dir)}")

    # Every source of the module stands in a library's folder (the module's
    # own folder, Pkcs11/module, holds the shared library's sources).
    folders = [layers[n][0] for n in layers] + [os.path.join(module_dir, "Pkcs11", "module")]
    for root, _, files in os.walk(module_dir):
        for file in files:
            if file.endswith(".cpp") and not any(inside(os.path.join(root, file), d) for d in folders):
                faults.append(f"{os.path.relpath(os.path.join(root, file), module_dir)} stands in no library's folder")

    # With each library's include path, the public headers of every layer
    # that is not below it cannot be found; its own can.
    def first_header(name):
        inc = os.path.join(layers[name][0], "include")
        for root, _, files in sorted(os.walk(inc)):
            for file in sorted(files):
                if file.endswith(".h"):
                    return os.path.relpath(os.path.join(root, file), inc)
        return None

    def preprocesses(name, header):
        with tempfile.TemporaryDirectory() as tmp:
            probe = os.path.join(tmp, "probe.cpp")
            with open(probe, "w") as f:
                f.write(f'#include "{header}"\n')
            args = [cxx, "-std=c++17", "-E", "-o", os.devnull, probe] + ["-I" + d for d in layers[name][1]]
            run = subprocess.run(args, capture_output=True, text=True)
            return run.returncode == 0, run.stderr

    for name in layers:
        own = first_header(name)
        if own:
            ok, err = preprocesses(name, own)
            if not ok:
                faults.append(f"{name}: its own header {own} does not preprocess:\n{err}")
        for other in layers:
            if other == name or other in below(name):
                continue
            header = first_header(other)
            if header and preprocesses(name, header)[0]:
                faults.append(f"{name}: reaches {header} of {other}, which is not below it")

    # The card's headers are off the front end's include path.
    card_include = os.path.realpath(os.path.join(layers["tavu5_card"][0], "include"))
    card_headers = sorted(f for f in os.listdir(card_include) if f.endswith(".h"))
    for name in FRONT_END:
        if card_include in {os.path.realpath(d) for d in layers[name][1]}:
            faults.append(f"{name}: include path reaches the card's {os.path.relpath(card_include, module_dir)}")
        for header in card_headers:
            if preprocesses(name, header)[0]:
                faults.append(f"{name}: reaches the card's {header}")

    # What the front end includes of the layers below it needs no card header.
    for lower in FRONT_END_BUILDS_ON:
        inc = os.path.join(layers[lower][0], "include")
        for root, _, files in sorted(os.walk(inc)):
            for file in sorted(files):
                if file.endswith(".h"):
                    header = os.path.relpath(os.path.join(root, file), inc)
                    ok, err = preprocesses("tavu5pkcs11", header)
                    if not ok:
                        faults.append(f"{lower}: {header} needs more than the front end's include path:\n{err}")

    front_end = os.path.join(module_dir, "Pkcs11")
    for root, _, files in os.walk(front_end):
        for file in files:
            if not file.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, file)
            with open(path) as f:
                for number, text in enumerate(f, 1):
                    # Answer and log texts may name what the code may not touch.
                    code = re.sub(r'"(\\.|[^"\\])*"', '""', text.split("//")[0])
                    for pattern, what in FRONT_END_FORBIDDEN:
                        if pattern.search(code):
                            faults.append(f"{os.path.relpath(path, module_dir)}:{number} {what}: {text.strip()}")
    return faults


if __name__ == "__main__":
    faults = main()
    for fault in faults:
        print(fault)
    print(f"{len(faults)} layering faults")
    sys.exit(1 if faults else 0)
