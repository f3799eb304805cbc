# Quick start: `make demo` and `make test` install what is missing, build and run.
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
CMAKE := $(VENV)/bin/cmake
export PATH := $(abspath $(VENV))/bin:$(PATH)
BUILD ?= build/dev
# Build only some modules: make build ONLY="procedures;bookkit"
ONLY ?=
SYSTEM_PACKAGES := libssl-dev zlib1g-dev poppler-utils poppler-data
DEV_TOOLS := cmake==4.5.1 ninja==1.13.2

.PHONY: all system venv build test demo bench clean wheel

all: build

system:
	@missing=""; for p in $(SYSTEM_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

$(VENV)/.installed: pyproject.toml
	$(PYTHON) -m venv $(VENV)
	$(PY) -c "import tomllib; d = tomllib.load(open('pyproject.toml', 'rb')); \
	  print('\n'.join(d['build-system']['requires'] + d['project']['dependencies'] \
	  + d['project']['optional-dependencies']['test']))" > $(VENV)/requirements.txt
	$(PY) -m pip install -q --disable-pip-version-check -r $(VENV)/requirements.txt $(DEV_TOOLS)
	touch $@

venv: $(VENV)/.installed

build: system venv
	$(CMAKE) -S . -B $(BUILD) -G Ninja -DVANTIRO_INPLACE=ON -DVANTIRO_ONLY="$(ONLY)" \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	$(CMAKE) --build $(BUILD)

test: build
	PYTHONPATH=python $(PY) -m pytest -q

demo: build
	PYTHONPATH=python $(PY) examples/demo.py

bench: build
	@for b in bench/*.py; do echo "== $$b"; PYTHONPATH=python $(PY) $$b || exit 1; done

wheel: venv
	$(PY) -m pip wheel --no-deps -w build/dist .

clean:
	rm -rf build python/vantiro/*/*.so
