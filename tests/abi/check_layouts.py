#!/usr/bin/env python3
"""Checks VornNapi's layout as the built libVornNapi.so's debug info records
it: the fields in their declared order, each at the previous field's end
rounded up to its alignment, and the two semaphores last, each pointer-sized
around one signed, pointer-sized count, with nothing after them.

    check_layouts.py LIBDIR

The script reads the layout by running itself inside gdb (gdb's Python API
gives offsets and sizes per field); a library without debug info, or no
gdb, is a failure, not a skip."""
import json
import os
import shutil
import subprocess
import sys

TYPE_NAME = "VornNapi"
FIELD_ORDER = ("jsFunctions", "functionMutex", "taskQueue", "queueMutex", "queueCondition", "worker",
               "stopFlag", "currentEnv", "envMutex", "mainThreadId", "spareSemaphore", "completionSemaphore")
SEMAPHORES = ("spareSemaphore", "completionSemaphore")
LAYOUT_MARK = "LAYOUT "


# ---- inside gdb: print the layout as one JSON line --------------------------

def scalar_members(gdb, type_, path):
    """(path, type name, size, signed) of every scalar reached through the
    non-static members and base classes of type_."""
    type_ = type_.strip_typedefs()
    if type_.code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        signed = type_.is_signed if type_.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR) else False
        return [(path, str(type_), type_.sizeof, signed)]
    found = []
    for field in type_.fields():
        if hasattr(field, "bitpos"):  # static members have none
            member = "<base>" if field.is_base_class else field.name
            found += scalar_members(gdb, field.type, f"{path}.{member}")
    return found


def alignment(gdb, type_):
    """The type's alignment: an explicit one, else the largest of its scalars'
    sizes. Not gdb's own rule alone, which is the host's for a foreign ELF
    (a plain gdb reading an aarch64 library aligns its longs to 4)."""
    type_ = type_.strip_typedefs()
    if type_.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
        natural = max((alignment(gdb, f.type) for f in type_.fields() if hasattr(f, "bitpos")), default=1)
    elif type_.code == gdb.TYPE_CODE_ARRAY:
        natural = alignment(gdb, type_.target())
    else:
        natural = max(type_.sizeof, 1)
    return max(natural, type_.alignof)


def dump_layout(gdb):
    try:
        type_ = gdb.lookup_type(TYPE_NAME)
    except gdb.error as error:
        print(LAYOUT_MARK + json.dumps({"error": str(error)}))
        return
    fields = []
    for field in type_.fields():
        if field.is_base_class or field.artificial or not hasattr(field, "bitpos"):
            continue
        fields.append({"name": field.name, "offset": field.bitpos // 8, "size": field.type.sizeof,
                       "align": alignment(gdb, field.type), "type": str(field.type.strip_typedefs()),
                       "scalars": scalar_members(gdb, field.type, field.name) if field.name in SEMAPHORES else []})
    print(LAYOUT_MARK + json.dumps({"size": type_.sizeof, "fields": fields}))


# ---- outside: run gdb, then check -------------------------------------------

def read_layout(library):
    debugger = shutil.which("gdb")
    if debugger is None:
        return None, "gdb not found (scripts/install-deps.sh libcxx installs it)"
    result = subprocess.run([debugger, "-batch", "-nx", "-iex", "set debuginfod enabled off",
                             "-x", os.path.abspath(__file__), library], capture_output=True, text=True)
    lines = [l for l in result.stdout.splitlines() if l.startswith(LAYOUT_MARK)]
    if not lines:
        return None, f"gdb printed no layout (rc {result.returncode}): {result.stderr.strip()}"
    layout = json.loads(lines[-1][len(LAYOUT_MARK):])
    if "error" in layout:
        return None, f"no debug info for {TYPE_NAME} ({layout['error']}): build with -g"
    return layout, None


def pointer_size(library):
    """From the ELF class: 4 bytes for ELFCLASS32, 8 for ELFCLASS64."""
    with open(library, "rb") as elf:
        header = elf.read(5)
    return {1: 4, 2: 8}.get(header[4]) if header[:4] == b"\x7fELF" else None


def round_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def offset_problems(layout):
    """Each field at the previous one's end rounded up to its alignment, and
    the object ending with the last field."""
    problems = []
    end = 0
    for field in layout["fields"]:
        if field["size"] == 0:  # a type the debug info only declares: its layout is unknown
            return problems + [f"{field['name']}: the debug info only declares {field['type']}"]
        expected = round_up(end, field["align"])
        if field["offset"] != expected:
            problems.append(f"{field['name']} at {field['offset']}, expected {expected} "
                            f"(previous field ends at {end}, alignment {field['align']})")
        end = field["offset"] + field["size"]
    if layout["size"] != end:
        problems.append(f"sizeof {layout['size']}, expected {end}: the last field must end the object")
    return problems


def semaphore_problems(field, pointer):
    """A counting semaphore of pointer size around one signed, pointer-sized count."""
    name = field["name"]
    problems = []
    if "counting_semaphore" not in field["type"]:
        problems.append(f"{name} is {field['type']}, not a counting semaphore")
    if field["size"] != pointer:
        problems.append(f"{name} is {field['size']} bytes, expected {pointer} (pointer-sized)")
    scalars = field["scalars"]
    if len(scalars) != 1:
        return problems + [f"{name} holds {len(scalars)} scalars, expected one count: {scalars}"]
    path, type_name, size, signed = scalars[0]
    if not signed or size != pointer:
        problems.append(f"{name}'s count {path} is {type_name} ({size} bytes, "
                        f"{'signed' if signed else 'unsigned'}), expected signed {pointer} bytes")
    return problems


def layout_problems(layout, pointer):
    names = tuple(f["name"] for f in layout["fields"])
    if names != FIELD_ORDER:
        return [f"fields {list(names)}, expected {list(FIELD_ORDER)}"]
    problems = offset_problems(layout)
    for field in layout["fields"]:
        if field["name"] in SEMAPHORES:
            problems += semaphore_problems(field, pointer)
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_layouts.py LIBDIR")
    library = os.path.join(sys.argv[1], "libVornNapi.so")
    if not os.path.exists(library):
        print(f"FAIL {TYPE_NAME}: {library} not built")
        return 1
    layout, error = read_layout(library)
    problems = [error] if error else layout_problems(layout, pointer_size(library))
    if problems:
        print(f"FAIL {TYPE_NAME}")
        for problem in problems:
            print(f"  {problem}")
        print("0 passed, 1 failed")
        return 1
    semaphores = ", ".join(f"{f['name']} at {f['offset']} ({f['scalars'][0][1]} count)"
                           for f in layout["fields"] if f["name"] in SEMAPHORES)
    print(f"ok   {TYPE_NAME}: {len(FIELD_ORDER)} fields in order, {semaphores}, sizeof {layout['size']}")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    try:
        import gdb
    except ImportError:
        sys.exit(main())
    dump_layout(gdb)
