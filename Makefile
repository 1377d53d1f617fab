# The two commands of the README: `make run` and `make test`. Both set everything up first.
.PHONY: run test testdata build style install uninstall deb asan tsan bench fuzz clean bootstrap web serve web-test

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
STARTED := $(shell date +%s)
# KV_WERROR=ON (as .ci/run sets) makes every compiler warning an error.
KV_WERROR ?= OFF

# One line for a stage; its own output only when it fails, then in full. A third argument picks
# the lines of the output to show when it succeeds (a grep pattern).
define stage
	@printf '%s\n' $(1); log=$$(mktemp); \
	if $(2) >"$$log" 2>&1; then $(if $(3),grep -E $(3) "$$log";) rm -f "$$log"; \
	else status=$$?; grep -vE "^g?make\[[0-9]+\]: (Entering|Leaving) directory" "$$log"; \
	rm -f "$$log"; exit $$status; fi
endef

bootstrap:
	@scripts/bootstrap

# The real modules of the tests, fetched before the build (whose test lists name one case per
# module). Offline, the tests that need them skip with a note; with KV_REQUIRE_TEST_MODULES=1 (as
# .ci/run sets) a failed download ends the run, and so would a test that finds no modules.
testdata: bootstrap
	@scripts/fetch-test-modules "$(CURDIR)/build/testdata"

build: bootstrap $(if $(filter test,$(MAKECMDGOALS)),testdata)
	$(call stage,"configure: build/release",cmake --preset release -DKV_WERROR=$(KV_WERROR))
	$(call stage,"build: build/release (the first build takes a few minutes)",cmake --build --preset release -j $(JOBS))

run: build
	./build/release/kelvado

test: testdata build
	$(call stage,"test: build/release",ctest --preset release -j $(JOBS),"tests passed")
	@echo "make test: $$(( $$(date +%s) - $(STARTED) )) s"

# The layout and naming habits: clang-format over every C++ file, clang-tidy over what the
# release build compiles (.clang-format, .clang-tidy).
style: build
	$(call stage,"style: clang-format and clang-tidy",scripts/check-style all build/release)

# Installs kelvado, modplay, kelvado.mod, the man pages, the desktop entry, icons, metainfo and
# the README under PREFIX (and DESTDIR if set); uninstall removes what the last install put there.
install: build
	$(call stage,"install: $(DESTDIR)$(PREFIX)",cmake --install build/release --prefix "$(PREFIX)")

uninstall:
	@scripts/uninstall build/release/install_manifest.txt

# The Debian package, built in build/deb from the work tree, and checked by lintian.
deb: bootstrap
	@scripts/bootstrap deb
	$(call stage,"deb: build/deb (dpkg-buildpackage, then lintian)",scripts/build-deb build/deb,"^(deb|[EWI]):")

# The tests under ASan and UBSan at -O1, all but the module runs (the ModuleRuns/ cases: each
# fetched module rendered, timed against libopenmpt, mixed beside the plain mixer), which run
# once, in the release build of `make test`.
asan: bootstrap
	$(call stage,"configure: build/asan",cmake --preset asan -DKV_WERROR=$(KV_WERROR))
	$(call stage,"build: build/asan",cmake --build --preset asan -j $(JOBS))
	$(call stage,"test: build/asan (not ModuleRuns/)",ctest --preset asan -j $(JOBS),"tests passed")

tsan: bootstrap
	$(call stage,"configure: build/tsan",cmake --preset tsan)
	$(call stage,"build: build/tsan",cmake --build --preset tsan -j $(JOBS) --target kelvado)
	@scripts/tsan-run build/tsan

# The benchmarks, then bench/peers.sh: the side-by-side table against openmpt123 and xmp.
bench:
	@scripts/bootstrap bench
	$(call stage,"configure: build/bench",cmake --preset bench)
	$(call stage,"build: build/bench",cmake --build --preset bench -j $(JOBS))
	@for b in build/bench/bench/*_bench; do [ -x "$$b" ] || continue; \
	  if [ -z "$${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then xvfb-run -a "$$b"; else "$$b"; fi; done
	@if command -v openmpt123 >/dev/null 2>&1 && command -v xmp >/dev/null 2>&1; then \
	  scripts/fetch-test-modules "$(CURDIR)/build/testdata" >/dev/null || true; \
	  bench/peers.sh build/bench; \
	else echo "bench: openmpt123 and xmp are not installed, so no table beside them"; fi

FUZZ_SECONDS ?= 60
fuzz: bootstrap
	$(call stage,"configure: build/fuzz",cmake --preset fuzz)
	$(call stage,"build: build/fuzz",cmake --build --preset fuzz -j $(JOBS) --target fuzz_module)
	mkdir -p build/fuzz/corpus
	build/fuzz/fuzz/fuzz_module -max_len=8192 -max_total_time=$(FUZZ_SECONDS) \
	  -artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/corpus

# The intro in a browser: build/web/ is a static folder any web server can host (with a .gz
# beside each file for servers that send those), and build/web/kelvado.html plays on its own.
KV_NATIVE_BUILD ?= build/web-native
WEB_PORT ?= 8080
web:
	@scripts/bootstrap web
	@KV_NATIVE_BUILD=$(KV_NATIVE_BUILD) JOBS=$(JOBS) web/build.sh
	@echo "make serve, then open http://127.0.0.1:$(WEB_PORT)/ (or open build/web/kelvado.html)"

serve: web
	@node web/tools/serve.js build/web $(WEB_PORT)

# The browser tests, in chromium and firefox-esr: the summary, and the checks a browser skips.
web-test: web
	$(call stage,"build: kelvado and modplay in $(KV_NATIVE_BUILD) to compare with",cmake --build $(KV_NATIVE_BUILD) -j $(JOBS) --target kelvado modplay)
	$(call stage,"test: the page in chromium and firefox-esr",env -C web KV_NATIVE_BUILD=$(KV_NATIVE_BUILD) npm test --silent,"^web tests:|# SKIP|first question after")

clean:
	rm -rf build
