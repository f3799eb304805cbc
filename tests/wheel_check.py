"""Imports every extension module of an installed wheel from outside the tree.

Run by `make wheel-check` inside a fresh virtual environment; not a pytest file.
"""
import importlib
import pathlib
import sys
import sysconfig

ROOT = pathlib.Path(__file__).resolve().parents[1]
MODULES = {
    "procedures": "core", "integrity": "core", "authenticity": "core",
    "stagenotes": "core", "framelist": "core", "framecoach": "core",
    "bookkit": "io", "printbook": "io", "gridbook": "io", "sitebook": "io",
}

site = pathlib.Path(sysconfig.get_paths()["platlib"]).resolve()
tag = f"cpython-{sys.version_info[0]}{sys.version_info[1]}"
checked = []
for name, sub in MODULES.items():
    if not (ROOT / "src" / sub / name).is_dir():
        continue
    mod = importlib.import_module(f"vantiro.{sub}.{name}")
    path = pathlib.Path(mod.__file__).resolve()
    assert path.is_relative_to(site), f"{mod.__name__} loaded from {path}, not from {site}"
    assert tag in path.name, f"{path.name} is not built for {tag}"
    checked.append(mod.__name__)
print(f"wheel check: {len(checked)} modules import from {site} ({tag}): {', '.join(checked)}")
