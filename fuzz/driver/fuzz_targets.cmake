# tarnwick_fuzz_target(<name> SOURCES <files>... DEPS <libraries>...)
#
# With TARNWICK_TESTS, builds fuzz_<name>, the target's LLVMFuzzerTestOneInput linked with
# the replaying and mutating driver (fuzz/driver/fuzz_driver.cpp), and
# registers a short CTest run over fuzz/<name>/corpus: every file, then 200
# mutations of each. With TARNWICK_FUZZ=ON and a clang compiler, also builds
# fuzz_<name>_libfuzzer with -fsanitize=fuzzer.
option(TARNWICK_FUZZ "Build libFuzzer programs of the fuzz targets (needs clang)" OFF)

function(tarnwick_fuzz_target name)
  if(NOT TARNWICK_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/fuzz/${name})
  add_executable(fuzz_${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/driver/fuzz_driver.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  add_test(NAME fuzz_${name} COMMAND fuzz_${name} -mutations=200 ${dir}/corpus
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 300)
  if(TARNWICK_FUZZ)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      add_executable(fuzz_${name}_libfuzzer ${ARG_SOURCES})
      target_link_libraries(fuzz_${name}_libfuzzer PRIVATE ${ARG_DEPS})
      target_compile_options(fuzz_${name}_libfuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(fuzz_${name}_libfuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    else()
      message(STATUS "fuzz_${name}: libFuzzer needs clang; only the replaying driver is built")
    endif()
  endif()
endfunction()
