# make          build everything into build/
# make test     build, make check, then run every test (installs what is missing first)
# make check    native sanitizer tests, brief fuzzing, clang-tidy, shellcheck (no Wine, no root)
# make format   applies .clang-format to every C++ file of the project
# make demo     build, then three test hosts find each other (root: network namespaces)
# make fuzz     the native fuzz targets, FUZZ_SECONDS each (all at once)
# make bench-discovery  discovery times of our provider and of bonjour-service
# make bench-liveness   how long a peer that vanishes without a goodbye stays listed
# make bench-hostile    what floods and forged instances from one host cost an observer
# make bench-exports    eight threads call every export while peers flap (STRESS_SECONDS, 600)
# make bench-wide-area  discovery through BIND 9 between two subnets beside link-local; BIND's load
# make bench-scale      10 to 1000 peers: listing time, query time, idle CPU, memory, exit
#                       (PROVIDER=1: dnssd.dll alone; listing, drops, a 2 s link loss, IDLE_MINUTES)
# make install PREFIX=DIR  the SDK tree (bin, include, lib, lib/cmake/Vorqa_Api) into DIR
# make dist     build/dist/Vorqa_Api-<version>-win64.zip of that tree
BUILD   ?= build
JOBS    ?= $(shell nproc)
WINE_PREFIX := $(abspath $(BUILD))/wineprefix

.PHONY: all deps configure build check format test demo clean fuzz bench-discovery bench-liveness bench-hostile bench-exports bench-wide-area bench-scale install dist

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

check: deps configure
	@scripts/check $(BUILD) $(JOBS)

# Every C and C++ file of ours (not build/, not node_modules).
format: deps
	find src provider platform capi tools doubles include tests fuzz samples native -path '*/node_modules' -prune \
	  -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | xargs clang-format -i

test: build check
	@scripts/make-prefix $(WINE_PREFIX)
	@# A persistent server whose helper processes (services, explorer) are
	@# started here, detached from ctest's pipes; killed when the tests end.
	@# One that is already running (an earlier run's) is used as it is.
	WINEPREFIX=$(WINE_PREFIX) /usr/lib/wine/wineserver -p || true
	WINEPREFIX=$(WINE_PREFIX) scripts/wine-run wineboot </dev/null >/dev/null 2>&1
	cd $(BUILD) && WINEPREFIX=$(WINE_PREFIX) ctest --output-on-failure -j 2; rc=$$?; \
	  WINEPREFIX=$(WINE_PREFIX) /usr/lib/wine/wineserver -k || true; exit $$rc

demo: build
	@scripts/make-prefix $(WINE_PREFIX)
	@TH_BUILD=$(abspath $(BUILD)) scripts/demo.sh

install: build
	@test -n "$(PREFIX)" || { echo "make install PREFIX=DIR: the folder to install into"; exit 2; }
	cmake --install $(BUILD) --prefix "$(PREFIX)"

dist: build
	cmake --build $(BUILD) --target dist

FUZZ_SECONDS ?= 600
fuzz: deps
	fuzz/run.sh $(FUZZ_SECONDS)

bench-hostile: build
	@scripts/make-prefix $(WINE_PREFIX)
	bash tests/bench/bench-hostile.sh $(abspath $(BUILD))

bench-exports: build
	@scripts/make-prefix $(WINE_PREFIX)
	bash tests/bench/bench-exports.sh $(abspath $(BUILD))

bench-wide-area: build
	@scripts/make-prefix $(WINE_PREFIX)
	bash tests/bench/bench-wide-area.sh $(abspath $(BUILD))

bench-discovery: build
	@scripts/make-prefix $(WINE_PREFIX)
	bash tests/bench/bench-discovery.sh $(abspath $(BUILD))

bench-liveness: build
	@scripts/make-prefix $(WINE_PREFIX)
	bash tests/bench/bench-liveness.sh $(abspath $(BUILD))

bench-scale: build
	@scripts/make-prefix $(WINE_PREFIX)
	bash tests/bench/bench-scale.sh $(abspath $(BUILD))

clean:
	rm -rf $(BUILD)
