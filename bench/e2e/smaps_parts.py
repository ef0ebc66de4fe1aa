#!/usr/bin/python3
"""Where a process's memory goes: smaps_parts.py PID [PID ...]

Sums each process's proportional set size (PSS) by mapping: every shared library and
file by name, the heap, the main stack, and the anonymous mappings split into thread
stacks (8 MiB reservations with their guard page), glibc malloc arenas (64 MiB
reservations) and the rest. Prints the largest parts, in KiB, process by process, so two
programs' processes can be put side by side.
"""

import sys
from pathlib import Path


def vmas(pid):
    """(start, end, perms, path, pss KiB) of every mapping."""
    found = []
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        fields = line.split()
        if not fields:
            continue
        if "-" in fields[0] and not fields[0].endswith(":"):
            start, end = (int(x, 16) for x in fields[0].split("-"))
            found.append([start, end, fields[1], fields[5] if len(fields) > 5 else "", 0])
        elif fields[0] == "Pss:" and found:
            found[-1][4] = int(fields[1])
    return found


def kind(vma, before, after):
    start, end, perms, path, _ = vma
    if path.startswith("/"):
        return Path(path).name
    if path:
        return path
    # glibc puts a guard page below each thread's stack and reserves 64 MiB per malloc
    # arena, of which only the used front is readable.
    if before and not before[3] and before[2] == "---p" and before[1] == start and \
            end - before[0] in (8 * 2**20, 8 * 2**20 + 4096):
        return "[thread stacks]"
    if after and not after[3] and after[2] == "---p" and after[0] == end and \
            (after[1] - start) == 64 * 2**20:
        return "[malloc arenas]"
    return "[other anonymous]"


def parts(pid):
    out = {}
    found = vmas(pid)
    for i, vma in enumerate(found):
        name = kind(vma, found[i - 1] if i else None, found[i + 1] if i + 1 < len(found) else None)
        out[name] = out.get(name, 0) + vma[4]
    return out


def main():
    for pid in sys.argv[1:]:
        comm = Path(f"/proc/{pid}/comm").read_text().strip()
        threads = len(list(Path(f"/proc/{pid}/task").iterdir()))
        p = parts(pid)
        print(f"== {pid} {comm}: PSS {sum(p.values())} KiB, {threads} threads")
        for name, kib in sorted(p.items(), key=lambda kv: -kv[1])[:25]:
            print(f"  {kib:8d}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
