# Front door: `make run` plays the show, `make test` builds and runs every test.
# Both install missing Debian packages first (as root), or print the command.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WEB_BUILD  ?= build-web
WEB_PORT   ?= 8080
FUZZ_SECONDS ?= 60
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

PACKAGES := cmake make g++ clang pkg-config libsdl2-dev zlib1g-dev libgtest-dev \
            libbenchmark-dev libfreetype-dev fonts-dejavu-core ffmpeg xvfb xauth xdotool \
            openmpt123 xmp libclang-rt-dev lib3ds-dev assimp-utils nasm libunicorn-dev
# The DOS program (KESTRIN.EXE) and its runs in DOSBox.
DOS_PACKAGES := nasm g++-multilib binutils cmake make dosbox newlib-source clang libclang-rt-dev zip
DOS_BUILD ?= build-dos
# The show in KESTRIN.EXE (ON) or the extender's test program (OFF).
DOS_SHOW ?= ON
# The core and the headless host for a 486 without SSE, on Linux.
I386_BUILD ?= build-i386
# The web build and its checks in a browser.
WEB_PACKAGES := emscripten chromium nodejs libgtest-dev

.PHONY: all deps deps-web deps-dos dos dos-run dos-dist test-dos test-dos-full build-i386 test-i386 configure build run test test-release build-sanitize test-sanitize fuzz bench \
        goldens clean web build-web web-serve test-web web-bench contact-sheet direction-report show-digest install uninstall

all: build

# Installs the Debian packages of $(1) that are missing (as root), or says how.
define install_missing
@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	  else \
	    echo "Missing packages. Please run:"; \
	    echo "  sudo apt-get update && sudo apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

deps-dos:
	$(call install_missing,$(DOS_PACKAGES))

# The DOS executable: $(DOS_BUILD)/KESTRIN.EXE (with EXTTEST.EXE and
# VECSNAP.COM, the extender's test programs).
dos: deps-dos
	@cmake -S dos -B $(DOS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/dos/i386-dos.cmake \
	  -DDOS_SHOW=$(DOS_SHOW) -DNATIVE_BIN=$(CURDIR)/$(BUILD)/bin > /dev/null
	@cmake --build $(DOS_BUILD) -j $(JOBS) -- --no-print-directory
	@echo "The DOS program is $(DOS_BUILD)/KESTRIN.EXE"

# The show in DOSBox as on a PC of its day (dos/dosbox/kestrin.conf: an S3
# VESA 2.0 adapter, the wavetable card, XMS, the fastest core). Without a
# display it runs headless and prints the program's output: its frame counts.
dos-run: dos
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  cd $(DOS_BUILD) && dosbox -conf $(CURDIR)/dos/dosbox/kestrin.conf; \
	else \
	  echo "No display found: running the show in DOSBox headless (a few minutes)."; \
	  mkdir -p $(DOS_BUILD)/dos-run && cp $(DOS_BUILD)/KESTRIN.EXE $(DOS_BUILD)/dos-run/ && \
	  sed '/^\[autoexec\]/,$$d' dos/dosbox/kestrin.conf > $(DOS_BUILD)/dos-run/kestrin-headless.conf && \
	  DOSBOX_TIMEOUT=3600 dos/dosbox/run.sh $(DOS_BUILD)/dos-run/kestrin-headless.conf $(DOS_BUILD)/dos-run \
	    "KESTRIN > KESTRIN.TXT"; \
	  tr -d '\r' < $(DOS_BUILD)/dos-run/KESTRIN.TXT; \
	fi

# The DOS package: the program, its README.TXT and the DOSBox configuration.
DOS_DIST = $(DOS_BUILD)/kestrinavo-dos.zip
dos-dist: dos
	@rm -rf $(DOS_BUILD)/dist $(DOS_DIST) && mkdir -p $(DOS_BUILD)/dist
	@cp $(DOS_BUILD)/KESTRIN.EXE $(DOS_BUILD)/dist/
	@sed 's/$$/\r/' dos/dist/README.TXT > $(DOS_BUILD)/dist/README.TXT
	@sed 's/$$/\r/' dos/dosbox/kestrin.conf > $(DOS_BUILD)/dist/KESTRIN.CONF
	@cd $(DOS_BUILD)/dist && zip -q -X -9 ../kestrinavo-dos.zip KESTRIN.EXE README.TXT KESTRIN.CONF
	@echo "The DOS package is $(DOS_DIST)"

# The extender's start-up cases in DOSBox, headless (see dos/dosbox/), the
# platform's checks with the deterministic mode's sound against the native
# run's and, with the show, its first frames against the native run's.
test-dos: dos build
	@cd $(DOS_BUILD) && ctest --output-on-failure -j $(JOBS) -LE full

# The whole show in DOSBox against the native run, frame by frame (slow).
test-dos-full: dos build
	@cd $(DOS_BUILD) && ctest --output-on-failure -L full

build-i386: deps-dos
	@cmake -S . -B $(I386_BUILD) -DCMAKE_BUILD_TYPE=Release -DSHOW_I386=ON -DSHOW_BENCH=OFF > /dev/null
	@cmake --build $(I386_BUILD) -j $(JOBS) --target demo -- --no-print-directory

# The whole show of the i386 build (x87 arithmetic, newlib's maths: the DOS
# program's) against the native one, part by part; fails on any difference.
# Twice: with the plain pixel loops, and with the MMX ones the DOS program
# takes on processors with MMX (real MMX instructions among the x87 code).
test-i386: build-i386 build
	@$(BUILD)/bin/demo --headless --hashes $(BUILD)/native.hashes > /dev/null
	@$(I386_BUILD)/bin/demo --headless --hashes $(I386_BUILD)/i386.hashes > /dev/null
	@$(BUILD)/bin/hashes_compare $(BUILD)/native.hashes $(I386_BUILD)/i386.hashes
	@SHOW_I386_MMX=1 $(I386_BUILD)/bin/demo --headless --hashes $(I386_BUILD)/i386-mmx.hashes > /dev/null
	@echo "The same with the MMX paths:"
	@$(BUILD)/bin/hashes_compare $(BUILD)/native.hashes $(I386_BUILD)/i386-mmx.hashes

deps-web:
	$(call install_missing,$(WEB_PACKAGES) $(if $(shell command -v npm),,npm))

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target demo -- --no-print-directory
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  $(BUILD)/bin/demo; \
	else \
	  echo "No display found: recording the show to show.mp4 instead."; \
	  $(BUILD)/bin/demo --record show.mp4 && echo "The show is in $$(pwd)/show.mp4"; \
	fi

# The show as `kestrinavo`, the player as `kestrinavo-xmplay`, and their
# manual pages, under PREFIX (staged under DESTDIR when it is set).
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target demo xmplay -- --no-print-directory
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# What the last install put in place.
uninstall:
	@if [ -f $(BUILD)/install_manifest.txt ]; then xargs -d '\n' rm -fv < $(BUILD)/install_manifest.txt; fi

# Every stage on one line with its result; a stage's whole output is kept in
# $(TEST_LOGS)/ and shown only when it fails, which ends the run (and CI's)
# with that stage's status.
TEST_LOGS = $(BUILD)/test-logs
STAGE = @tools/test_stage.sh $(TEST_LOGS)

test:
	@rm -rf $(TEST_LOGS)
	$(STAGE) "packages" $(MAKE) --no-print-directory deps deps-web deps-dos
	$(STAGE) "release build" $(MAKE) --no-print-directory build
	$(STAGE) "release tests" $(MAKE) --no-print-directory test-release
	$(STAGE) "sanitizer build (clang)" $(MAKE) --no-print-directory build-sanitize
	$(STAGE) "sanitizer tests" $(MAKE) --no-print-directory test-sanitize
	$(STAGE) "fuzzing the loaders ($(FUZZ_SECONDS) s each)" $(MAKE) --no-print-directory fuzz
	$(STAGE) "web build" $(MAKE) --no-print-directory build-web
	$(STAGE) "web checks (chromium, node)" $(MAKE) --no-print-directory test-web
	$(STAGE) "i386 build (x87) against the native frames" $(MAKE) --no-print-directory test-i386
	$(STAGE) "DOS program in DOSBox (start-up, platform, first frames, part 1 in real time)" $(MAKE) --no-print-directory test-dos
	@echo "make test: every stage passed; logs in $(TEST_LOGS)/"

test-release: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
build-sanitize: deps
	@CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug \
	  -DSHOW_SANITIZE=ON -DSHOW_BENCH=OFF > /dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

test-sanitize: build-sanitize
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE slow

# Each libFuzzer target in tests/fuzz/ for FUZZ_SECONDS from its seed corpus
# (tests/fuzz/corpus/<name>/, copied: the fuzzer adds to it, plus the seeds
# too large to commit that tests/fuzz/seeds/<name>.cpp writes), core
# instrumented. Inputs may be as long as the longest seed (at least 4 KiB):
# libFuzzer's own default stops at 1 MiB and would cut a longer seed.
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSHOW_FUZZ=ON -DSHOW_SANITIZE=ON -DSHOW_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link > /dev/null
	@for src in tests/fuzz/*.cc; do \
	  name=$$(basename $$src .cc); \
	  cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_$$name || exit 1; \
	  rm -rf $(FUZZ_BUILD)/corpus/$$name && mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  if [ -d tests/fuzz/corpus/$$name ]; then cp tests/fuzz/corpus/$$name/* $(FUZZ_BUILD)/corpus/$$name/; fi; \
	  if [ -f tests/fuzz/seeds/$$name.cpp ]; then \
	    cmake --build $(FUZZ_BUILD) -j $(JOBS) --target seeds_$$name && \
	    $(FUZZ_BUILD)/bin/seeds_$$name $(FUZZ_BUILD)/corpus/$$name || exit 1; \
	  fi; \
	  longest=$$(find $(FUZZ_BUILD)/corpus/$$name -type f -printf '%s\n' | sort -n | tail -n 1); \
	  [ "$${longest:-0}" -ge 4096 ] || longest=4096; \
	  echo "== fuzz_$$name for $(FUZZ_SECONDS) s, inputs up to $$longest bytes"; \
	  $(FUZZ_BUILD)/bin/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -max_len=$$longest \
	    -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus/$$name 2> $(FUZZ_BUILD)/fuzz_$$name.log \
	    || { tail -n 60 $(FUZZ_BUILD)/fuzz_$$name.log; exit 1; }; \
	  tail -n 12 $(FUZZ_BUILD)/fuzz_$$name.log; \
	done

# Rewrites the committed reference images (and the player's screen text)
# on purpose; review them, then commit.
goldens: configure
	@cmake --build $(BUILD) -j $(JOBS) --target test_render effectshot -- --no-print-directory
	@SHOW_UPDATE_GOLDENS=1 $(BUILD)/bin/test_render --gtest_filter='Golden*'
	@cmake --build $(BUILD) -j $(JOBS) --target test_show demo -- --no-print-directory
	@SHOW_UPDATE_GOLDENS=1 $(BUILD)/bin/test_show --gtest_filter='RenderScale.TheOneTimes*'
	@while read -r name args; do \
	  $(BUILD)/bin/effectshot $$args --out tests/raycast/golden/$$name > /dev/null || exit 1; \
	done < tests/raycast/goldens.txt
	@cmake --build $(BUILD) -j $(JOBS) --target test_xmplay -- --no-print-directory
	@SHOW_UPDATE_GOLDENS=1 $(BUILD)/bin/test_xmplay --gtest_filter='Screen.Golden*'

# One frame of the show every two seconds, for README; commit it on purpose.
contact-sheet: configure
	@cmake --build $(BUILD) -j $(JOBS) --target demo -- --no-print-directory
	@tools/contact_sheet.sh $(BUILD)/bin/demo docs/contact-sheet.jpg
	@tools/contact_sheet.sh $(BUILD)/bin/demo docs/contact-sheet-3x.jpg 3

# The show's direction measured on the frames a viewer sees: the 3D parts'
# shots, framing, light and colour (see direction_report --help), then dead
# time (identical frames, the white hold, gaps between greetings, black and
# silence at the end), the logo over the title in part 1 and the mask's
# layers (pacereport).
direction-report: configure
	@cmake --build $(BUILD) -j $(JOBS) --target demo direction_report pacereport -- --no-print-directory
	@$(BUILD)/bin/direction_report
	@$(BUILD)/bin/pacereport --demo $(BUILD)/bin/demo

# The committed digests of the whole show (tests/show/show.digest) and of
# the wide show (show-wide.digest), which test_show compares with fresh
# runs; regenerate them only when the show's pictures or sound change on
# purpose, and commit them.
show-digest: configure
	@cmake --build $(BUILD) -j $(JOBS) --target demo show_digest -- --no-print-directory
	@$(BUILD)/bin/demo --headless --hashes $(BUILD)/show.hashes > /dev/null
	@$(BUILD)/bin/show_digest $(BUILD)/show.hashes tests/show/show.digest
	@echo "tests/show/show.digest made from $$(grep -c '^second' tests/show/show.digest) seconds of the show"
	@$(BUILD)/bin/demo --headless --wide --hashes $(BUILD)/show-wide.hashes > /dev/null
	@$(BUILD)/bin/show_digest $(BUILD)/show-wide.hashes tests/show/show-wide.digest
	@echo "tests/show/show-wide.digest made from $$(grep -c '^second' tests/show/show-wide.digest) seconds of the wide show"

bench: build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

# The show for web browsers: one static folder, $(WEB_BUILD)/site. Debian's
# emscripten finds its JavaScript tools only through NODE_PATH.
web: deps-web
	@NODE_PATH=/usr/share/nodejs cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake > /dev/null
	@NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j $(JOBS) --target site -- --no-print-directory
	@echo "The web build is in $(WEB_BUILD)/site (serve it with make web-serve)."

web-serve: web
	@node host/web/serve.mjs $(WEB_BUILD)/site $(WEB_PORT)

# The page and the unit tests compiled for node.
build-web: web
	@NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j $(JOBS) -- --no-print-directory

# The web build in chromium against the native headless run, every frame and
# sample; a few seconds in real time; the unit tests under node.
test-web: build-web build
	@cd tests/web && npm ci --no-audit --no-fund --silent
	@node tests/web/browser_check.mjs $(WEB_BUILD)/site $(BUILD)/bin/demo
	@cd $(WEB_BUILD) && ctest --output-on-failure -j $(JOBS)

# The real-time page's figures in chromium: pictures drawn a second, sound
# underruns, the page's delays, memory, by part and scale (they follow the
# machine's load, printed with them). WEB_BENCH_ARGS="--case part6-2x
# --seconds 30", "--long 175" (memory over the whole show) or "--seek 14".
web-bench: web
	@cd tests/web && npm ci --no-audit --no-fund --silent
	@node tests/web/realtime_bench.mjs $(WEB_BUILD)/site $(WEB_BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WEB_BUILD) $(I386_BUILD) tests/web/node_modules
