# The Windows build's tests, run under Wine, the toolchain's emulator: the unit tables built for
# Windows and the Windows table, a program of its own; and the end-to-end table and the runs only
# the host can stage, which are the host build's tests (GANTREL_HOST_TESTS) aimed at gantrel.exe.
set(GANTREL_HOST_TESTS "${PROJECT_SOURCE_DIR}/build/ci/tests"
    CACHE PATH "The host build's test programs, which drive gantrel.exe under Wine")
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " gantrel_wine)
set(gantrel_exe "$<TARGET_FILE:gantrel>")

# Run from an empty folder, with gantrel.exe's path as its argument (GoogleTest's own come first).
add_executable(gantrel_windows_test windows_test.cpp)
target_link_libraries(gantrel_windows_test
  PRIVATE gantrel_test_support gantrel_warnings GTest::gtest)
target_link_options(gantrel_windows_test PRIVATE -municode)

# Wine makes its prefix on first use; made once, before any test, two tests cannot race for it.
add_test(NAME windows.prefix COMMAND sh -c "${gantrel_wine}boot --init >/dev/null 2>&1 || true")
set_tests_properties(windows.prefix PROPERTIES FIXTURES_SETUP wine)

# The pure rules and the conversion in memory, as the Windows build compiles them.
add_test(NAME windows.unit COMMAND gantrel_unit_tests --gtest_brief=1)

add_test(NAME windows.table
  COMMAND sh -c "rm -rf scratch && mkdir scratch && cd scratch && \
${gantrel_wine} '$<TARGET_FILE:gantrel_windows_test>' '${gantrel_exe}'")

add_test(NAME windows.cli COMMAND ${GANTREL_HOST_TESTS}/gantrel_cli_tests --gtest_brief=1)
set_tests_properties(windows.cli PROPERTIES
  ENVIRONMENT "GANTREL_COMMAND=${gantrel_wine} ${gantrel_exe};GANTREL_NEWLINE=crlf")

# Windows runs driven from the host: Ctrl+C and termination aimed at the temporary's life (Ctrl+C
# leaves nothing, termination only the documented window), and a write in place that fails.
add_test(NAME windows.runs
  COMMAND ${GANTREL_HOST_TESTS}/gantrel_fault_tests --gtest_filter=WineRuns.*
          --gtest_brief=1)
set_tests_properties(windows.runs PROPERTIES ENVIRONMENT "GANTREL_WINE_EXE=${gantrel_exe}")

# On a console, messages are written as UTF-16, so a path outside the ANSI code page shows as
# typed; `script` gives Wine a terminal, which it shows as a console.
add_test(NAME windows.console
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows_console.sh "${gantrel_wine}" "${gantrel_exe}")

# The batch example users copy, run by Wine's cmd as they run it, on names scripts get wrong; the
# host build's gantrel gives the expected wire files.
add_test(NAME windows.convert_folder
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/convert_folder_test.sh "${gantrel_wine}"
          ${PROJECT_SOURCE_DIR}/examples/convert-folder.bat "${gantrel_exe}"
          ${GANTREL_HOST_TESTS}/../gantrel)

# The .zip holds the licence, the README and the batch example beside gantrel.exe.
add_test(NAME windows.zip
  COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/check.sh zip ${PROJECT_BINARY_DIR}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})

set_tests_properties(windows.unit windows.table windows.cli windows.runs windows.console
  windows.convert_folder PROPERTIES FIXTURES_REQUIRED wine LABELS windows)
set_tests_properties(windows.prefix windows.zip PROPERTIES LABELS windows)
