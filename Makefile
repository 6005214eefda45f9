# The two commands a newcomer needs: `make run` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: run test bench fuzz format setup build-dev build-test build-fuzz clean

setup:
	@./scripts/setup

build-dev: setup
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

# The program against the fake cloud on loopback (scripts/run).
run: build-dev
	./scripts/run build/dev $(ARGS)

build-test: setup
	@cmake --preset test >/dev/null
	@cmake --build --preset test -j $(JOBS)

test: build-test
	ctest --preset test -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (run them side by side with -j);
# new inputs join the corpus under fuzz/corpus/, a crash is saved there as
# crash-<hash>.
FUZZ_SECONDS ?= 600
FUZZ_TARGETS := json params multipart unzip wire hub

build-fuzz: setup
	@cmake --preset test >/dev/null
	@cmake --build --preset test -j $(JOBS) --target fuzz_targets

fuzz: $(addprefix fuzz-,$(FUZZ_TARGETS))

fuzz-%: build-fuzz
	./build/test/fuzz/fuzz_$* -seconds=$(FUZZ_SECONDS) fuzz/corpus/$*

# Lays out every C++ source with the root .clang-format.
format: setup
	@./scripts/format

bench: setup
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@for b in build/bench/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build
