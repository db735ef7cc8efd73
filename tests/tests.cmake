# The tests, included from the top-level CMakeLists.txt, so that paths and
# output directories are the same as there.
if(ZRN_TESTS)
  enable_testing()
  # The test programs and the emulated devices: gtest and the harness
  # precompiled; in an optimised build they compile without optimisation:
  # the code under test is the libraries', built at the program's own level.
  set(zrn_test_optimisation $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0>)
  # Each test its own process, so that a test can be run and seen alone;
  # under the sanitizers, whose start-up costs a fifth of a second a process,
  # each test program runs in a few shards of many tests, started ahead of
  # the end-to-end tests, which mostly sleep: the shards use the cores
  # meanwhile.
  function(zrn_register_tests target shards)
    if(ZRN_SANITIZE)
      math(EXPR last "${shards} - 1")
      foreach(shard RANGE ${last})
        add_test(NAME ${target}.shard${shard} COMMAND ${target})
        set_tests_properties(${target}.shard${shard} PROPERTIES COST 1000
                             ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
      endforeach()
    else()
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
    endif()
  endfunction()
  find_package(GTest REQUIRED)
  include(GoogleTest)

  # An emulated ppdev device: linked into the unit tests, where it takes the
  # place of open, ioctl and close for the device paths a test names, and
  # preloaded into the real program by the end-to-end tests.
  # A test may wire the simulated board to a device, so the emulation
  # compiles against the stand-ins' include root.
  find_package(Threads REQUIRED)
  add_library(zrn_fake_ppdev STATIC tests/fakes/fake_ppdev.cpp)
  target_include_directories(zrn_fake_ppdev PUBLIC tests/fakes PRIVATE ${ZRN_LAYERS}/sim)
  target_link_libraries(zrn_fake_ppdev PUBLIC zrn_sim Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_options(zrn_fake_ppdev PRIVATE ${zrn_test_optimisation})
  # An emulated GPIO chip with the simulated board behind its lines, the same
  # two ways in.  It takes the place of open, ioctl and close as the emulated
  # ppdev device does, so the two cannot share a program: the GPIO link's
  # unit tests (tests/gpio/) are a program of their own.
  set(ZRN_FAKE_GPIO_SOURCES tests/fakes/fake_gpiochip.cpp tests/fakes/fake_gpiochip_lines.cpp)
  add_library(zrn_fake_gpiochip STATIC ${ZRN_FAKE_GPIO_SOURCES})
  target_include_directories(zrn_fake_gpiochip PUBLIC tests/fakes PRIVATE ${ZRN_LAYERS}/sim)
  target_link_libraries(zrn_fake_gpiochip PUBLIC zrn_sim Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_options(zrn_fake_gpiochip PRIVATE ${zrn_test_optimisation})
  # A link's unit tests, a program of their own over its emulation (the
  # emulation first, so that its definitions come ahead of the library's).
  function(zrn_link_tests link emulation)
    file(GLOB sources CONFIGURE_DEPENDS tests/${link}/*.cpp)
    add_executable(zrn_${link}_tests ${sources})
    target_link_libraries(zrn_${link}_tests PRIVATE ${emulation} zrn_app GTest::gtest
                                                   GTest::gtest_main)
    target_include_directories(zrn_${link}_tests PRIVATE tests)
    target_compile_definitions(zrn_${link}_tests PRIVATE ZRN_EXAMPLES="${CMAKE_SOURCE_DIR}/examples"
                                                        ZRN_SOURCE="${CMAKE_SOURCE_DIR}")
    target_compile_options(zrn_${link}_tests PRIVATE ${zrn_test_optimisation})
    zrn_register_tests(zrn_${link}_tests 1)
  endfunction()
  zrn_link_tests(gpio zrn_fake_gpiochip)

  # An emulated FTDI adapter with the simulated board behind its pins, at
  # libftdi's call boundary: the libftdi functions the link calls, and what
  # the kernel shows of an open adapter.  Linked into the FTDI link's unit
  # tests (tests/ftdi/, a program of their own) as objects, so that its
  # definitions come ahead of the library's, and preloaded into the real
  # program by the end-to-end tests.
  if(ZRN_HAVE_FTDI)
    add_library(zrn_fake_ftdi OBJECT tests/fakes/fake_ftdi.cpp)
    target_include_directories(zrn_fake_ftdi PUBLIC tests/fakes PRIVATE ${ZRN_LAYERS}/sim)
    target_include_directories(zrn_fake_ftdi SYSTEM PRIVATE ${LIBFTDI1_INCLUDE_DIRS})
    target_link_libraries(zrn_fake_ftdi PUBLIC zrn_sim ${CMAKE_DL_LIBS})
    target_compile_options(zrn_fake_ftdi PRIVATE ${zrn_test_optimisation})
    zrn_link_tests(ftdi zrn_fake_ftdi)
  endif()

  file(GLOB ZRN_TEST_SOURCES CONFIGURE_DEPENDS tests/*.cpp)
  add_executable(zrn_tests ${ZRN_TEST_SOURCES})
  target_link_libraries(zrn_tests PRIVATE zrn_app zrn_fake_ppdev GTest::gtest
                                          GTest::gtest_main)
  target_include_directories(zrn_tests PRIVATE tests)
  target_compile_definitions(zrn_tests PRIVATE ZRN_EXAMPLES="${CMAKE_SOURCE_DIR}/examples"
                                              ZRN_SOURCE="${CMAKE_SOURCE_DIR}")
  target_precompile_headers(zrn_tests PRIVATE <gtest/gtest.h> tests/harness.h)
  # The GPIO and FTDI links' tests: the same flags, the same precompiled header.
  target_precompile_headers(zrn_gpio_tests REUSE_FROM zrn_tests)
  if(ZRN_HAVE_FTDI)
    target_precompile_headers(zrn_ftdi_tests REUSE_FROM zrn_tests)
  endif()
  target_compile_options(zrn_tests PRIVATE ${zrn_test_optimisation})
  zrn_register_tests(zrn_tests 3)

  # The layers' include roots: a header a layer may use compiles, one from
  # a layer it may not use is not found.
  set(layer_probe ${CMAKE_SOURCE_DIR}/tests/layers/probe.cpp)
  foreach(probe "core core/state.h ok" "core platform/port.h refused"
                "platform platform/port.h ok" "platform ui/ui.h refused"
                "sim sim/sim_port.h ok" "sim ui/ui.h refused"
                "ui platform/terminal/console.h ok" "ui platform/terminal/terminal.h refused"
                "ui platform/ppdev_port.h refused"
                "ui app/run.h refused")
    separate_arguments(probe)
    list(GET probe 0 layer)
    list(GET probe 1 header)
    list(GET probe 2 outcome)
    string(MAKE_C_IDENTIFIER "${header}" header_name)
    set(test_name layers.${layer}_${outcome}_${header_name})
    add_test(NAME ${test_name}
             COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${ZRN_LAYERS}/${layer}
                     "-DZRN_PROBE_HEADER=\"${header}\"" ${layer_probe})
    if(outcome STREQUAL "refused")
      string(REPLACE "." "\\." header_pattern "${header}")
      set_tests_properties(${test_name} PROPERTIES PASS_REGULAR_EXPRESSION
                           "${header_pattern}(: No such file or directory|' file not found)")
    endif()
  endforeach()

  # The sigrok decoder: its layouts are the program's, and it reads the
  # program's own traces word for word as `words` prints them.
  add_test(NAME sigrok.layouts_are_the_programs
           COMMAND sh -c "\"$1\" \"$2\" && cmp \"$2\" \"$3\""
                   sh $<TARGET_FILE:make_layouts> ${CMAKE_BINARY_DIR}/layouts.py
                   ${CMAKE_SOURCE_DIR}/contrib/sigrok/zrn5130/layouts.py)
  add_test(NAME sigrok.decodes_the_programs_traces
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/sigrok/decode_traces.sh $<TARGET_FILE:zrn5130>
                   ${CMAKE_SOURCE_DIR}/contrib/sigrok ${CMAKE_SOURCE_DIR}/examples/init.cfg)
  set_tests_properties(sigrok.decodes_the_programs_traces PROPERTIES SKIP_RETURN_CODE 77)

  add_test(NAME completion.completes_commands_and_options
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/completion/complete.sh
                   ${CMAKE_SOURCE_DIR}/contrib/bash-completion/zrn5130)
  set_tests_properties(completion.completes_commands_and_options PROPERTIES SKIP_RETURN_CODE 77)

  # End-to-end tests drive the real binary in tmux, each test in a tmux
  # server and a scratch directory of its own, so they may run side by side.
  if(ZRN_E2E)
    # The emulations preloaded into the real program.  Loaded ahead of
    # everything, they must not need a sanitizer runtime, so the board and
    # the core it reads words with are compiled once more without
    # sanitizers, kept to themselves: only the calls an emulation takes over
    # are visible to the program.
    add_library(zrn_preload_board OBJECT src/sim/sim_board.cpp ${ZRN_CORE_SOURCES})
    set_target_properties(zrn_preload_board PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(zrn_preload_board PRIVATE ${ZRN_LAYERS}/sim)
    target_compile_options(zrn_preload_board PRIVATE -fno-sanitize=all -fvisibility=hidden
                                                     -fvisibility-inlines-hidden)
    if(ZRN_STD_HEADERS)
      target_precompile_headers(zrn_preload_board PRIVATE ${ZRN_STD_HEADERS})
    endif()
    # Each emulation is built the same way, so that no flag can be left out
    # of one: no sanitizer, only its own calls visible, nothing undefined.
    function(zrn_preload_emulation name)
      add_library(${name} SHARED ${ARGN} $<TARGET_OBJECTS:zrn_preload_board>)
      target_include_directories(${name} PRIVATE tests/fakes ${ZRN_LAYERS}/sim)
      target_link_libraries(${name} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
      target_compile_options(${name} PRIVATE -fno-sanitize=all -fvisibility=hidden
                                             -fvisibility-inlines-hidden)
      target_link_options(${name} PRIVATE -fno-sanitize=all -Wl,--no-undefined)
    endfunction()
    zrn_preload_emulation(zrn_fake_ppdev_preload tests/fakes/fake_ppdev.cpp)
    target_compile_definitions(zrn_fake_ppdev_preload PRIVATE ZRN_FAKE_PPDEV_PRELOAD)
    zrn_preload_emulation(zrn_fake_gpiochip_preload ${ZRN_FAKE_GPIO_SOURCES})
    target_compile_definitions(zrn_fake_gpiochip_preload PRIVATE ZRN_FAKE_GPIO_PRELOAD)
    if(ZRN_HAVE_FTDI)
      zrn_preload_emulation(zrn_fake_ftdi_preload tests/fakes/fake_ftdi.cpp)
      target_include_directories(zrn_fake_ftdi_preload SYSTEM PRIVATE ${LIBFTDI1_INCLUDE_DIRS})
    endif()

    file(GLOB ZRN_E2E_SOURCES CONFIGURE_DEPENDS tests/e2e/*.cpp)
    if(NOT ZRN_HAVE_FTDI)
      list(FILTER ZRN_E2E_SOURCES EXCLUDE REGEX "/ftdi_e2e\\.cpp$")
    endif()
    add_executable(zrn_e2e ${ZRN_E2E_SOURCES})
    # The emulated devices are linked in too, so that a test can hold a port
    # the program wants.
    target_link_libraries(zrn_e2e PRIVATE zrn_fake_ppdev GTest::gtest GTest::gtest_main)
    target_include_directories(zrn_e2e PRIVATE tests/e2e)
    target_compile_definitions(zrn_e2e PRIVATE ZRN_BINARY="$<TARGET_FILE:zrn5130>"
                                              ZRN_EXAMPLES="${CMAKE_SOURCE_DIR}/examples"
                                              ZRN_FAKE_PPDEV="$<TARGET_FILE:zrn_fake_ppdev_preload>"
                                              ZRN_FAKE_GPIO="$<TARGET_FILE:zrn_fake_gpiochip_preload>")
    add_dependencies(zrn_e2e zrn5130 zrn_fake_ppdev_preload zrn_fake_gpiochip_preload)
    if(ZRN_HAVE_FTDI)
      target_compile_definitions(zrn_e2e PRIVATE ZRN_FAKE_FTDI="$<TARGET_FILE:zrn_fake_ftdi_preload>")
      add_dependencies(zrn_e2e zrn_fake_ftdi_preload)
    endif()
    target_precompile_headers(zrn_e2e PRIVATE <gtest/gtest.h>)
    target_compile_options(zrn_e2e PRIVATE ${zrn_test_optimisation})
    gtest_discover_tests(zrn_e2e DISCOVERY_MODE PRE_TEST PROPERTIES LABELS e2e)
  endif()
endif()
