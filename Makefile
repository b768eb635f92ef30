# Entry points of the project. Every target installs what is missing first.
PRESET ?= dev
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: deps configure build test demo bench clean

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The main job: a demo database, the server and its bridge, and the host with the module; without a
# display it runs the road headless for one demo document (ARGS=1003 picks another).
demo: build
	@bash scripts/demo.sh $(ARGS)

# The tests run against SQLite files always, and against a throwaway PostgreSQL server of their own
# when PostgreSQL is installed (scripts/with-pg.sh sets NMICENT_TEST_PG).
test: build
	@bash scripts/with-pg.sh ctest --preset $(PRESET) $(CTEST_ARGS)

# Benchmarks run on the optimised build and with the same throwaway PostgreSQL server as the tests.
bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@bash scripts/with-pg.sh bash scripts/bench.sh build/release

clean:
	rm -rf build
