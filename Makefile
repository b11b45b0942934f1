# SPDX-License-Identifier: GPL-3.0-or-later
# Front door. `make run` starts the program, `make test` builds and runs every test.
# Each target first installs the Debian packages that are missing (and nothing else).

JOBS ?= 2
# CI passes ARDLEY_WERROR=ON.
ARDLEY_WERROR ?= OFF

# xvfb, xauth, openbox and xdotool run the real window under a window manager in one test.
# The device server needs libtango-dev; its tests PyTango, TangoTest, and for the run with a
# database MariaDB, tango-db's database server and schema, and tango_admin (libtango-tools).
PACKAGES := g++ cmake ninja-build qt6-base-dev libqcustomplot-dev libfontconfig-dev fonts-dejavu-core \
            xvfb xauth openbox xdotool \
            libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev \
            pybind11-dev python3-dev python3-numpy python3-pytest python3-mypy \
            libtango-dev python3-tango tango-test mariadb-server tango-db libtango-tools
# Fuzz targets need clang with libFuzzer; the format check needs clang-format.
CI_PACKAGES := $(PACKAGES) clang-14 libclang-rt-14-dev clang-format-14

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
CMAKE_FLAGS := -DARDLEY_WERROR=$(ARDLEY_WERROR)

# $(call install_missing,packages): apt-get only what dpkg does not list as installed.
# tango-db would set its schema up in a running database server at install time; its tests make
# their own private database from the SQL files it ships instead, so that step is answered no.
define install_missing
	@missing=""; \
	for p in $(1); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	    echo "Installing:$$missing"; \
	    echo 'tango-db tango-db/dbconfig-install boolean false' | $(SUDO) debconf-set-selections && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi
endef

# Fuzzing: each target runs this long; any crash, leak, hang (-timeout) or allocation beyond
# -malloc_limit_mb fails the run and leaves the input in build-fuzz/findings/<target>/.
FUZZ_SECONDS ?= 60
FUZZ_FLAGS := -max_total_time=$(FUZZ_SECONDS) -timeout=5 -rss_limit_mb=2048 -malloc_limit_mb=64 \
              -max_len=4096 -print_final_stats=1

.PHONY: all deps deps-ci build test run bench debug asan tsan fuzz clean format format-check

all: build

deps:
	$(call install_missing,$(PACKAGES))

deps-ci:
	$(call install_missing,$(CI_PACKAGES))

build: deps
	cmake --preset release $(CMAKE_FLAGS)
	cmake --build --preset release -j $(JOBS)

test: build
	ctest --preset release

run: deps
	cmake --preset release $(CMAKE_FLAGS)
	cmake --build --preset release -j $(JOBS) --target ardley-controller
	./build/bin/ardley-controller

# Every benchmark in turn, then one table of their figures beside the baselines measured in the same run.
bench: deps
	cmake --preset release $(CMAKE_FLAGS) -DARDLEY_BUILD_BENCH=ON
	cmake --build --preset release -j $(JOBS)
	bench/run_all.sh build/bin

# Debug and sanitizer builds: configure, build and run every test in that preset.
debug asan tsan: deps
	cmake --preset $@ $(CMAKE_FLAGS)
	cmake --build --preset $@ -j $(JOBS)
	ctest --preset $@

# The fuzz targets built with clang; each starts from the committed corpus (fuzz/corpus/) and
# its format's tokens (fuzz/*.dict), and keeps what it finds new in build-fuzz/corpus/.
fuzz: deps-ci
	cmake --preset fuzz $(CMAKE_FLAGS)
	cmake --build --preset fuzz -j $(JOBS)
	@set -e; for t in fip lut; do \
	    findings=build-fuzz/findings/$$t; rm -rf $$findings; mkdir -p build-fuzz/corpus/$$t $$findings; \
	    echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	    build-fuzz/bin/fuzz_$$t $(FUZZ_FLAGS) -dict=fuzz/$$t.dict -artifact_prefix=$$findings/ \
	        build-fuzz/corpus/$$t fuzz/corpus/$$t \
	        || { echo "fuzz_$$t found a fault; the input is in $$findings/:"; ls -l $$findings; exit 1; }; \
	done

# The Debian packages (build-package/ardley-controller_<version>-<revision>_<arch>.deb,
# build-package/python3-ardley_<version>-<revision>_<arch>.deb, the Python module, and
# build-package/ardley-tango-server_<version>-<revision>_<arch>.deb, the device server), from one
# Release build of their own without tests; dpkg-shlibdeps (dpkg-dev) fills in their dependencies
# and help2man makes the program's manual pages. The checks unpack each into a throw-away folder
# (nothing is installed on this machine), read its fields and files and run lintian on it (any
# error or warning fails); the program's runs appstreamcli on its metadata and starts the unpacked
# program headless to see it find its data, the module's imports the unpacked module and scans,
# the server's starts the unpacked server on 127.0.0.1 and reads its device with PyTango.
# Compiled and linked with Debian's hardening flags (dpkg-buildflags), as Debian builds its own
# packages: the Python module is a shared object, linked with the module linker flags, and the
# plotting module with the shared library ones. The prefix is the package's, /usr, so that the
# plotting module goes to /usr/lib/<multiarch>/ardley-controller, Debian's place for a program's
# private libraries (in /usr/lib/ardley-controller CPack would have the package run ldconfig).
PACKAGE_BUILD ?= build-package
.PHONY: package
package: export DEB_BUILD_MAINT_OPTIONS := hardening=+all
package:
	$(call install_missing,$(PACKAGES) dpkg-dev desktop-file-utils file lintian appstream help2man)
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDLEY_BUILD_TESTS=OFF \
	    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_RPATH=ON $(CMAKE_FLAGS) \
	    -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	    -DCMAKE_MODULE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	    -DCMAKE_SHARED_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB
	tools/package/check-package.sh $(PACKAGE_BUILD)/ardley-controller_*.deb
	tools/package/check-python-package.sh $(PACKAGE_BUILD)/python3-ardley_*.deb
	tools/package/check-tango-package.sh $(PACKAGE_BUILD)/ardley-tango-server_*.deb

# Every C++ file of the project, formatted with the root's .clang-format (format), or checked
# against it (format-check: lists each file that differs and fails).
FORMAT_SOURCES = find src feldlib tests bench tools fuzz examples resources python -type f \( -name '*.cpp' -o -name '*.h' \) -print0
format:
	$(call install_missing,clang-format-14)
	$(FORMAT_SOURCES) | xargs -0 clang-format-14 -i

format-check:
	$(call install_missing,clang-format-14)
	@$(FORMAT_SOURCES) | xargs -0 clang-format-14 --dry-run 2>&1 \
	    | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/not formatted: \1/p' \
	    | sort -u | { ! grep . ; } \
	    || { echo "Run 'make format' to format them."; exit 1; }

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz build-package
