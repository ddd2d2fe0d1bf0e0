# bench_encoding: decoding throughput on 10 MB bodies (measure in a Release tree). Its ICU rows
# compare with ICU where libicu-dev is installed; nothing else needs ICU.
add_executable(bench_encoding ${CMAKE_CURRENT_SOURCE_DIR}/encoding_bench.cpp)
feedposter_warnings(bench_encoding)
target_link_libraries(bench_encoding PRIVATE fp_encoding benchmark::benchmark)
target_compile_options(bench_encoding PRIVATE -O2)
find_package(ICU QUIET COMPONENTS uc data)
if(ICU_FOUND)
  target_link_libraries(bench_encoding PRIVATE ICU::uc ICU::data)
  target_compile_definitions(bench_encoding PRIVATE FEEDPOSTER_BENCH_ICU=1)
else()
  target_compile_definitions(bench_encoding PRIVATE FEEDPOSTER_BENCH_ICU=0)
  message(STATUS "bench_encoding: no ICU found, its _Icu rows are skipped")
endif()
