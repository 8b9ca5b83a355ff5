# Muzyka: set up, build, test and run the demo on Debian 12.
PACKAGES := cmake make g++ pkg-config qt6-base-dev qt6-qpa-plugins libxcb1-dev libfontconfig-dev libcurl4-openssl-dev \
  libmpg123-dev libpulse-dev pulseaudio portaudio19-dev libkissfft-dev libpng-dev libgtest-dev libbenchmark-dev \
  libcpp-httplib-dev libboost-dev libssl-dev libavformat-dev libavcodec-dev libswresample-dev ffmpeg zlib1g-dev libmp3lame-dev libtag1-dev libsqlite3-dev libsodium-dev libasound2-dev libjack-jackd2-dev fonts-dejavu-core xvfb xauth \
  clang libclang-rt-14-dev dpkg-dev desktop-file-utils appstream lintian systemd dbus-daemon dbus-bin \
  libavahi-client-dev avahi-daemon iproute2 util-linux nftables ethtool libseccomp-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
JOBS := $(shell nproc)

.PHONY: deps bench-deps build build-sanitize build-fuzz fuzz test demo package clean

# Seconds each fuzz target runs: briefly in make test, as long as you like with make fuzz.
FUZZ_SECONDS ?= 30
FUZZ_SMOKE_SECONDS := 30

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi

# What the benchmarks compare against, beyond the build's own packages.
bench-deps:
	@missing=$$(for p in mpv xdotool mpd mpc nginx-light wrk python3 testssl.sh; do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  $(SUDO) apt-get update -q && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q $$missing; \
	fi

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build build -j$(JOBS)

build-sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DMUZYKA_SANITIZE=ON >/dev/null
	cmake --build build-sanitize -j$(JOBS)

# The libFuzzer targets, built with clang under ASan and UBSan (fuzz/).
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMUZYKA_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j$(JOBS)

fuzz: build-fuzz
	tools/run_fuzz.sh build-fuzz $(FUZZ_SECONDS)

test: build build-sanitize build-fuzz
	cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)
	cd build-sanitize && QT_QPA_PLATFORM=offscreen \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 ctest --output-on-failure -j$(JOBS)
	tools/run_fuzz.sh build-fuzz $(FUZZ_SMOKE_SECONDS)
	tools/check_package.sh build

demo: build
	tools/run_demo.sh build

# The .deb in build/ (muzyka_VERSION_ARCH.deb), its dependencies computed from the programs.
package: build
	cd build && cpack -G DEB

clean:
	rm -rf build build-sanitize build-fuzz
