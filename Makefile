# The two commands of the README, and a few more for developers.
.PHONY: run test build sanitize bench window-figures screenshots fuzz clean

run:
	@scripts/deps.sh
	@scripts/build.sh
	build/host/lorelight

test:
	@scripts/test.sh

build:
	@scripts/deps.sh
	@scripts/build.sh

sanitize:
	@SANITIZE=1 scripts/test.sh

bench:
	@scripts/deps.sh
	@scripts/build.sh
	build/bench/lorelight_bench

# The real window started under Xvfb and timed from outside (XTEST keys, XDamage repaints) beside
# a plain window on the same index, on the home of NOTES notes that lorelight_home_bench makes.
NOTES ?= 10000
window-figures:
	@scripts/deps.sh
	@scripts/build.sh
	build/bench/lorelight_home_bench $(NOTES) --prepare
	scripts/window-figures.sh build build/bench/bench-homes/words-$(NOTES)

# Every registered screen, light and dark, at 1280x800 into build/screenshots/.
screenshots:
	@scripts/deps.sh
	@scripts/build.sh
	QT_QPA_PLATFORM=offscreen build/tests/screenshots/lorelight_screenshots build/screenshots

# Each fuzz target for FUZZ_SECONDS (10 minutes unless told), one after the other.
fuzz:
	@scripts/fuzz.sh

clean:
	rm -rf build build-sanitize build-fuzz
