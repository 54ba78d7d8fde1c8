"""Builds the extension jumble._jumble with the project's CMake build, so that
it gets every word kernel with its own instruction sets and the program's
optimisation and hardening."""
import os
import pathlib
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

root = pathlib.Path(__file__).parent.resolve()


# pip without build isolation builds with the Python it runs under: one that
# lacks wheel fails later with "invalid command 'bdist_wheel'".
try:
    import wheel  # noqa: F401
except ImportError:
    sys.exit(f"jumble's build needs wheel for {sys.executable}, which lacks it. Use Debian's /usr/bin/python3, "
             "which has it from python3-wheel: /usr/bin/python3 -m venv --system-site-packages .venv && "
             ".venv/bin/pip install --no-build-isolation .")


def project_version():
    text = (root / "CMakeLists.txt").read_text()
    return re.search(r"project\(jumble VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, extension):
        destination = pathlib.Path(self.get_ext_fullpath(extension.name)).parent.resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            ["cmake", "-S", str(root), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DJUMBLE_BUILD_TESTS=OFF", "-DJUMBLE_BUILD_PYTHON=ON", "-DBUILD_SHARED_LIBS=OFF",
             f"-DPython_EXECUTABLE={sys.executable}",
             f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={destination}"],
            check=True)
        # The build jobs that the project's scripts take, or CMake's own
        # setting; every core otherwise.
        jobs = os.environ.get("JUMBLE_JOBS") or os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
        subprocess.run(["cmake", "--build", str(build), "--target", "jumble_python", "-j", jobs], check=True)


setup(
    version=project_version(),
    ext_modules=[Extension("jumble._jumble", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the CMake build folders, not inside them.
    options={"build": {"build_base": "build-python"}},
)
