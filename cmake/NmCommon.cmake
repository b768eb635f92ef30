# Shared build rules of the project's own targets.

# The module is a private plug-in of the host: installed under <prefix>/lib/nivara, where the
# installed host looks for it (beside the program first, as in the build tree).
set(NM_MODULE_INSTALL_DIR lib/nivara)

# Our code is built with every common warning; third-party headers come in as system includes.
# NM_WERROR makes the warnings errors: the development, sanitizer and fuzz presets and CI turn it
# on; a packager's plain build leaves it off, so a newer compiler's new warning does not stop it.
option(NM_WERROR "Treat warnings in the project's own code as errors" OFF)
function(nm_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(NM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# nm_library(<target> ALIAS <Nm::Name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library of one layer, with its folder's parent as include root, so code includes
# "platform/Variant.h", "framework/data/SQuery.h" and so on.
function(nm_library target)
  cmake_parse_arguments(ARG "" "ALIAS" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${target})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  nm_warnings(${target})
endfunction()

# nm_test(<target> LABELS <label...> SOURCES ... LIBS ... [GUI])
# One GoogleTest program; its cases are listed at test time, so discovery never needs a display
# or a database at build time. The environment comes from the test main (tests/support), since
# list-valued test properties do not survive the discovery script.
function(nm_test target)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_GUI)
    target_link_libraries(${target} PRIVATE nm_test_main_gui)
  else()
    target_link_libraries(${target} PRIVATE nm_test_main)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  nm_warnings(${target})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # Labels and timeout are set after the discovery by a script CTest includes: passed through
  # PROPERTIES above, a list of two labels would be split into pairs, keeping only the first label
  # and losing the timeout.
  set(properties "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${properties}"
    "foreach(test IN LISTS ${target}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\" TIMEOUT ${ARG_TIMEOUT})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties}")
endfunction()
