# A few seconds of each libFuzzer target as a smoke test (label "fuzz"). The targets live in
# their own clang build inside this build folder (fuzz-build), which the fixture test builds
# first: later runs compile only what changed, and a new build folder takes its objects from
# ccache. Without clang and libFuzzer every one of these reports itself skipped, with the reason.
set(fuzz_script "${PROJECT_SOURCE_DIR}/scripts/fuzz")
set(fuzz_env "FUZZ_WORK_DIR=${CMAKE_BINARY_DIR}/fuzz-smoke"
             "FUZZ_BUILD_DIR=${CMAKE_BINARY_DIR}/fuzz-build")

add_test(NAME fuzz_build COMMAND "${fuzz_script}" --build)
set_tests_properties(fuzz_build PROPERTIES LABELS "fuzz" FIXTURES_SETUP fuzz_targets
                     ENVIRONMENT "${fuzz_env}" SKIP_RETURN_CODE 77 TIMEOUT 1800
                     RESOURCE_LOCK fuzz_build)

execute_process(COMMAND "${fuzz_script}" --list OUTPUT_VARIABLE fuzz_names
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" fuzz_names "${fuzz_names}")
# A fixed seed and run count: the smoke run explores the same inputs on every machine, so a
# failure in CI is one that a developer gets again; longer, random runs are scripts/fuzz's.
foreach(name IN LISTS fuzz_names)
  add_test(NAME fuzz_${name} COMMAND "${fuzz_script}" ${name} 5 -seed=1 -runs=30000)
  set_tests_properties(fuzz_${name} PROPERTIES LABELS "fuzz" FIXTURES_REQUIRED fuzz_targets
                       ENVIRONMENT "${fuzz_env}" SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
