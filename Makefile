# The two set-up commands: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
BUILD_SAN ?= build-san
BUILD_FUZZ ?= build-fuzz
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
SMOKE_RUNS ?= 3000
DEMO := $(BUILD)/demo.bin

# Debian 12 packages: compilers, build tools, Qt 6, libpng, libjpeg, zlib, GoogleTest,
# Google Benchmark, clang's libFuzzer runtime for the fuzz targets, one font for the window's text
# (the swatch's digits are drawn in it; without any font they would be blank), and a private X
# display with a window manager for the tests of focus, activation, menus and dialogs. For what is
# installed: rsvg-convert draws the icon's sizes from its SVG; the tests check the desktop entry
# (desktop-file-validate), render the manual pages (man) and complete command lines
# (bash-completion); Pillow decodes the indexed PNG as another program reads it (pillow_check.py).
PACKAGES := g++ make cmake pkg-config qt6-base-dev qt6-qpa-plugins libgl-dev libpng-dev libjpeg-dev \
            zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev \
            fonts-dejavu-core xvfb openbox librsvg2-bin desktop-file-utils man-db bash-completion \
            python3 python3-pil
# `make bench` only: hyperfine times whole processes (bench/cli_startup.sh, bench/cli_compare.sh),
# Python reads its results; Pillow is cli_compare.sh's yardstick.
BENCH_PACKAGES := hyperfine python3 python3-pil
# `make package` only: dpkg-shlibdeps (dpkg-dev) and file, which CPack uses to find the programs
# whose libraries become the package's dependencies.
PACKAGE_PACKAGES := dpkg-dev file
# `make eval` only: Python with Pillow and numpy for the corpus and the scorer, a C compiler for
# the stand-in game whose memory becomes the process dump.
EVAL_PACKAGES := python3 python3-pil python3-numpy gcc
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PYTHON := /usr/bin/python3
EVAL_CACHE ?= $(BUILD)/eval-cache
EVAL_CORPUS ?= $(BUILD)/eval-corpus
EVAL_CLI ?= $(BUILD)/memsift-cli
# make install: where to (DESTDIR, when set, is put before it, as for any package build).
PREFIX ?= /usr/local

.PHONY: all deps eval-deps bench-deps package-deps configure build build-san build-fuzz run test \
        test-san fuzz-smoke fuzz bench eval-corpus eval eval-naive install package clean

all: build

# Installs the Debian packages of the list $(1) that are not installed yet.
define install_missing
	@missing=$$(for p in $(1); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing:" $$missing; \
	    $(SUDO) apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

eval-deps:
	$(call install_missing,$(EVAL_PACKAGES))

bench-deps:
	$(call install_missing,$(BENCH_PACKAGES))

package-deps:
	$(call install_missing,$(PACKAGE_PACKAGES))

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The same code and tests under AddressSanitizer and UndefinedBehaviorSanitizer.
build-san: deps
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
	    -DMEMSIFT_SANITIZE=address,undefined -DMEMSIFT_BUILD_BENCH=OFF
	cmake --build $(BUILD_SAN) -j $(JOBS)

# The libFuzzer targets, with clang, also under ASan and UBSan.
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DMEMSIFT_BUILD_FUZZ=ON -DMEMSIFT_SANITIZE=address,undefined -DMEMSIFT_BUILD_GUI=OFF \
	    -DMEMSIFT_BUILD_TESTS=OFF -DMEMSIFT_BUILD_BENCH=OFF
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

run: build
	$(BUILD)/memsift $(DEMO)

test: build build-san build-fuzz
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS)
	SEED=1 RUNS=$(SMOKE_RUNS) fuzz/run.sh $(BUILD_FUZZ)

fuzz: build-fuzz
	fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

bench: configure bench-deps
	cmake --build $(BUILD) -j $(JOBS) --target memsift_benchmarks memsift-cli
	$(BUILD)/bench/memsift_bench
	$(BUILD)/bench/memsift_ui_bench
	bench/cli_startup.sh $(BUILD)

# The programs, desktop entry, icons, manual pages, bash completion and examples under PREFIX
# (cmake/Install.cmake): make install PREFIX=/usr DESTDIR=/tmp/stage.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, $(BUILD)/memsift_VERSION_ARCH.deb (cmake/Package.cmake); install it with
# apt-get install ./$(BUILD)/memsift_*.deb.
package: build package-deps
	cd $(BUILD) && cpack -G DEB

# The evaluation corpus (eval/README.md): real game art from Debian packages, unpacked but not
# installed, mixed into dumps with exact truth. Made again only when its generator or art changed.
eval-corpus: eval-deps
	eval/fetch_art.sh $(EVAL_CACHE)
	$(PYTHON) eval/make_corpus.py --art $(EVAL_CACHE)/root --out $(EVAL_CORPUS)

# Scores memsift-cli on the corpus; EVAL_CLI=... scores another build of it.
eval: configure eval-corpus
	cmake --build $(BUILD) -j $(JOBS) --target memsift-cli
	$(PYTHON) eval/test_score.py
	$(PYTHON) eval/score.py --cli $(EVAL_CLI) --corpus $(EVAL_CORPUS) --json $(BUILD)/eval-score.json

# The same figures for the naive baseline (eval/naive.py).
eval-naive: eval-corpus
	$(PYTHON) eval/test_score.py
	$(PYTHON) eval/score.py --cli "$(PYTHON) eval/naive.py" --corpus $(EVAL_CORPUS) \
	    --json $(BUILD)/eval-naive.json

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)
