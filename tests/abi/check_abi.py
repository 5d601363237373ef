#!/usr/bin/env python3
"""Checks the built libraries' dynamic symbols and NEEDED entries against
exports.table, with each library's entry points taken from the bridge's table
(bridge/entry_points.def). A deliverable exports what its rows name and nothing else.
A missing deliverable fails; other libraries not built yet are reported and skipped.
--device checks a device build (the deliverables, also listing the platform's libraries as NEEDED)."""
import os
import re
import subprocess
import sys

DELIVERABLES = {"libzanto_napi", "libzanto_log", "libzanto_tunnel", "libzanto_config", "libzanto_auth",
                "libzanto_user", "libzanto_spa", "libVornNapi"}
# std::string as libstdc++ and libc++ spell it when demangled.
STD_STRINGS = ("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
               "std::__1::basic_string<char, std::__1::char_traits<char>, std::__1::allocator<char> >")
# The platform's Node-API and HiLog libraries, which every deliverable of a device build lists as
# NEEDED besides the table's. The table leaves them out: host builds list the HiLog stand-in under
# the same name, and nothing for Node-API (node itself provides it).
DEVICE_PLATFORM_LIBRARIES = {"libace_napi.z", "libhilog_ndk.z"}
# The device's C++ runtime is libc++: a device build's library that needs libstdc++ was built for another.
HOST_ONLY_RUNTIME = "libstdc++"


def read_table(path):
    libraries = {}
    current = None
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                current = libraries.setdefault(line[1:-1], {"needed": None, "rows": []})
                continue
            kind, _, value = line.partition(" ")
            value = value.strip()
            if current is None or kind not in {"needed", "c", "func", "object", "weak", "imports"}:
                sys.exit(f"{path}:{number}: cannot read '{line}'")
            if kind == "needed":
                current["needed"] = set() if value == "-" else set(value.split())
            else:
                current["rows"].append((kind, value))
    return libraries


ENTRY_POINT_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bridge", "entry_points.def")
# A parameter kind of the entry-point table as a demangled C++ parameter type.
PARAMETER_TYPES = {"TEXT": "char const*", "MUTABLE_TEXT": "char*", "INT": "int", "LONG": "long", "BOOL": "bool"}


def row_fields(text):
    """The fields of a row's parentheses, split at the commas outside parentheses and string
    literals; None when they do not close."""
    fields, current, depth, quoted, i = [], "", 0, False, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                current += text[i:i + 2]
                i += 2
                continue
            quoted = c != '"'
        elif c == '"':
            quoted = True
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth < 0:
                return None
        elif c == "," and depth == 0:
            fields.append(current.strip())
            current = ""
            i += 1
            continue
        current += c
        i += 1
    if quoted or depth:
        return None
    if current.strip():
        fields.append(current.strip())
    return fields


def add_entry_points(libraries, path=ENTRY_POINT_TABLE):
    """Each entry point of the table as a row of its library ("c" for C linkage, "func" with its
    demangled signature for C++ linkage), each row remembering the table line it comes from. A row
    is one whole line (as the build reads it); a line that starts like one but is not fails."""
    library_of = {}
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, 1):
            line = raw.rstrip("\n")
            if not re.match(r"(MANAGER|ENTRY_POINT|CXX_ENTRY_POINT)\(", line.strip()):
                continue
            row = re.fullmatch(r"(MANAGER|ENTRY_POINT|CXX_ENTRY_POINT)\((.*)\)", line)
            fields = row and row_fields(row.group(2))
            if not fields or len(fields) < 3 or not all(re.fullmatch(r"\w+", f) for f in fields[:2]):
                sys.exit(f"{path}:{number}: a row is one line, MACRO(fields), nothing after it: {line}")
            if row.group(1) == "MANAGER":
                library_of[fields[0]] = "libzanto_" + fields[1]
                continue
            name, manager = fields[0], fields[1]
            library = libraries.get(library_of.get(manager, ""))
            if library is None:
                sys.exit(f"{path}:{number}: {name}: no library for the manager {manager}")
            if row.group(1) == "CXX_ENTRY_POINT":
                kinds = [re.match(r"(\w+)\(", param) for param in fields[4:]]
                if not all(kind and kind.group(1) in PARAMETER_TYPES for kind in kinds):
                    sys.exit(f"{path}:{number}: {name}: a parameter of no known kind")
                value = f"{name}({', '.join(PARAMETER_TYPES[kind.group(1)] for kind in kinds)})"
                library["rows"].append(("func", value))
            else:
                library["rows"].append(("c", name))
            library.setdefault("origin", {})[library["rows"][-1]] = f"entry_points.def:{number}"
    return libraries


def device_expectation(libraries):
    """The table as a device build must meet it: the deliverables only (it builds no test libraries),
    each also listing the platform libraries as NEEDED."""
    device = {}
    for name, expected in libraries.items():
        if name in DELIVERABLES:
            wanted = expected["needed"]
            device[name] = dict(expected, needed=None if wanted is None else wanted | DEVICE_PLATFORM_LIBRARIES,
                                tracked=DELIVERABLES | DEVICE_PLATFORM_LIBRARIES, runtime="libc++")
    return device


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def as_table_spells(name):
    """A demangled name as the table spells it, whichever C++ runtime built the library: std::string
    shortened, libc++'s inline namespace (std::__1::) and ABI tags dropped."""
    for spelling in STD_STRINGS:
        name = name.replace(spelling, "std::string")
    name = name.replace("std::__1::", "std::")
    return name.replace("std::string >", "std::string>").replace("[abi:cxx11]", "").replace("[abi:v15006]", "")


def dynamic_symbols(path):
    """name (demangled, std::string shortened) -> list of (type, bind, vis); defined symbols only."""
    lines = [l.split() for l in run("readelf", "--dyn-syms", "-W", path).splitlines()]
    rows = [l for l in lines if len(l) >= 8 and l[0].endswith(":") and l[0] != "Num:" and l[6] != "UND"]
    mangled = [r[7].split("@")[0] for r in rows]
    demangled = run("c++filt", *mangled).splitlines() if mangled else []
    symbols = {}
    for row, raw, name in zip(rows, mangled, demangled):
        entry = (row[3], row[4], row[5], raw)
        symbols.setdefault(as_table_spells(name), []).append(entry)
    return symbols


def raw_dynamic_symbols(path, defined):
    """Mangled names (version suffix dropped) of the defined or the undefined dynamic symbols."""
    names = set()
    for l in run("readelf", "--dyn-syms", "-W", path).splitlines():
        fields = l.split()
        if len(fields) >= 8 and fields[0].endswith(":") and (fields[6] != "UND") == defined:
            names.add(fields[7].split("@")[0])
    return names


def demangle_short(names):
    """Demangled, std::string shortened, as the table spells names."""
    return [as_table_spells(name) for name in (run("c++filt", *names).splitlines() if names else [])]


def import_problems(path, allowed_by_library, libdir):
    """What the library takes from another deliverable beyond the functions the table allows."""
    problems = []
    undefined = raw_dynamic_symbols(path, defined=False)
    for library, allowed in sorted(allowed_by_library.items()):
        provider = os.path.join(libdir, library + ".so")
        if not os.path.exists(provider):
            problems.append(f"imports from {library}: {library}.so is not built")
            continue
        taken = sorted(undefined & raw_dynamic_symbols(provider, defined=True))
        for name in demangle_short(taken):
            if not any(name.startswith(function + "(") for function in allowed):
                problems.append(f"imports {name} from {library}")
    return problems


def needed(path):
    result = set()
    for line in run("readelf", "-d", "-W", path).splitlines():
        if "(NEEDED)" in line:
            soname = line.split("[", 1)[1].split("]", 1)[0]
            result.add(soname.split(".so", 1)[0])
    return result


def check_library(name, expected, path, libdir):
    problems = []
    symbols = dynamic_symbols(path)
    deliverables_needed = needed(path) & expected.get("tracked", DELIVERABLES)
    if expected["needed"] is not None and deliverables_needed != expected["needed"]:
        problems.append(f"NEEDED deliverables {sorted(deliverables_needed)}, expected {sorted(expected['needed'])}")
    # libc++ itself may come under another name (libc++_shared) or be linked in statically: only
    # libstdc++ is refused.
    if expected.get("runtime") == "libc++" and HOST_ONLY_RUNTIME in needed(path):
        problems.append("NEEDED libstdc++: the device's C++ runtime is libc++ (build with the device preset; "
                        "a build-device/ configured before it must be configured again)")
    allowed_imports = {}
    for kind, value in expected["rows"]:
        if kind == "imports":
            library, _, function = value.partition(" ")
            allowed_imports.setdefault(library, []).append(function.strip())
    problems += import_problems(path, allowed_imports, libdir)
    for kind, value in expected["rows"]:
        if kind == "imports":
            continue
        entries = symbols.get(value, [])
        if kind == "c":
            ok = any(t == "FUNC" and v == "DEFAULT" and raw == value for t, b, v, raw in entries)
        elif kind == "func":
            ok = any(t == "FUNC" and v == "DEFAULT" and raw.startswith("_Z") for t, b, v, raw in entries)
        elif kind == "object":
            ok = any(t == "OBJECT" and b == "GLOBAL" and v == "DEFAULT" for t, b, v, raw in entries)
        else:
            ok = any(t in ("OBJECT", "TLS") and b == "WEAK" and v == "DEFAULT" for t, b, v, raw in entries)
        if not ok:
            found = ", ".join(" ".join(e[:3]) for e in entries) or "absent"
            origin = expected.get("origin", {}).get((kind, value))
            problems.append(f"{kind} {value}{f' (the row of {origin})' if origin else ''}: {found}")
    if name in DELIVERABLES:
        named = {value for kind, value in expected["rows"] if kind != "imports"}
        exported = {symbol for symbol, entries in symbols.items()
                    if any(t != "SECTION" and b != "LOCAL" for t, b, v, raw in entries)}
        for symbol in sorted(exported - named):
            problems.append(f"exports {symbol}, which the table does not name")
    return problems


def machine(path):
    for line in run("readelf", "-h", "-W", path).splitlines():
        if line.strip().startswith("Machine:"):
            return line.split(":", 1)[1].strip()
    return "unknown"


def main():
    args = sys.argv[1:]
    device = "--device" in args
    args = [arg for arg in args if arg != "--device"]
    expected_machine = None
    if len(args) >= 2 and args[0] == "--machine":
        expected_machine, args = args[1], args[2:]
    if len(args) != 2:
        sys.exit("usage: check_abi.py [--device] [--machine NAME] TABLE LIBDIR")
    table, libdir = args
    libraries = add_entry_points(read_table(table))
    if device:
        libraries = device_expectation(libraries)
    failed = checked = 0
    for name, expected in libraries.items():
        path = os.path.join(libdir, name + ".so")
        if not os.path.exists(path):
            if name in DELIVERABLES:
                print(f"FAIL {name}: {name}.so is missing")
                checked += 1
                failed += 1
            else:
                print(f"SKIP {name}: not built yet")
            continue
        checked += 1
        problems = check_library(name, expected, path, libdir)
        if expected_machine is not None and machine(path) != expected_machine:
            problems.append(f"ELF machine {machine(path)}, expected {expected_machine}")
        if problems:
            failed += 1
            print(f"FAIL {name}")
            for problem in problems:
                print(f"  {problem}")
        else:
            print(f"ok   {name}: {len(expected['rows'])} exports, NEEDED {sorted(expected['needed'] or [])}")
    print(f"{checked - failed} passed, {failed} failed")
    return 1 if failed or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
