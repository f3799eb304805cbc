# Quick start: `make demo` and `make test` install what is missing, build and run.
# Another interpreter: `make test PYTHON=python3.12` (its own venv and build folder).
PYTHON ?= python3
# The interpreter's own path; where pyenv installed it but did not activate it
# (its shim then refuses to run), pyenv is asked for it by version.
PYTHON_EXE := $(shell $(PYTHON) -c 'import sys; print(sys.executable)' 2>/dev/null || \
  PYENV_VERSION=$$(pyenv versions --bare 2>/dev/null | grep -x '$(patsubst python%,%,$(notdir $(PYTHON)))[.0-9]*' | tail -n1) \
  pyenv which $(notdir $(PYTHON)) 2>/dev/null)
ifeq ($(PYTHON_EXE),)
$(error $(PYTHON) does not run)
endif
PYVER := $(shell $(PYTHON_EXE) -c 'import sys; print("%d.%d" % sys.version_info[:2])')
# The default interpreter keeps the plain `.venv`; any other one gets its own.
ifeq ($(origin PYTHON),file)
VENV ?= .venv
else
VENV ?= .venv-$(PYVER)
endif
PY := $(VENV)/bin/python
CMAKE := $(VENV)/bin/cmake
export PATH := $(abspath $(VENV))/bin:$(PATH)
BUILD ?= build/dev-$(PYVER)
# Build only some modules: make build ONLY="procedures;bookkit"
ONLY ?=
# Headers and libraries to build against; PDF tools, a Japanese font so rendered
# pages show their text, a spreadsheet program to open the workbooks, the
# ACL tools to set and read back the access lists of replaced files; the
# Windows cross compiler and Wine to build and run the Windows-only key code.
SYSTEM_PACKAGES := libssl-dev zlib1g-dev poppler-utils poppler-data fonts-ipafont-gothic acl \
  libreoffice-calc-nogui g++-mingw-w64-x86-64 wine64
FUZZ_PACKAGES := clang libclang-rt-14-dev libssl-dev zlib1g-dev
# Every environment here installs the exact versions in constraints.txt;
# pyproject.toml declares the ranges a host may bring.
CONSTRAINTS := constraints.txt
DEV_TOOLS := cmake ninja
# The same environment with each runtime dependency at the lower bound that
# pyproject.toml declares (`make test-lower`); it shares the build.
LOWER_VENV := $(VENV)-lower

.PHONY: all system venv build test test-lower demo bench clean wheel wheel-check fuzz fuzz-tools

all: build

define apt_install
	@missing=""; for p in $(1); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing system packages:$$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y $$missing; \
	fi
endef

system:
	$(call apt_install,$(SYSTEM_PACKAGES))

# What an environment here holds: the build requirements, the runtime
# dependencies and the test extras of pyproject.toml.
define REQUIREMENTS_PY
import tomllib
d = tomllib.load(open("pyproject.toml", "rb"))
print("\n".join(d["build-system"]["requires"] + d["project"]["dependencies"]
                + d["project"]["optional-dependencies"]["test"]))
endef
# constraints.txt with each runtime dependency at its declared lower bound.
define LOWER_CONSTRAINTS_PY
import re, tomllib
key = lambda name: re.sub(r"[-_.]+", "-", name).lower()
lower = {}
for dep in tomllib.load(open("pyproject.toml", "rb"))["project"]["dependencies"]:
    bounds = re.fullmatch(r"([\w.-]+)>=([^,]+)(,<[^,]+)?", dep)
    assert bounds, f"not of the form name>=lower or name>=lower,<upper: {dep}"
    lower[key(bounds.group(1))] = bounds.group(2)
for line in open("constraints.txt"):
    pin = re.fullmatch(r"([\w.-]+)==\S+", line.strip())
    name = pin and key(pin.group(1))
    print(f"{name}=={lower.pop(name)}" if name in lower else line.rstrip())
assert not lower, f"not in constraints.txt: {sorted(lower)}"
endef
export REQUIREMENTS_PY LOWER_CONSTRAINTS_PY

# $(1): the environment's folder; $(2): the constraints file it installs with.
define make_venv
	@echo "making $(1) with $(PYTHON_EXE) ($(PYVER))"
	$(PYTHON_EXE) -m venv --clear $(1)
	$(1)/bin/python -c "$$REQUIREMENTS_PY" > $(1)/requirements.txt
	$(1)/bin/python -m pip install --disable-pip-version-check --progress-bar off \
	  -c $(2) -r $(1)/requirements.txt $(DEV_TOOLS)
endef

$(VENV)/.installed-$(PYVER): pyproject.toml $(CONSTRAINTS)
	$(call make_venv,$(VENV),$(CONSTRAINTS))
	touch $@

venv: $(VENV)/.installed-$(PYVER)

$(LOWER_VENV)/.installed-$(PYVER): pyproject.toml $(CONSTRAINTS)
	mkdir -p build
	$(PYTHON_EXE) -c "$$LOWER_CONSTRAINTS_PY" > build/constraints-lower.txt
	$(call make_venv,$(LOWER_VENV),build/constraints-lower.txt)
	touch $@

build: system venv
	$(CMAKE) -S . -B $(BUILD) -G Ninja -DVANTIRO_INPLACE=ON -DVANTIRO_ONLY="$(ONLY)" \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	$(CMAKE) --build $(BUILD)

test: build
	PYTHONPATH=python $(PY) -m pytest -q

# The whole suite against the oldest runtime dependencies pyproject.toml allows.
test-lower: build $(LOWER_VENV)/.installed-$(PYVER)
	PATH=$(abspath $(LOWER_VENV))/bin:$$PATH PYTHONPATH=python $(LOWER_VENV)/bin/python -m pytest -q

demo: build
	PYTHONPATH=python $(PY) examples/demo.py

bench: build
	@for b in bench/*.py; do echo "== $$b"; PYTHONPATH=python $(PY) $$b || exit 1; done

wheel: system venv
	$(PY) -m pip wheel --no-deps --no-build-isolation -v -w build/dist-$(PYVER) .

# The wheel installs into a fresh environment and its modules import from outside the tree.
wheel-check: wheel
	rm -rf build/wheel-check-$(PYVER)
	$(PYTHON_EXE) -m venv build/wheel-check-$(PYVER)/venv
	build/wheel-check-$(PYVER)/venv/bin/pip install --disable-pip-version-check --progress-bar off \
	  -c $(CONSTRAINTS) build/dist-$(PYVER)/vantiro-*-cp$(subst .,,$(PYVER))-*.whl
	cd build/wheel-check-$(PYVER) && venv/bin/python ../../tests/wheel_check.py

fuzz-tools:
	$(call apt_install,$(FUZZ_PACKAGES))

# Builds the libFuzzer targets and runs each: `make fuzz FUZZ_SECONDS=600`;
# only some: `make fuzz FUZZ_TARGETS=stagenotes` (empty runs all).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz: fuzz-tools venv
	PY=$(abspath $(PY)) CMAKE=$(abspath $(CMAKE)) sh fuzz/run.sh $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf build python/vantiro/*/*.so
