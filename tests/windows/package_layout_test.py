#!/usr/bin/env python3
"""The Windows package: scripts/package-windows run into a temporary folder, and the folder and
zip a Windows user receives checked, for each way the proxy core can be found.

Usage: package_layout_test.py SOURCE_DIR WORK_DIR
Exit 77 (skipped) without mingw-w64, since the package's programs are cross-built with it.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE_DIR = ""
WORK_DIR = ""
CORE_PATH = os.path.join("vendor", "sing-box", "windows", "x64", "sing-box.exe")
CORE_NOTE = os.path.join("vendor", "sing-box", "windows", "x64", "CORE-MISSING.txt")
PROGRAMS = ["nimbo_tunnel_service.exe", "nimbo_tunnelctl.exe"]


def pe_machine(path):
    """The machine field of a PE image, or None when the file is not one."""
    with open(path, "rb") as image:
        header = image.read(4096)
    if header[:2] != b"MZ" or len(header) < 0x40:
        return None
    offset = struct.unpack_from("<I", header, 0x3C)[0]
    if header[offset:offset + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", header, offset + 4)[0]


def files_under(folder):
    found = set()
    for parent, _, names in os.walk(folder):
        for name in names:
            found.add(os.path.relpath(os.path.join(parent, name), folder).replace(os.sep, "/"))
    return found


def run_package(output, environment):
    env = dict(os.environ)
    env["BUILD_DIR"] = os.path.join(WORK_DIR, "mingw-release")
    env.update(environment)
    result = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "package-windows"), output],
                            env=env, capture_output=True, text=True, timeout=1200)
    if result.returncode != 0:
        raise AssertionError("package-windows failed (%d):\n%s\n%s" %
                             (result.returncode, result.stdout, result.stderr))
    folder, archive = result.stdout.split()
    return folder, archive, result.stderr


class PackageLayout(unittest.TestCase):
    def check_common(self, folder, archive):
        self.assertTrue(os.path.basename(folder).endswith("-windows-x64"), folder)
        for program in PROGRAMS:
            self.assertEqual(pe_machine(os.path.join(folder, program)), 0x8664,
                             "%s is not an x86-64 Windows program" % program)
        files = files_under(folder)
        for name in files:
            with open(os.path.join(folder, name), "rb") as data:
                self.assertNotEqual(data.read(4), b"\x7fELF", "%s is a Linux program" % name)
        with open(os.path.join(folder, "licenses", "Nimbo-UI-Sans-OFL.txt")) as text:
            self.assertIn("SIL OPEN FONT LICENSE", text.read())
        with open(os.path.join(folder, "WINDOWS.md")) as text:
            self.assertIn("windeployqt", text.read())
        # The step that puts the folder where only administrators can change it; cmd reads
        # batch files line by line, and a label or block across LF-only lines can misparse.
        with open(os.path.join(folder, "install.cmd"), "rb") as script:
            lines = script.read().split(b"\r\n")
        self.assertIn(b'set "TARGET=%ProgramFiles%\\Nimbo Client"', lines)
        self.assertFalse(any(b"\n" in line for line in lines), "install.cmd has LF-only lines")
        # The checksums name every other file and match it.
        listed = {}
        with open(os.path.join(folder, "SHA256SUMS.txt")) as sums:
            for line in sums:
                digest, name = line.rstrip("\n").split("  ", 1)
                listed[name] = digest
        self.assertEqual(set(listed), files - {"SHA256SUMS.txt"})
        for name, digest in listed.items():
            with open(os.path.join(folder, name), "rb") as data:
                self.assertEqual(hashlib.sha256(data.read()).hexdigest(), digest, name)
        # The zip holds the same folder, byte for byte.
        top = os.path.basename(folder)
        with zipfile.ZipFile(archive) as zipped:
            entries = {info.filename: info for info in zipped.infolist() if not info.is_dir()}
            self.assertEqual(set(entries), {top + "/" + name for name in files})
            for name in files:
                with open(os.path.join(folder, name), "rb") as data:
                    self.assertEqual(zipped.read(top + "/" + name), data.read(), name)
        return files

    def check_core_present(self, folder, files):
        self.assertIn(CORE_PATH.replace(os.sep, "/"), files)
        self.assertNotIn(CORE_NOTE.replace(os.sep, "/"), files)
        self.assertEqual(pe_machine(os.path.join(folder, CORE_PATH)), 0x8664)
        with open(os.path.join(folder, "licenses", "sing-box-LICENSE.txt")) as text:
            self.assertIn("GNU General Public License", text.read())

    def check_core_missing(self, folder, files, reason):
        self.assertNotIn(CORE_PATH.replace(os.sep, "/"), files)
        self.assertNotIn("licenses/sing-box-LICENSE.txt", files)
        with open(os.path.join(folder, CORE_NOTE)) as text:
            self.assertIn(reason, text.read())

    def test_with_this_machines_core(self):
        # The core as this machine has it: built by scripts/build-core, or not (yet).
        with tempfile.TemporaryDirectory(dir=WORK_DIR) as output:
            folder, archive, _ = run_package(output, {})
            files = self.check_common(folder, archive)
            if os.path.exists(os.path.join(folder, CORE_PATH)):
                self.check_core_present(folder, files)
            else:
                self.assertIn(CORE_NOTE.replace(os.sep, "/"), files)

    def test_core_cases(self):
        # A cache laid out as scripts/build-core lays it out. The real core's Windows build is not
        # on every machine, so an x86-64 Windows program built here stands in for its file.
        stand_in = None
        with tempfile.TemporaryDirectory(dir=WORK_DIR) as output:
            folder, _, _ = run_package(output, {})
            stand_in = os.path.join(WORK_DIR, "stand-in-core.exe")
            shutil.copy(os.path.join(folder, "nimbo_tunnelctl.exe"), stand_in)
        cases = [
            # name, versions file, core in cache, licence in module cache, missing reason
            ("newest core with its licence", "oldest 1.0.0\nnewest 9.9.9\n", True, True, None),
            ("core without its licence", "newest 9.9.9\n", True, False, "licence"),
            ("newest version not built", "oldest 9.9.9\nnewest 9.9.10\n", True, True, "9.9.10"),
            ("no newest line", "oldest 9.9.9\n", True, True, "newest"),
        ]
        for name, versions, with_core, with_licence, reason in cases:
            with self.subTest(name), tempfile.TemporaryDirectory(dir=WORK_DIR) as scratch:
                versions_file = os.path.join(scratch, "core-versions")
                with open(versions_file, "w") as text:
                    text.write(versions)
                cache = os.path.join(scratch, "cache")
                modules = os.path.join(scratch, "modules")
                if with_core:
                    os.makedirs(os.path.join(cache, "9.9.9", "windows-amd64"))
                    shutil.copy(stand_in,
                                os.path.join(cache, "9.9.9", "windows-amd64", "sing-box.exe"))
                if with_licence:
                    module = os.path.join(modules, "github.com", "sagernet", "sing-box@v9.9.9")
                    os.makedirs(module)
                    with open(os.path.join(module, "LICENSE"), "w") as text:
                        text.write("under the terms of the GNU General Public License\n")
                folder, archive, _ = run_package(
                    os.path.join(scratch, "out"),
                    {"NIMBO_CORE_VERSIONS": versions_file, "NIMBO_CORE_CACHE": cache,
                     "GOMODCACHE": modules})
                files = self.check_common(folder, archive)
                if reason is None:
                    self.check_core_present(folder, files)
                    self.assertIn("9.9.9", open(os.path.join(folder, "licenses",
                                                             "sing-box-SOURCE.txt")).read())
                else:
                    self.check_core_missing(folder, files, reason)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(64)
    SOURCE_DIR, WORK_DIR = sys.argv[1], sys.argv[2]
    if shutil.which("x86_64-w64-mingw32-g++-posix") is None:
        print("windows package test skipped: x86_64-w64-mingw32-g++-posix is missing")
        sys.exit(77)
    os.makedirs(WORK_DIR, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
