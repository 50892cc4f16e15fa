# quenlora_add_test(<name> SOURCES <files...> [LIBS <targets...>] [GUI] [OWN_DISPLAY]
#                   [TIMEOUT <s>] [ARGS <test functions or options...>])
#
# Builds one QtTest executable and registers it with CTest. Every test runs
# through tests/run_isolated.sh, which gives it a fresh HOME and XDG folders so
# settings, pool.db, caches and the browser profile never leak between tests.
# GUI tests use the X11 platform (run the suite under xvfb-run); the others use
# Qt's offscreen platform. OWN_DISPLAY runs a GUI test on an X server of its
# own (tests/private_display.sh): the pointer, the clipboard and the window
# stack belong to a display, and other tests move them at the same time.
function(quenlora_add_test name)
  cmake_parse_arguments(QT "GUI;OWN_DISPLAY" "TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${QT_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${QT_LIBS})
  target_compile_definitions(${name} PRIVATE
    QUENLORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUENLORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(QT_GUI)
    set(platform xcb)
  else()
    set(platform offscreen)
  endif()
  set(display)
  if(QT_OWN_DISPLAY)
    set(display ${PROJECT_SOURCE_DIR}/tests/private_display.sh)
  endif()
  add_test(NAME ${name}
    COMMAND ${display} ${PROJECT_SOURCE_DIR}/tests/run_isolated.sh ${platform} $<TARGET_FILE:${name}> ${QT_ARGS})
  if(NOT QT_TIMEOUT)
    set(QT_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${QT_TIMEOUT})
endfunction()
