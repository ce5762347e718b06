# quorlin_library(<target>
#     [DEPS <public libraries>...] [PRIVATE_DEPS <libraries>...]
#     [TEST_DEPS <libraries>...] [BENCH_DEPS <libraries>...] [TEST_SHARDS <n>])
#
# One library per folder: include/ holds the public headers, src/*.cpp the sources
# (private headers beside them), tests/*.cpp one GoogleTest program registered with
# CTest as <target> (with TARNWICK_TESTS; as <target>_0 to <target>_<n-1> with TEST_SHARDS,
# each running a GoogleTest shard, so that a long program spreads over the cores),
# bench/*.cpp one Google Benchmark program <target>_bench (with TARNWICK_BENCH).
function(quorlin_library target)
  cmake_parse_arguments(ARG "" "TEST_SHARDS" "DEPS;PRIVATE_DEPS;TEST_DEPS;BENCH_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${dir}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(tests AND TARNWICK_TESTS)
    add_executable(${target}_tests ${tests})
    target_include_directories(${target}_tests PRIVATE ${dir}/src ${dir}/tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    if(ARG_TEST_SHARDS)
      math(EXPR last_shard "${ARG_TEST_SHARDS} - 1")
      foreach(shard RANGE ${last_shard})
        add_test(NAME ${target}_${shard} COMMAND ${target}_tests)
        # Started before the short programs, which then fill the cores around them.
        set_tests_properties(${target}_${shard} PROPERTIES TIMEOUT 900 COST 1000
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
      endforeach()
    else()
      add_test(NAME ${target} COMMAND ${target}_tests)
      set_tests_properties(${target} PROPERTIES TIMEOUT 900)
    endif()
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${dir}/bench/*.cpp)
  if(benches AND TARNWICK_BENCH)
    add_executable(${target}_bench ${benches})
    target_include_directories(${target}_bench PRIVATE ${dir}/src)
    target_link_libraries(${target}_bench PRIVATE ${target} ${ARG_BENCH_DEPS}
                          benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()
