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
            openmpt123 xmp libclang-rt-dev lib3ds-dev assimp-utils
# The web build and its checks in a browser.
WEB_PACKAGES := emscripten chromium nodejs libgtest-dev

.PHONY: all deps deps-web configure build run test test-release build-sanitize test-sanitize fuzz bench \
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
	$(STAGE) "packages" $(MAKE) --no-print-directory deps deps-web
	$(STAGE) "release build" $(MAKE) --no-print-directory build
	$(STAGE) "release tests" $(MAKE) --no-print-directory test-release
	$(STAGE) "sanitizer build (clang)" $(MAKE) --no-print-directory build-sanitize
	$(STAGE) "sanitizer tests" $(MAKE) --no-print-directory test-sanitize
	$(STAGE) "fuzzing the loaders ($(FUZZ_SECONDS) s each)" $(MAKE) --no-print-directory fuzz
	$(STAGE) "web build" $(MAKE) --no-print-directory build-web
	$(STAGE) "web checks (chromium, node)" $(MAKE) --no-print-directory test-web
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

# Rewrites the committed reference images on purpose; review them, then commit.
goldens: configure
	@cmake --build $(BUILD) -j $(JOBS) --target test_render effectshot -- --no-print-directory
	@SHOW_UPDATE_GOLDENS=1 $(BUILD)/bin/test_render --gtest_filter='Golden*'
	@cmake --build $(BUILD) -j $(JOBS) --target test_show demo -- --no-print-directory
	@SHOW_UPDATE_GOLDENS=1 $(BUILD)/bin/test_show --gtest_filter='RenderScale.TheOneTimes*'
	@while read -r name args; do \
	  $(BUILD)/bin/effectshot $$args --out tests/raycast/golden/$$name > /dev/null || exit 1; \
	done < tests/raycast/goldens.txt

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WEB_BUILD) tests/web/node_modules
