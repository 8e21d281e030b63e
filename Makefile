# The two commands of the README. Both install what is missing first (scripts/bootstrap.sh).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# The compiler cache lives outside the clone, so a fresh clone of the same tree hits it.
export CCACHE_DIR ?= $(HOME)/.cache/vorel-ccache
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_NOHASHDIR := true
export CCACHE_MAXSIZE ?= 10G
# Depend mode: a miss compiles at once, without the preprocessor run that would only produce the
# key of a result nobody has stored yet; the compiler's own dependency file (-MD, which the build
# passes) then keys the result for the next clone.
export CCACHE_DEPEND ?= true

.PHONY: all bootstrap configure build run test test-sanitize bench install package clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh

configure: bootstrap
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache ; \
	fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
	  echo "No display: starting under xvfb-run"; xvfb-run -a -s "-screen 0 1920x1080x24" $(BUILD_DIR)/vorel; \
	else $(BUILD_DIR)/vorel; fi

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900

# The tests again in a build with AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize/;
# SANITIZE=thread for ThreadSanitizer in build-sanitize-thread/). Leak reports are off: Qt keeps
# process-lifetime allocations on purpose. ThreadSanitizer looks only at what was built with it: Qt
# and the system libraries are not, and their own locks and atomics, which it cannot see, would read
# as races in every test.
SANITIZE ?= address,undefined
SANITIZE_DIR = build-sanitize$(if $(filter thread,$(SANITIZE)),-thread,)
test-sanitize: bootstrap
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOREL_SANITIZE=$(SANITIZE) \
	  -DVOREL_DEBUG_INFO=-g1 -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800

bench: build
	@bash scripts/run-benchmarks.sh $(BUILD_DIR)

# The build installed under PREFIX (bin/vorel, its libraries and data, the menu entry and icons);
# DESTDIR, when set, is put before it, as for staging a package. The installed tree runs wherever
# it is moved.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Debian package, $(BUILD_DIR)/vorel_<version>_amd64.deb: apt install ./vorel_<version>_amd64.deb
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR)
