# The two commands of the README, and a few more for developers.
.PHONY: run test build sanitize bench screenshots clean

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

# Every registered screen, light and dark, at 1280x800 into build/screenshots/.
screenshots:
	@scripts/deps.sh
	@scripts/build.sh
	QT_QPA_PLATFORM=offscreen build/tests/screenshots/lorelight_screenshots build/screenshots

clean:
	rm -rf build build-sanitize
