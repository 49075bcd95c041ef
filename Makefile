# make          build everything into build/
# make test     build, then run every test (installs what is missing first)
# make demo     build, then three test hosts find each other (root: network namespaces)
# make fuzz     the provider's native fuzz targets, FUZZ_SECONDS each (both at once)
# make bench-discovery  discovery times of our provider and of bonjour-service
BUILD   ?= build
JOBS    ?= $(shell nproc)
PREFIX  := $(abspath $(BUILD))/wineprefix

.PHONY: all deps configure build test demo clean fuzz bench-discovery

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	@scripts/make-prefix $(PREFIX)
	@# A persistent server whose helper processes (services, explorer) are
	@# started here, detached from ctest's pipes; killed when the tests end.
	WINEPREFIX=$(PREFIX) /usr/lib/wine/wineserver -p
	WINEPREFIX=$(PREFIX) scripts/wine-run wineboot </dev/null >/dev/null 2>&1
	cd $(BUILD) && WINEPREFIX=$(PREFIX) ctest --output-on-failure -j 2; rc=$$?; \
	  WINEPREFIX=$(PREFIX) /usr/lib/wine/wineserver -k || true; exit $$rc

demo: build
	@scripts/make-prefix $(PREFIX)
	@TH_BUILD=$(abspath $(BUILD)) scripts/demo.sh

FUZZ_SECONDS ?= 600
fuzz: deps
	fuzz/run.sh $(FUZZ_SECONDS)

bench-discovery: build
	@scripts/make-prefix $(PREFIX)
	TH_BUILD=$(abspath $(BUILD)) bash tests/provider/bench-discovery.sh

clean:
	rm -rf $(BUILD)
