"""pip install . for the Python module rangekit.

The package's Python files are python/rangekit as they are; its compiled
core, rangekit._rangekit, is the CMake target of that name, built by the
project's own CMakeLists.txt for the interpreter running this build and with
the pybind11 it imports. Only the module's targets are built: no tools, no
tests (so no GoogleTest). The metadata is in pyproject.toml; the version is
the CMake project's, and the package and its data are named here.

Extra CMake options go in the environment, as CMAKE_ARGS="-DNAME=VALUE ...";
CMAKE_BUILD_PARALLEL_LEVEL sets the number of jobs (all cores by default).

Nothing is left in the source tree: the build (CMake's included) and the
egg-info go to a temporary directory, removed when the build ends.
"""

import atexit
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build import build
from setuptools.command.build_ext import build_ext
from setuptools.command.egg_info import egg_info

ROOT = Path(__file__).resolve().parent


def cmake_project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(\s*rangekit\s+VERSION\s+([0-9][0-9.]*)", text, re.MULTILINE)
    if not found:
        raise RuntimeError("CMakeLists.txt: no project(rangekit VERSION ...) line")
    return found.group(1)


class CMakeExtension(Extension):
    """An extension module that is a target of the CMake build."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


_scratch = None


def scratch(name):
    """A directory of this build's own temporary directory."""
    global _scratch
    if _scratch is None:
        _scratch = tempfile.mkdtemp(prefix="rangekit-setup-")
        atexit.register(shutil.rmtree, _scratch, ignore_errors=True)
    path = os.path.join(_scratch, name)
    os.makedirs(path, exist_ok=True)
    return path


class BuildOutsideTree(build):
    # setuptools' default, build/, is where the README's CMake build goes,
    # and pip builds in the source tree: the build goes elsewhere.
    def initialize_options(self):
        super().initialize_options()
        self.build_base = scratch("build")


class EggInfoOutsideTree(egg_info):
    # Else python/rangekit.egg-info, beside the package.
    def initialize_options(self):
        super().initialize_options()
        self.egg_base = scratch("egg-info")


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not isinstance(ext, CMakeExtension):
            return super().build_extension(ext)
        import pybind11

        cmake_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(cmake_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DRANGEKIT_TESTS=OFF",
            "-DRANGEKIT_JS=OFF",  # js/ and web/ are not in the sdist
            "-DRANGEKIT_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
        ]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        make = ["cmake", "--build", str(cmake_dir), "--target", ext.target, "rangekit_python"]
        if self.parallel:
            make += ["-j", str(self.parallel)]
        elif "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            make += ["-j", str(os.cpu_count() or 1)]
        for command in (configure, make):
            print(" ".join(shlex.quote(word) for word in command), flush=True)
            subprocess.run(command, check=True)

        # python/CMakeLists.txt puts the module in <build>/python/rangekit.
        leaf = ext.name.rpartition(".")[2]
        built = cmake_dir / "python" / "rangekit" / (leaf + sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.is_file():
            raise RuntimeError(f"the CMake build made no {built}")
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, destination)


setup(
    version=cmake_project_version(),
    package_dir={"": "python"},
    packages=["rangekit"],
    package_data={"rangekit": ["py.typed", "*.pyi"]},
    include_package_data=False,
    ext_modules=[CMakeExtension("rangekit._rangekit", target="_rangekit")],
    cmdclass={"build": BuildOutsideTree, "build_ext": CMakeBuild, "egg_info": EggInfoOutsideTree},
    zip_safe=False,
)
