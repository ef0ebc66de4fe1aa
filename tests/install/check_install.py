#!/usr/bin/python3
"""Checks what `cmake --install` and the Debian package put on a machine.

  check_install.py tree    --build B --root R ...   installs B into the DESTDIR R (prefix
                                                    /usr), which stays for the installed
                                                    tree's end-to-end scenario
  check_install.py package --build B --work W ...   runs CPack's DEB generator on B into W

Both compare the installed entries with the expected list, exactly, and check that the
desktop entry, the AppStream metadata and the icons agree with the program's identifier
and version; the package must also pass lintian with no error and no warning.
"""

import argparse
import gzip
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import xml.etree.ElementTree as ET
from pathlib import Path

PREFIX = "usr"
ICON_SIZES = (32, 128, 256)
MAINTAINER_SCRIPTS = {"preinst", "postinst", "prerm", "postrm", "config", "triggers"}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def expected_entries(identifier, agent_name=None):
    """Every file and folder under the DESTDIR, as paths relative to it."""
    files = [
        f"{PREFIX}/bin/corvane",
        f"{PREFIX}/share/applications/{identifier}.desktop",
        f"{PREFIX}/share/metainfo/{identifier}.metainfo.xml",
        f"{PREFIX}/share/man/man1/corvane.1.gz",
        f"{PREFIX}/share/doc/corvane/copyright",
        f"{PREFIX}/share/doc/corvane/changelog.gz",
        *(f"{PREFIX}/share/icons/hicolor/{n}x{n}/apps/{identifier}.png" for n in ICON_SIZES),
    ]
    resources = f"{PREFIX}/lib/corvane/resources"
    if agent_name:
        files.append(f"{resources}/{agent_name}")
    folders = {resources}
    for path in files + [resources]:
        parent = Path(path).parent
        while str(parent) != ".":
            folders.add(str(parent))
            parent = parent.parent
    return set(files), folders


def compare(found, expected, what):
    missing = sorted(expected - found)
    unexpected = sorted(found - expected)
    check(not missing and not unexpected,
          f"{what}: missing {missing or 'nothing'}, unexpected {unexpected or 'nothing'}")


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def png_size(path):
    data = path.read_bytes()[:24]
    check(data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", f"{path} is not a PNG image")
    return struct.unpack(">II", data[16:24])


def has_chinese(text):
    return any("\u4e00" <= c <= "\u9fff" for c in text)


def desktop_entry(path):
    entry = {}
    for line in path.read_text().splitlines()[1:]:
        if "=" in line:
            key, value = line.split("=", 1)
            entry[key] = value
    return entry


def check_metadata(root, identifier, version):
    """The installed desktop entry, metadata and icons: valid, and naming one program."""
    desktop = root / PREFIX / "share" / "applications" / f"{identifier}.desktop"
    metainfo = root / PREFIX / "share" / "metainfo" / f"{identifier}.metainfo.xml"

    result = run(["desktop-file-validate", str(desktop)])
    check(result.returncode == 0 and not result.stdout.strip(),
          f"desktop-file-validate: {result.stdout}{result.stderr}")
    result = run(["appstreamcli", "validate", "--no-net", "--no-color", str(metainfo)])
    check(result.returncode == 0, f"appstreamcli validate: {result.stdout}{result.stderr}")

    entry = desktop_entry(desktop)
    wanted = {"Name": "Corvane", "Exec": "corvane", "Icon": identifier, "Categories": "Network;",
              "StartupNotify": "false", "DBusActivatable": "false", "Type": "Application",
              "Name[zh_CN]": "Corvane", "StartupWMClass": identifier}
    wrong = {k: entry.get(k) for k, v in wanted.items() if entry.get(k) != v}
    check(not wrong, f"desktop entry keys: {wrong}")
    check(has_chinese(entry.get("Comment[zh_CN]", "")), f"Comment[zh_CN] {entry.get('Comment[zh_CN]')!r}")
    check((root / PREFIX / "bin" / entry["Exec"]).is_file(), "Exec names no installed program")

    component = ET.parse(metainfo).getroot()
    check(component.findtext("id") == identifier, f"metainfo id {component.findtext('id')!r}")
    check(component.findtext("launchable") == desktop.name,
          f"metainfo launchable {component.findtext('launchable')!r}")
    releases = [r.get("version") for r in component.iter("release")]
    check(releases == [version], f"metainfo releases {releases}")
    check(component.findtext("metadata_license"), "metainfo without a metadata_license")
    lang = "{http://www.w3.org/XML/1998/namespace}lang"
    translated = {e.tag: e.text for e in component if e.get(lang) == "zh_CN"}
    check(translated.get("name") == "Corvane" and has_chinese(translated.get("summary") or ""),
          f"metainfo zh_CN name and summary: {translated}")
    check(translated.get("summary") == entry.get("Comment[zh_CN]"),
          "the Chinese summary differs from the desktop entry's comment")

    manual = root / PREFIX / "share" / "man" / "man1" / "corvane.1.gz"
    page = gzip.decompress(manual.read_bytes()).decode()
    for needed in (r"\-\-cleanup\-credentials", "CORVANE_BASE_URL", "CORVANE_MANAGER_ADDR",
                   "CORVANE_INSECURE_TLS", "state.json", r"corvane\-desktop\-debug.log",
                   r"corvane\-edge.yaml", version):
        check(needed in page, f"the manual page does not mention {needed}")

    for n in ICON_SIZES:
        icon = root / PREFIX / "share" / "icons" / "hicolor" / f"{n}x{n}" / "apps" / f"{identifier}.png"
        check(png_size(icon) == (n, n), f"{icon.relative_to(root)} is {png_size(icon)}")

    program = root / PREFIX / "bin" / "corvane"
    check(os.access(program, os.X_OK) and program.read_bytes()[:4] == b"\x7fELF",
          "bin/corvane is not an executable program")


def tree(opts):
    root = Path(opts.root)
    shutil.rmtree(root, ignore_errors=True)
    result = run(["cmake", "--install", opts.build, "--prefix", "/" + PREFIX],
                 env={**os.environ, "DESTDIR": str(root)})
    check(result.returncode == 0, f"cmake --install: {result.stdout}{result.stderr}")
    found = {str(p.relative_to(root)) for p in root.rglob("*")}
    files, folders = expected_entries(opts.identifier, opts.agent_name)
    compare(found, files | folders, "installed tree")
    check(not any((root / f).is_dir() for f in files), "a file was installed as a folder")
    check_metadata(root, opts.identifier, opts.version)


def package(opts):
    work = Path(opts.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    result = run(["cpack", "-G", "DEB", "--config", str(Path(opts.build) / "CPackConfig.cmake"),
                  "-B", str(work)])
    check(result.returncode == 0, f"cpack: {result.stdout}{result.stderr}")
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    deb = work / f"corvane_{opts.version}_{arch}.deb"
    check(deb.is_file(), f"no {deb.name} in {sorted(p.name for p in work.glob('*.deb'))}")

    listing = run(["dpkg-deb", "--contents", str(deb)])
    check(listing.returncode == 0, f"dpkg-deb --contents: {listing.stderr}")
    found = set()
    for line in listing.stdout.splitlines():
        name = line.split()[-1] if " -> " not in line else line.split(" -> ")[0].split()[-1]
        name = name.removeprefix("./").rstrip("/")
        if name:
            found.add(name)
    files, folders = expected_entries(opts.identifier, opts.agent_name)
    compare(found, files | folders, "package contents")

    def field(name):
        return run(["dpkg-deb", "--field", str(deb), name]).stdout.strip()

    check(field("Package") == "corvane", f"Package {field('Package')!r}")
    check(field("Version") == opts.version, f"Version {field('Version')!r}")
    check(field("Architecture") == arch, f"Architecture {field('Architecture')!r}")
    check(field("Recommends") == "gnome-keyring", f"Recommends {field('Recommends')!r}")
    check("<" in field("Maintainer") and ">" in field("Maintainer"), f"Maintainer {field('Maintainer')!r}")
    description = field("Description").splitlines()
    check(len(description) > 1 and description[0].strip(), f"Description {description}")
    depends = [d.split()[0] for d in field("Depends").split(",") if d.strip()]
    # What the program links, as dpkg-shlibdeps found it.
    for library in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsecret-1-0"):
        check(library in depends, f"Depends {depends} lacks {library}")

    control = work / "control.tar"
    with open(control, "wb") as out:
        check(subprocess.run(["dpkg-deb", "--ctrl-tarfile", str(deb)], stdout=out).returncode == 0,
              "dpkg-deb --ctrl-tarfile failed")
    with tarfile.open(control) as tar:
        scripts = {Path(n).name for n in tar.getnames()} & MAINTAINER_SCRIPTS
    check(not scripts, f"maintainer scripts in the package: {sorted(scripts)}")

    # Debian's own judgement of the package: any error or warning fails (lintian's
    # informational tags and its note about running as root do not).
    result = run(["lintian", "--no-cfg", "--fail-on", "error,warning", "--tag-display-limit", "0",
                  str(deb)])
    tags = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
    check(result.returncode == 0 and not tags, f"lintian: {result.stdout}{result.stderr}")

    # The package's files themselves, unpacked, pass the same checks as an install.
    unpacked = work / "unpacked"
    check(run(["dpkg-deb", "--extract", str(deb), str(unpacked)]).returncode == 0, "dpkg-deb --extract failed")
    check_metadata(unpacked, opts.identifier, opts.version)
    # Only the package itself stays, to look at.
    for leftover in (work / "_CPack_Packages", unpacked):
        shutil.rmtree(leftover, ignore_errors=True)
    control.unlink()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["tree", "package"])
    parser.add_argument("--build", required=True)
    parser.add_argument("--root")
    parser.add_argument("--work")
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--agent-name", default="", help="the bundled agent's name, when the build has one")
    opts = parser.parse_args()
    try:
        {"tree": tree, "package": package}[opts.mode](opts)
    except Failure as failure:
        print(f"{opts.mode}: {failure}", file=sys.stderr)
        return 1
    print(f"{opts.mode}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
