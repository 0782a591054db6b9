#!/usr/bin/env python3
"""Makes the npm packages and the wheels of onefile from its two release
files:

  OUT/npm/onefile-VERSION.tgz              the main package: `onefile` and the JS API
  OUT/npm/onefile-linux-x64-VERSION.tgz    the Linux program
  OUT/npm/onefile-win32-x64-VERSION.tgz    the Windows program
  OUT/python/onefile-VERSION-py3-none-manylinux_2_N_x86_64.whl
  OUT/python/onefile-VERSION-py3-none-win_amd64.whl

The npm packages are packed by `npm pack`; a wheel is a zip of fixed form,
written here. Nothing in them runs at install time or fetches anything.
The same inputs give the same files, byte for byte."""

import argparse
import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SUMMARY = "Packs a Windows application directory into one self-unpacking launcher .exe"
KEYWORDS = ["windows", "launcher", "single-file", "packer", "zstd"]

# npm's names for the platforms, and each one's program.
NPM_PLATFORMS = {
    "linux-x64": {"os": "linux", "cpu": "x64", "file": "onefile"},
    "win32-x64": {"os": "win32", "cpu": "x64", "file": "onefile.exe"},
}


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as out:
        json.dump(value, out, indent=2)
        out.write("\n")


def npm_pack(directory, destination):
    subprocess.run(["npm", "pack", "--silent", "--pack-destination", destination], cwd=directory, check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, npm_config_update_notifier="false"))


def make_npm(version, programs, out):
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as stage:
        for platform, facts in NPM_PLATFORMS.items():
            name = "onefile-" + platform
            package = os.path.join(stage, name)
            os.makedirs(os.path.join(package, "bin"))
            program = os.path.join(package, "bin", facts["file"])
            shutil.copyfile(programs[platform], program)
            os.chmod(program, 0o755)
            write_json(os.path.join(package, "package.json"), {
                "name": name, "version": version,
                "description": f"The onefile program for {platform} (installed by the onefile package)",
                "os": [facts["os"]], "cpu": [facts["cpu"]], "files": ["bin/"],
            })
            with open(os.path.join(package, "README.md"), "w", encoding="utf-8") as readme:
                readme.write(f"# {name}\n\nThe onefile program for {platform}. Install `onefile`, which "
                             "depends on this package on this platform only.\n")
            npm_pack(package, out)
        main = os.path.join(stage, "onefile")
        shutil.copytree(os.path.join(HERE, "npm", "onefile"), main)
        write_json(os.path.join(main, "package.json"), {
            "name": "onefile", "version": version, "description": SUMMARY, "keywords": KEYWORDS,
            "bin": {"onefile": "bin/onefile.js"}, "main": "index.js",
            "types": "index.d.ts", "files": ["bin/", "index.js", "index.d.ts", "lib.js"],
            "engines": {"node": ">=16"},
            "optionalDependencies": {"onefile-" + platform: version for platform in NPM_PLATFORMS},
        })
        npm_pack(main, out)


# The wheel's zip entries carry one fixed time, so that the file depends on
# its contents only.
ZIP_TIME = (2020, 1, 1, 0, 0, 0)


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def glibc_needed(program):
    """The newest glibc version the Linux program asks for, as (2, N)."""
    with open(program, "rb") as data:
        versions = {(int(a), int(b)) for a, b in re.findall(rb"GLIBC_(\d+)\.(\d+)", data.read())}
    if not versions:
        sys.exit(f"make_packages: {program} names no glibc version")
    return max(versions)


def make_wheel(version, program, tag, out):
    dist_info = f"onefile-{version}.dist-info"
    program_name = "onefile.exe" if tag.endswith("win_amd64") else "onefile"
    files = []
    with open(os.path.join(HERE, "python", "onefile", "__init__.py"), encoding="utf-8") as source:
        files.append(("onefile/__init__.py", source.read().replace("@VERSION@", version).encode(), 0o644))
    with open(os.path.join(HERE, "python", "onefile", "__main__.py"), "rb") as source:
        files.append(("onefile/__main__.py", source.read(), 0o644))
    with open(program, "rb") as source:
        files.append((f"onefile/bin/{program_name}", source.read(), 0o755))
    metadata = (f"Metadata-Version: 2.1\nName: onefile\nVersion: {version}\nSummary: {SUMMARY}\n"
                f"Keywords: {','.join(KEYWORDS)}\nRequires-Python: >=3.7\n"
                "Classifier: Environment :: Console\nClassifier: Operating System :: Microsoft :: Windows\n"
                "Classifier: Operating System :: POSIX :: Linux\nClassifier: Topic :: Software Development :: "
                "Build Tools\n")
    files.append((f"{dist_info}/METADATA", metadata.encode(), 0o644))
    wheel = f"Wheel-Version: 1.0\nGenerator: onefile make_packages\nRoot-Is-Purelib: false\nTag: {tag}\n"
    files.append((f"{dist_info}/WHEEL", wheel.encode(), 0o644))
    files.append((f"{dist_info}/entry_points.txt", b"[console_scripts]\nonefile = onefile:main\n", 0o644))
    record = "".join(f"{name},{record_hash(data)},{len(data)}\n" for name, data, _ in files)
    record += f"{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode(), 0o644))
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, f"onefile-{version}-{tag}.whl")
    with zipfile.ZipFile(path + ".partial", "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, mode in files:
            entry = zipfile.ZipInfo(name, ZIP_TIME)
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix: the mode above is read
            archive.writestr(entry, data)
    os.replace(path + ".partial", path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", required=True)
    parser.add_argument("--linux", required=True, help="the Linux release file")
    parser.add_argument("--windows", required=True, help="the Windows release file")
    parser.add_argument("--out", required=True, help="the directory to write npm/ and python/ into")
    args = parser.parse_args()
    # npm packs in a directory of its own.
    args.out, args.linux, args.windows = (os.path.abspath(p) for p in (args.out, args.linux, args.windows))
    make_npm(args.version, {"linux-x64": args.linux, "win32-x64": args.windows}, os.path.join(args.out, "npm"))
    major, minor = glibc_needed(args.linux)
    python = os.path.join(args.out, "python")
    make_wheel(args.version, args.linux, f"py3-none-manylinux_{major}_{minor}_x86_64", python)
    make_wheel(args.version, args.windows, "py3-none-win_amd64", python)


if __name__ == "__main__":
    main()
